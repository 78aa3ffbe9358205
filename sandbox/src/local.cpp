/*
 * Turns a language's command template and environment list into a LocalCommand that can be started
 * directly on the host. expand_command fills in the entry file's name, and local_command takes
 * that result, splits program from arguments and adds the job's folder and variables. Both only
 * build values; the one system call is a stat on absolute paths.
 */
#include "quarn/sandbox/local.hpp"

#include <sys/stat.h>

#include "quarn/sandbox/utf8.hpp"

namespace quarn::sandbox {
namespace {

// "src/main.cpp" gives "main" and "a.tar.gz" gives "a.tar"; a name without a dot comes back whole.
std::string_view stem_of(std::string_view entry) {
  auto slash = entry.rfind('/');
  std::string_view last = slash == std::string_view::npos ? entry : entry.substr(slash + 1);
  auto dot = last.rfind('.');
  return dot == std::string_view::npos ? last : last.substr(0, dot);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();  // never rescans what was just put in
  }
  return text;
}

// Keeps one entry per name: a later value replaces the earlier one in place.
void set_env(std::vector<std::pair<std::string, std::string>>& env, std::string_view name, std::string value) {
  for (auto& [existing, old] : env) {
    if (existing == name) {
      old = std::move(value);
      return;
    }
  }
  env.emplace_back(std::string(name), std::move(value));
}

}  // namespace

std::vector<std::string> expand_command(std::span<const std::string_view> command, std::string_view entry) {
  auto stem = stem_of(entry);
  std::vector<std::string> out;
  out.reserve(command.size());
  for (auto element : command) {
    out.push_back(replace_all(replace_all(std::string(element), "{entry}", entry), "{stem}", stem));
  }
  return out;
}

LocalCommand local_command(const std::vector<std::string>& expanded, const JobDir& job) {
  LocalCommand command;
  // Throws std::out_of_range when the command is empty.
  command.program = expanded.at(0);
  command.args.assign(expanded.begin() + 1, expanded.end());
  command.dir = job.dir;
  // Set before the language's own variables, so that those can override both.
  set_env(command.env, "LANG", "C.UTF-8");
  set_env(command.env, "LC_ALL", "C.UTF-8");
  const std::string dir_text = lossy_utf8(job.dir.native());
  for (const auto& pair : job.language.env) {
    std::string_view value = pair.value;
    if (value.empty()) {
      set_env(command.env, pair.name, "");
    } else if (value.starts_with("/work")) {
      // Drops the five characters of "/work": with the job in "/tmp/j1", "/work/bin" becomes
      // "/tmp/j1/bin".
      set_env(command.env, pair.name, dir_text + std::string(value.substr(5)));
    } else if (value.front() == '/') {
      struct stat info;
      // Missing (or not searchable): the variable keeps whatever this process passes on.
      if (::stat(std::string(value).c_str(), &info) == 0) set_env(command.env, pair.name, std::string(value));
    } else {
      set_env(command.env, pair.name, std::string(value));
    }
  }
  return command;
}

}  // namespace quarn::sandbox
