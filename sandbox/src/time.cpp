/*
 * Reads the system clock as a nanosecond instant and prints instants as RFC 3339 text in UTC, with
 * the offset written as +00:00.
 */
#include "quarn/sandbox/time.hpp"

#include <cstdio>

namespace quarn::sandbox {

UtcInstant utc_now() noexcept {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string rfc3339(UtcInstant instant) {
  using namespace std::chrono;
  // floor rounds towards the past, so an instant before 1970 still gets a time of day that is not
  // negative.
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> time{instant - day};
  const long long nanos = time.subseconds().count();

  char fraction[32] = "";
  // The shortest width that loses nothing is used: 120000000 gives .120, 2000 gives .000002 and
  // 1500 gives .000001500.
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
    }
  }
  char text[128];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld%s+00:00", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()), fraction);
  return text;
}

}  // namespace quarn::sandbox
