/*
 * Guards the parsing of request bodies: a cheap scan measures how deeply arrays and objects nest,
 * and the parser turns malformed text into nullopt instead of an exception.
 */
#include "quarn/desktop/nesting.hpp"

#include <string>

namespace quarn::desktop {

// Counts open brackets outside strings without checking that the text is valid or that bracket
// kinds match: [{"a":"["}] gives 2. Scanning ends as soon as the depth reaches stop.
std::size_t json_nesting(std::string_view text, std::size_t stop) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character, a quote among them, ends nothing
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest >= stop) return stop;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

// The wrapping levels are allowed on top of the limit but left out of the message. One level past
// the allowance settles the answer, so the scan stops there.
std::optional<sandbox::ApiError> refuse_deep_body(std::string_view text, std::size_t wrapping) {
  const std::size_t allowed = MAX_BODY_DEPTH + wrapping;
  if (json_nesting(text, allowed + 1) <= allowed) return std::nullopt;
  return sandbox::ApiError::invalid_request("the request body is nested too deeply: more than " +
                                            std::to_string(MAX_BODY_DEPTH) + " levels of arrays and objects");
}

std::optional<nlohmann::json> parse_call_text(std::string_view text) {
  // The parser takes a NUL for the end of input and would ignore whatever follows it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

sandbox::ApiError not_json_error() {
  return sandbox::ApiError::invalid_request("the request body is not one JSON value");
}

}  // namespace quarn::desktop
