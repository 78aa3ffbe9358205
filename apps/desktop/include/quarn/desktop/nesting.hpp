#pragma once
// How deeply a call's JSON nests, read from its raw text before anything parses or copies it:
// copying a value recurses once per level, and a body of 100,000 nested arrays would overflow
// the stack of the thread that does it.

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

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

}  // namespace quarn::desktop
