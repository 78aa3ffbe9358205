#pragma once
// A call's raw text, judged before anything copies it: how deeply its JSON nests (copying a value
// recurses once per level, and a body of 100,000 nested arrays would overflow the stack of the
// thread that does it), and whether it is one JSON value at all.

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quarn/sandbox/api_error.hpp"

namespace quarn::desktop {

// The deepest a request body may nest arrays and objects.
inline constexpr std::size_t MAX_BODY_DEPTH = 128;

// The deepest nesting of arrays and objects in JSON text, without recursion; brackets inside
// strings do not count. Counting stops once it reaches `stop`. Text that is not JSON gets a
// number too (it is refused later, by the parser).
std::size_t json_nesting(std::string_view text, std::size_t stop = std::numeric_limits<std::size_t>::max());

// The refusal (400 "invalid_request") of a body that nests deeper than MAX_BODY_DEPTH, judged on
// the raw text that carries it inside `wrapping` levels (the arguments object, a message around
// it). Nothing when it fits.
std::optional<sandbox::ApiError> refuse_deep_body(std::string_view text, std::size_t wrapping);

// The one JSON value that `text` holds, with white space around it; nothing when it holds anything
// else (no value, a second one, other bytes after it). A NUL is never part of JSON text, though the
// parser would take it for the end of the text and answer with the value before it.
std::optional<nlohmann::json> parse_call_text(std::string_view text);

// The refusal (400 "invalid_request") of a call text that parse_call_text does not take.
sandbox::ApiError not_json_error();

}  // namespace quarn::desktop
