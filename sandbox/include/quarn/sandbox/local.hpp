#pragma once
// A phase's child on this computer: its argument vector with the placeholders filled in, its working
// folder and its environment. The phase runner builds it; process.hpp starts it.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/sandbox/job.hpp"

namespace quarn::sandbox {

struct LocalCommand {
  std::string program;            // looked up on PATH unless it holds "/", then taken from `dir`
  std::vector<std::string> args;  // after the program; the program is also the child's argv[0]
  std::filesystem::path dir;      // working folder
  // Set on top of this process's environment, in order; a later pair replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> env;
};

// Fills "{entry}" and then "{stem}" into every element (the entry's last "/"-segment without its
// last "."-suffix).
std::vector<std::string> expand_command(std::span<const std::string_view> command, std::string_view entry);

// The expanded list must not be empty. LANG and LC_ALL are C.UTF-8, then the language's pairs: an
// empty value is set empty, "/work..." is re-rooted at the job folder, another absolute path is set
// only when something exists there, anything else is set as it is.
LocalCommand local_command(const std::vector<std::string>& expanded, const JobDir& job);

}  // namespace quarn::sandbox
