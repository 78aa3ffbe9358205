/*
 * Turns a JSON body into an ExecutionRequest and then checks that request against the size limits,
 * the naming rules and the chosen language. read_execution_request deals with shape alone: it
 * accepts an object with named fields or an array with fixed positions, and reports wrong types,
 * missing fields and wrong lengths as text. validate_request takes the finished request and
 * returns the language to run or a typed ValidationError, which validation_error_message puts into
 * words. Both stop at the first problem, so the order of the checks decides which error the caller
 * sees.
 */
#include "quarn/sandbox/request.hpp"

#include <string_view>
#include <unordered_set>

#include "quarn/sandbox/record.hpp"

namespace quarn::sandbox {
namespace {

using nlohmann::json;

// The reader's messages: "missing field `x`", "invalid length n, expected ...",
// "invalid type: <found>, expected ...".
std::string found_value(const json& value) {
  // Signed and unsigned integers are read through their own type, so a number above the signed
  // 64-bit maximum is still printed as it was sent. Strings go through debug_quoted, which escapes
  // quotes and line breaks inside the message.
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + found_value(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

Result<std::string, std::string> read_string(const json& value) {
  if (!value.is_string()) return Err{invalid_type(value, "a string")};
  return value.get<std::string>();
}

// A string, or null for "absent".
Result<std::optional<std::string>, std::string> read_optional_string(const json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_string(value);
  if (!text) return Err{std::move(text).error()};
  return std::optional<std::string>{std::move(text).value()};
}

// Accepts {"name": ..., "content": ...} or the positional pair [name, content]. Unknown keys in
// the object are ignored. A field of the wrong type is reported before a missing one, since the
// missing fields are only checked after the loop.
Result<SourceFile, std::string> read_source_file(const json& value) {
  if (value.is_object()) {
    std::optional<std::string> name;
    std::optional<std::string> content;
    // Keys come in byte order, so "content" is read before "name".
    for (const auto& [key, field] : value.items()) {
      if (key == "content") {
        auto text = read_string(field);
        if (!text) return Err{std::move(text).error()};
        content = std::move(text).value();
      } else if (key == "name") {
        auto text = read_string(field);
        if (!text) return Err{std::move(text).error()};
        name = std::move(text).value();
      }
    }
    if (!name) return Err{missing_field("name")};
    if (!content) return Err{missing_field("content")};
    return SourceFile{std::move(*name), std::move(*content)};
  }
  if (value.is_array()) {
    constexpr std::string_view expected = "struct SourceFile with 2 elements";
    SourceFile file;
    std::string* targets[] = {&file.name, &file.content};
    for (std::size_t i = 0; i < 2; ++i) {
      // The index equals the number of elements present: ["a.py"] fails at i = 1 with "invalid
      // length 1".
      if (i >= value.size()) return Err{invalid_length(i, expected)};
      auto text = read_string(value[i]);
      if (!text) return Err{std::move(text).error()};
      *targets[i] = std::move(text).value();
    }
    // Surplus elements are checked last, so ["a", 5, "x"] complains about the 5 and not about the
    // length.
    if (value.size() > 2) return Err{invalid_length(value.size(), "fewer elements in array")};
    return file;
  }
  return Err{invalid_type(value, "struct SourceFile")};
}

// Every known field is read before the required ones are checked, so a malformed file list is
// reported even when the language is missing too. An absent stdin stays empty, while a null stdin
// is an error; a null entry counts as absent.
Result<ExecutionRequest, std::string> read_object_form(const json& body) {
  std::optional<std::string> language;
  std::optional<std::vector<SourceFile>> files;
  std::string stdin_text;
  std::optional<std::string> entry;
  // Keys come in byte order: entry, files, language, stdin; others are skipped unread.
  for (const auto& [key, value] : body.items()) {
    if (key == "entry") {
      auto read = read_optional_string(value);
      if (!read) return Err{std::move(read).error()};
      entry = std::move(read).value();
    } else if (key == "files") {
      auto read = deserialize_files(value);
      if (!read) return Err{std::move(read).error()};
      files = std::move(read).value();
    } else if (key == "language") {
      auto read = read_string(value);
      if (!read) return Err{std::move(read).error()};
      language = std::move(read).value();
    } else if (key == "stdin") {
      auto read = read_string(value);
      if (!read) return Err{std::move(read).error()};
      stdin_text = std::move(read).value();
    }
  }
  if (!language) return Err{missing_field("language")};
  if (!files) return Err{missing_field("files")};
  return ExecutionRequest{std::move(*language), std::move(*files), std::move(stdin_text), std::move(entry)};
}

// Elements by position: language, files, then the optional stdin and entry.
Result<ExecutionRequest, std::string> read_array_form(const json& body) {
  constexpr std::string_view expected = "struct ExecutionRequest with 4 elements";
  ExecutionRequest request;
  // Each length check comes just before the element it guards, so the message gives the actual
  // count and no index runs past the end.
  if (body.size() < 1) return Err{invalid_length(0, expected)};
  auto language = read_string(body[0]);
  if (!language) return Err{std::move(language).error()};
  request.language = std::move(language).value();

  if (body.size() < 2) return Err{invalid_length(1, expected)};
  auto files = deserialize_files(body[1]);
  if (!files) return Err{std::move(files).error()};
  request.files = std::move(files).value();

  // Trailing elements may be left out: two elements leave stdin empty and entry unset, and three
  // leave just entry unset.
  if (body.size() >= 3) {
    auto stdin_text = read_string(body[2]);
    if (!stdin_text) return Err{std::move(stdin_text).error()};
    request.stdin = std::move(stdin_text).value();
  }
  if (body.size() >= 4) {
    auto entry = read_optional_string(body[3]);
    if (!entry) return Err{std::move(entry).error()};
    request.entry = std::move(entry).value();
  }
  if (body.size() > 4) return Err{invalid_length(body.size(), "fewer elements in array")};
  return request;
}

// Spelled out as ASCII ranges, so the result does not depend on the locale and bytes of multi-byte
// UTF-8 characters are refused.
bool is_name_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool is_valid_segment(std::string_view segment) noexcept {
  if (segment.empty() || segment.size() > MAX_SEGMENT_BYTES) return false;
  // Refusing a leading dot rules out "." and ".." as well as hidden files. A leading dash could be
  // taken for an option on a command line.
  if (segment.front() == '.' || segment.front() == '-') return false;
  for (char c : segment) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

bool has_nul(std::string_view text) noexcept { return text.find('\0') != std::string_view::npos; }

// Gives the text after the last dot, without the dot: "main.py" gives "py" and "a.b.c" gives "c".
// A name without a dot comes back whole.
std::string_view extension_of(std::string_view entry) noexcept {
  const auto dot = entry.rfind('.');
  return dot == std::string_view::npos ? entry : entry.substr(dot + 1);
}

}  // namespace

// Message needs a call operator for each alternative of the error's variant, or std::visit does
// not compile.
std::string validation_error_message(const ValidationError& error) {
  struct Message {
    std::string operator()(const ValidationError::UnknownLanguage& e) const {
      return "unknown or disabled language `" + e.language + "`";
    }
    std::string operator()(const ValidationError::NoFiles&) const { return "at least one file is required"; }
    std::string operator()(const ValidationError::TooManyFiles&) const {
      return "too many files (max " + std::to_string(MAX_SOURCE_FILES) + ")";
    }
    std::string operator()(const ValidationError::InvalidFileName& e) const {
      // The limits in this text are written out, while the checks use MAX_SEGMENT_BYTES and
      // MAX_NAME_SEGMENTS, so they have to be changed together.
      return "invalid file name `" + e.name +
             "`: use folder/name with 1-64 characters per segment from [A-Za-z0-9._-], no segment starting with "
             "a dot or dash, at most 8 levels";
    }
    std::string operator()(const ValidationError::DuplicateFileName& e) const {
      return "duplicate file name `" + e.name + "`";
    }
    std::string operator()(const ValidationError::MissingEntry& e) const {
      return "entry file `" + e.entry + "` is missing; this language runs that file";
    }
    std::string operator()(const ValidationError::WrongExtension& e) const {
      return "entry file `" + e.entry + "` does not have the `." + e.extension + "` extension this language expects";
    }
    std::string operator()(const ValidationError::SourceTooLarge&) const {
      return "source too large (max " + std::to_string(MAX_SOURCE_BYTES) + " bytes in total)";
    }
    std::string operator()(const ValidationError::StdinTooLarge&) const {
      return "stdin too large (max " + std::to_string(MAX_STDIN_BYTES) + " bytes)";
    }
    std::string operator()(const ValidationError::NulBytes&) const { return "source contains NUL bytes"; }
  };
  return std::visit(Message{}, error.value);
}

// Cuts the name at each slash and checks the pieces: "src/main.py" gives "src", then "main.py",
// where no slash is left and the name is accepted. Leading, doubled and trailing slashes each
// produce an empty piece, which is_valid_segment refuses.
bool is_valid_file_name(std::string_view name) noexcept {
  if (name.empty() || name.size() > MAX_NAME_BYTES) return false;
  std::size_t segments = 0;
  std::size_t start = 0;
  while (true) {
    const auto slash = name.find('/', start);
    const auto segment = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (++segments > MAX_NAME_SEGMENTS) return false;
    if (!is_valid_segment(segment)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// An empty array is accepted here; validate_request is what turns it into NoFiles. The first bad
// element ends the reading, and its message does not say which element it was.
Result<std::vector<SourceFile>, std::string> deserialize_files(const nlohmann::json& files) {
  if (!files.is_array()) return Err{invalid_type(files, "a sequence")};
  std::vector<SourceFile> out;
  out.reserve(files.size());
  for (const auto& element : files) {
    auto file = read_source_file(element);
    if (!file) return Err{std::move(file).error()};
    out.push_back(std::move(file).value());
  }
  return out;
}

Result<ExecutionRequest, ApiError> read_execution_request(const nlohmann::json& body) {
  if (body.is_object()) {
    const auto project = body.find("project");
    // Checked before any other field, so a body naming a project gets this answer even if the rest
    // is malformed. A null project goes on as an ordinary request, where read_object_form skips
    // the key.
    if (project != body.end() && !project->is_null()) return web_feature_error("running a saved project");
  }
  Result<ExecutionRequest, std::string> read =
      body.is_object()  ? read_object_form(body)
      : body.is_array() ? read_array_form(body)
                        : Result<ExecutionRequest, std::string>(Err{invalid_type(body, "struct ExecutionRequest")});
  if (!read) return ApiError::invalid_request("invalid request: " + read.error());
  return std::move(read).value();
}

// On success the result refers to the entry find_language returned, not to a copy. Limits are
// inclusive: a size equal to its maximum passes.
Result<const Language&, ValidationError> validate_request(const ExecutionRequest& request) {
  const Language* language = find_language(request.language);
  if (language == nullptr || !language->enabled) return ValidationError::UnknownLanguage{request.language};

  if (request.files.empty()) return ValidationError::NoFiles{};
  if (request.files.size() > MAX_SOURCE_FILES) return ValidationError::TooManyFiles{};

  if (request.stdin.size() > MAX_STDIN_BYTES) return ValidationError::StdinTooLarge{};
  if (has_nul(request.stdin)) return ValidationError::NulBytes{};

  // The views point into the request's own file names, so the request must stay unchanged while
  // the set is in use.
  std::unordered_set<std::string_view> names;
  names.reserve(request.files.size());
  std::size_t total = 0;
  for (const SourceFile& file : request.files) {
    if (!is_valid_file_name(file.name)) return ValidationError::InvalidFileName{file.name};
    // insert reports false when the name is already there. The comparison is exact, so "A.py" and
    // "a.py" are two different files.
    if (!names.insert(file.name).second) return ValidationError::DuplicateFileName{file.name};
    if (has_nul(file.content)) return ValidationError::NulBytes{};
    total += file.content.size();
  }
  // Counts the bytes of the contents, not of the names. It follows the loop, so a bad name or a
  // NUL byte in any file is reported first.
  if (total > MAX_SOURCE_BYTES) return ValidationError::SourceTooLarge{};

  const std::string entry = entry_file_for(request);
  // The entry must be one of the submitted files, folder included: "main.py" does not match
  // "src/main.py". Its extension is looked at only once it is known to exist.
  if (names.find(entry) == names.end()) return ValidationError::MissingEntry{entry};
  if (extension_of(entry) != language->extension) {
    return ValidationError::WrongExtension{entry, std::string(language->extension)};
  }
  return *language;
}

}  // namespace quarn::sandbox
