#pragma once
// The JSON forms of everything that leaves the native side. Objects are nlohmann::json values, whose
// keys are kept in byte order; to_compact_text writes them without blanks. Every key is always present.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarn/sandbox/api_error.hpp"
#include "quarn/sandbox/catalogue.hpp"
#include "quarn/sandbox/record.hpp"

namespace quarn::desktop {

// The fourteen keys of an execution record (absent optionals as null).
nlohmann::json serialize_execution(const sandbox::Execution& execution);

// One element of the language list. lsp and lsp_options are present together; lsp_options is the
// server's options JSON text, written as a JSON string.
struct LanguageSummary {
  std::string_view id;
  std::string_view name;
  std::string_view version;
  std::string_view extension;
  std::string_view editor_mode;
  std::string_view entry_file;
  std::string_view sample;
  std::uint64_t run_time_limit_secs = 0;
  std::uint64_t run_memory_bytes = 0;
  std::optional<std::string_view> lsp;
  std::optional<std::string_view> lsp_options;
};

LanguageSummary language_summary(const sandbox::Language& language);
nlohmann::json language_summary_json(const LanguageSummary& summary);

// The enabled catalogue rows, in catalogue order, and their JSON array (built fresh on every call).
std::vector<LanguageSummary> language_summaries();
nlohmann::json language_list_json();

// {"code":...,"message":...,"status":...}
nlohmann::json api_error_json(const sandbox::ApiError& error);

// {"configured":false,"connected":false,"login":null}
nlohmann::json repository_link_status_json();

// Compact JSON text. Bytes that are not UTF-8 are written as U+FFFD instead of failing.
std::string to_compact_text(const nlohmann::json& value);

}  // namespace quarn::desktop
