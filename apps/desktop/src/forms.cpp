/*
 * Builds the JSON that describes execution records, the language list, errors and the repository
 * link state. Absent optional values become null instead of missing keys, so each kind of object
 * has the same keys whatever its content. The functions return nlohmann::json values, and
 * to_compact_text turns such a value into text as the last step.
 */
#include "quarn/desktop/forms.hpp"

namespace quarn::desktop {
namespace {

using nlohmann::json;

template <class T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

json serialize_execution(const sandbox::Execution& execution) {
  // nlohmann::json keeps object keys sorted, so the order of these assignments does not show in
  // the text.
  json object = json::object();
  object["id"] = execution.id.hyphenated();
  object["language"] = execution.language;
  object["status"] = sandbox::status_word(execution.status);
  // The verdict has to become its word before it is stored, so or_null, which stores the value
  // itself, does not fit here.
  object["verdict"] = execution.verdict ? json(sandbox::verdict_word(*execution.verdict)) : json(nullptr);
  object["compile_output"] = or_null(execution.compile_output);
  object["stdout"] = or_null(execution.stdout);
  object["stderr"] = or_null(execution.stderr);
  object["exit_code"] = or_null(execution.exit_code);
  object["output_truncated"] = execution.output_truncated;
  object["duration_ms"] = or_null(execution.duration_ms);
  object["failure_reason"] = or_null(execution.failure_reason);
  object["queued_at"] = execution.queued_at;
  object["started_at"] = or_null(execution.started_at);
  object["finished_at"] = or_null(execution.finished_at);
  return object;
}

LanguageSummary language_summary(const sandbox::Language& language) {
  LanguageSummary summary{
      .id = language.id,
      .name = language.name,
      .version = language.version,
      .extension = language.extension,
      .editor_mode = language.editor_mode,
      .entry_file = language.entry_file,
      .sample = language.sample,
      .run_time_limit_secs = language.run_limits.time_limit_secs,
      .run_memory_bytes = language.run_limits.memory_bytes,
      .lsp = std::nullopt,
      .lsp_options = std::nullopt,
  };
  // Without a language server both fields stay empty, and language_summary_json writes them as
  // null.
  if (language.language_server) {
    summary.lsp = language.language_server->name;
    summary.lsp_options = language.language_server->options;
  }
  return summary;
}

json language_summary_json(const LanguageSummary& summary) {
  json object = json::object();
  object["id"] = summary.id;
  object["name"] = summary.name;
  object["version"] = summary.version;
  object["extension"] = summary.extension;
  object["editor_mode"] = summary.editor_mode;
  object["entry_file"] = summary.entry_file;
  object["sample"] = summary.sample;
  object["run_time_limit_secs"] = summary.run_time_limit_secs;
  object["run_memory_bytes"] = summary.run_memory_bytes;
  object["lsp"] = or_null(summary.lsp);
  // The options stay text: the page hands them to the server as they are.
  object["lsp_options"] = or_null(summary.lsp_options);
  return object;
}

// Disabled languages are left out and the rest keep the order of sandbox::LANGUAGES, so the
// reserved size is only an upper bound.
std::vector<LanguageSummary> language_summaries() {
  std::vector<LanguageSummary> summaries;
  summaries.reserve(sandbox::LANGUAGES.size());
  for (const sandbox::Language& language : sandbox::LANGUAGES) {
    if (language.enabled) summaries.push_back(language_summary(language));
  }
  return summaries;
}

json language_list_json() {
  json list = json::array();
  for (const LanguageSummary& summary : language_summaries()) list.push_back(language_summary_json(summary));
  return list;
}

json api_error_json(const sandbox::ApiError& error) {
  json object = json::object();
  object["status"] = error.status;
  object["code"] = error.code;
  object["message"] = error.message;
  return object;
}

// A fixed answer that reads no state; login is present as null rather than left out.
json repository_link_status_json() {
  json object = json::object();
  object["configured"] = false;
  object["connected"] = false;
  object["login"] = nullptr;
  return object;
}

// The arguments give a single line, leave non-ASCII characters unescaped, and put U+FFFD in place
// of invalid UTF-8. With the library's default strict handler, such bytes would make dump throw.
std::string to_compact_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quarn::desktop
