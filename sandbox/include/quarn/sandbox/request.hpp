#pragma once
// The body of POST "executions": reading it from JSON and checking it against the catalogue and the
// request limits, plus the file-name rule that the job directory applies again.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarn/sandbox/api_error.hpp"
#include "quarn/sandbox/catalogue.hpp"
#include "quarn/sandbox/result.hpp"

namespace quarn::sandbox {

struct SourceFile {
  std::string name;     // relative path, folders separated by "/"
  std::string content;  // may hold any byte; validation refuses NUL
  bool operator==(const SourceFile&) const = default;
};

struct ExecutionRequest {
  std::string language;
  std::vector<SourceFile> files;
  std::string stdin;
  std::optional<std::string> entry;  // none: the language's entry_file
  bool operator==(const ExecutionRequest&) const = default;
};

inline constexpr std::size_t MAX_SOURCE_FILES = 16;
inline constexpr std::size_t MAX_STDIN_BYTES = 65536;
inline constexpr std::size_t MAX_SOURCE_BYTES = 262144;
inline constexpr std::size_t MAX_NAME_BYTES = 128;
inline constexpr std::size_t MAX_SEGMENT_BYTES = 64;
inline constexpr std::size_t MAX_NAME_SEGMENTS = 8;

// The refusals of validate_request. The variant index is the refusal's number (UnknownLanguage 0 ...
// NulBytes 9); each owns copies of the texts it names.
struct ValidationError {
  struct UnknownLanguage { std::string language; bool operator==(const UnknownLanguage&) const = default; };
  struct NoFiles { bool operator==(const NoFiles&) const = default; };
  struct TooManyFiles { bool operator==(const TooManyFiles&) const = default; };
  struct InvalidFileName { std::string name; bool operator==(const InvalidFileName&) const = default; };
  struct DuplicateFileName { std::string name; bool operator==(const DuplicateFileName&) const = default; };
  struct MissingEntry { std::string entry; bool operator==(const MissingEntry&) const = default; };
  struct WrongExtension {
    std::string entry;
    std::string extension;
    bool operator==(const WrongExtension&) const = default;
  };
  struct SourceTooLarge { bool operator==(const SourceTooLarge&) const = default; };
  struct StdinTooLarge { bool operator==(const StdinTooLarge&) const = default; };
  struct NulBytes { bool operator==(const NulBytes&) const = default; };

  using Variant = std::variant<UnknownLanguage, NoFiles, TooManyFiles, InvalidFileName, DuplicateFileName,
                               MissingEntry, WrongExtension, SourceTooLarge, StdinTooLarge, NulBytes>;
  Variant value;

  template <class V>
    requires std::is_constructible_v<Variant, V&&> && (!std::is_same_v<std::remove_cvref_t<V>, ValidationError>)
  ValidationError(V&& v) : value(std::forward<V>(v)) {}

  std::size_t index() const noexcept { return value.index(); }
  template <class V>
  bool is() const noexcept { return std::holds_alternative<V>(value); }
  template <class V>
  const V* get_if() const noexcept { return std::get_if<V>(&value); }

  bool operator==(const ValidationError&) const = default;
};

std::string validation_error_message(const ValidationError& error);

// 1-128 bytes; at most 8 "/"-segments (empty pieces count); each segment 1-64 bytes of [A-Za-z0-9._-],
// not starting with "." or "-".
bool is_valid_file_name(std::string_view name) noexcept;

// The body as the api command hands it over (null when there is none). A saved project is refused
// with web_feature_error("running a saved project"); a body that does not read gives 400
// "invalid_request" with "invalid request: " and the reader's message.
Result<ExecutionRequest, ApiError> read_execution_request(const nlohmann::json& body);

// The value of "files" (or the second element of the array form); the error is the reader's message
// without the "invalid request: " prefix.
Result<std::vector<SourceFile>, std::string> deserialize_files(const nlohmann::json& files);

// Checks the request in the fixed order; the first failing check decides. Changes nothing.
Result<const Language&, ValidationError> validate_request(const ExecutionRequest& request);

}  // namespace quarn::sandbox
