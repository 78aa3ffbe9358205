#pragma once
// UTC instants and their RFC 3339 text (offset written as +00:00, a fraction only when non-zero).

#include <chrono>
#include <string>

namespace quarn::sandbox {

using UtcInstant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

UtcInstant utc_now() noexcept;

// e.g. 2026-03-01T09:05:07+00:00, 2026-03-01T09:05:07.120+00:00, .123456, .123456789
std::string rfc3339(UtcInstant instant);

}  // namespace quarn::sandbox
