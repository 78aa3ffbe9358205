/*
 * Pins the exact text rfc3339 produces for a UtcInstant, using tables of instants built by at and
 * paired with expected strings. The current time has no fixed text, so the last test checks only
 * its shape.
 */
#include "quarn/sandbox/time.hpp"

#include <gtest/gtest.h>

namespace quarn::sandbox {
namespace {

using namespace std::chrono;

// The sum is carried in nanoseconds, so a fraction of 5 ns survives. Nothing is range-checked: 24h
// would land on the next day.
UtcInstant at(sys_days day, hours h, minutes m, seconds s, nanoseconds ns = nanoseconds{0}) {
  return UtcInstant{day.time_since_epoch() + h + m + s + ns};
}

TEST(Rfc3339, FractionOnlyWhenNonZeroInThreeSixOrNineDigits) {
  const sys_days day = 2026y / March / 1;
  struct Case {
    long long nanos;
    std::string_view text;
  };
  // Digits come in groups of three and zeros inside a group stay: 100000 ns is 100 microseconds,
  // written .000100, not .0001.
  const Case cases[] = {
      {0, "2026-03-01T09:05:07+00:00"},
      {120000000, "2026-03-01T09:05:07.120+00:00"},
      {5000000, "2026-03-01T09:05:07.005+00:00"},
      {5000, "2026-03-01T09:05:07.000005+00:00"},
      {5, "2026-03-01T09:05:07.000000005+00:00"},
      {123456000, "2026-03-01T09:05:07.123456+00:00"},
      {123456789, "2026-03-01T09:05:07.123456789+00:00"},
      {999999999, "2026-03-01T09:05:07.999999999+00:00"},
      {100000, "2026-03-01T09:05:07.000100+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rfc3339(at(day, 9h, 5min, 7s, nanoseconds{c.nanos})), c.text);
  }
}

TEST(Rfc3339, DateAndTimeFields) {
  struct Case {
    UtcInstant instant;
    std::string_view text;
  };
  const Case cases[] = {
      {UtcInstant{}, "1970-01-01T00:00:00+00:00"},
      {at(2024y / February / 29, 23h, 59min, 59s), "2024-02-29T23:59:59+00:00"},
      {at(1999y / December / 31, 0h, 0min, 0s, 1ms), "1999-12-31T00:00:00.001+00:00"},
      {at(2026y / October / 10, 10h, 10min, 10s), "2026-10-10T10:10:10+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(rfc3339(c.instant), c.text);
}

TEST(Rfc3339, NowIsWrittenInUtcWithThePlusOffset) {
  const std::string text = rfc3339(utc_now());
  EXPECT_TRUE(text.ends_with("+00:00")) << text;
  EXPECT_EQ(text.find('Z'), std::string::npos);
  EXPECT_EQ(text[10], 'T');
  // Holds while the clock reads a year from 2000 to 2099.
  EXPECT_TRUE(text.starts_with("20")) << text;
}

}  // namespace
}  // namespace quarn::sandbox
