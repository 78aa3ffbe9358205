/*
 * Pins how an execution's outcome turns into the words, debug strings and millisecond counts of
 * its record. The tests share no state and can run in any order; each compares a table of inputs
 * with the results expected for them. The text tests cover the enum words and a quoted debug form
 * that escapes what does not print. The duration tests cover two narrowing steps: first to
 * unsigned 32-bit milliseconds, then to the signed 32-bit number of the record.
 */
#include "quarn/sandbox/record.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

namespace quarn::sandbox {
namespace {

TEST(Record, StatusFollowsVerdict) {
  struct Case {
    Verdict verdict;
    ExecutionStatus status;
    std::string_view verdict_word;
    std::string_view status_word;
    std::string_view debug;
  };
  // A program that failed still counts as a completed execution: compile and runtime errors expect
  // ExecutionStatus::Completed, so one row can pair the word compile_error with completed. Only
  // TimedOut and SystemError lead to other statuses.
  const Case cases[] = {
      {Verdict::Completed, ExecutionStatus::Completed, "completed", "completed", "Some(Completed)"},
      {Verdict::CompileError, ExecutionStatus::Completed, "compile_error", "completed", "Some(CompileError)"},
      {Verdict::RuntimeError, ExecutionStatus::Completed, "runtime_error", "completed", "Some(RuntimeError)"},
      {Verdict::TimedOut, ExecutionStatus::TimedOut, "timed_out", "timed_out", "Some(TimedOut)"},
      {Verdict::SystemError, ExecutionStatus::Failed, "system_error", "failed", "Some(SystemError)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verdict_word));
    EXPECT_EQ(status_for_verdict(c.verdict), c.status);
    EXPECT_EQ(verdict_word(c.verdict), c.verdict_word);
    EXPECT_EQ(status_word(status_for_verdict(c.verdict)), c.status_word);
    EXPECT_EQ(verdict_debug_text(c.verdict), c.debug);
  }
  EXPECT_EQ(verdict_debug_text(std::nullopt), "None");
}

TEST(Record, StatusWordsInVariantOrder) {
  // The index is cast straight to the enum, so this list has to follow the numeric values from 0
  // up; cancelled, for example, must be 4. An enumerator inserted or moved without a change here
  // fails the test.
  const std::string_view words[] = {"queued", "running", "completed", "failed", "cancelled", "timed_out"};
  for (std::size_t i = 0; i < std::size(words); ++i) {
    EXPECT_EQ(status_word(static_cast<ExecutionStatus>(i)), words[i]);
  }
  EXPECT_EQ(phase_debug_text(Phase::Compile), "Compile");
  EXPECT_EQ(phase_debug_text(Phase::Run), "Run");
}

TEST(Record, OptionalTextDebugEscapes) {
  using namespace std::string_literals;
  struct Case {
    std::optional<std::string> text;
    std::string debug;
  };
  // The NUL row needs the s suffix, since a plain literal would become a std::string that ends at
  // the first NUL. In the bell row the blanks after \x07 and \x1b matter too: a hex escape takes
  // in every hex digit that follows, so the e of esc or the d of del would be swallowed.
  const Case cases[] = {
      {std::nullopt, "None"},
      {"", R"(Some(""))"},
      {"toolchain `rustc` not found", R"(Some("toolchain `rustc` not found"))"},
      {"say \"hi\"", R"(Some("say \"hi\""))"},
      {"C:\\path", R"(Some("C:\\path"))"},
      {"a\nb\rc\td", R"(Some("a\nb\rc\td"))"},
      {"nul\0here"s, R"(Some("nul\0here"))"},
      {"bell\x07 esc\x1b del\x7f", R"(Some("bell\u{7} esc\u{1b} del\u{7f}"))"},
      {"it's", R"(Some("it's"))"},
      {"caf\xc3\xa9 \xe2\x82\xac", "Some(\"caf\xc3\xa9 \xe2\x82\xac\")"},           // printable: kept
      {"zero\xe2\x80\x8bwidth", R"(Some("zero\u{200b}width"))"},                    // format character
      {"c1\xc2\x85", R"(Some("c1\u{85}"))"},                                         // C1 control
      {"bad\xff", "Some(\"bad\xef\xbf\xbd\")"},                                     // not UTF-8
      // A cut-off sequence is one replacement, as in the record's own texts; a stray
      // continuation byte is one each.
      {"/tmp/\xe2\x82/x", "Some(\"/tmp/\xef\xbf\xbd/x\")"},
      {"\xf0\x9f\x98\n", "Some(\"\xef\xbf\xbd\\n\")"},
      {"\x80\x80", "Some(\"\xef\xbf\xbd\xef\xbf\xbd\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(optional_text_debug_text(c.text), c.debug);
}

// Encodes by hand, so that the expected text does not depend on the code under test. U+00A0 takes
// the two-byte branch: 0xC0 | (0xA0 >> 6) is C2 and 0x80 | (0xA0 & 0x3F) is A0. Callers must pass
// scalar values, as surrogates and numbers above 0x10FFFF are not rejected.
std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

TEST(Record, DebugTextEscapesWhatDoesNotPrint) {
  struct Case {
    char32_t cp;
    bool escaped;
    const char* why;
  };
  // Several rows sit on both sides of a border, such as 0x377 and 0x378, or 0xD7A3 and 0xD7A4, to
  // catch a range that is off by one. The rows marked unassigned hold only for Unicode data that
  // leaves those code points free.
  const Case cases[] = {
      {0x20, false, "the blank"},
      {0x7E, false, "last printable ASCII"},
      {0x9F, true, "C1 control"},
      {0xA0, true, "no-break space"},
      {0xA1, false, "inverted exclamation mark"},
      {0xAD, true, "soft hyphen (format)"},
      {0x377, false, "assigned Greek letter"},
      {0x378, true, "unassigned"},
      {0x1680, true, "ogham space mark"},
      {0x2000, true, "en quad"},
      {0x200A, true, "hair space"},
      {0x2028, true, "line separator"},
      {0x2029, true, "paragraph separator"},
      {0x202F, true, "narrow no-break space"},
      {0x205F, true, "medium mathematical space"},
      {0x2066, true, "left-to-right isolate (format)"},
      {0x3000, true, "ideographic space"},
      {0x4E00, false, "first of the CJK ideograph range"},
      {0x9FFF, false, "last of the CJK ideograph range"},
      {0xD7A3, false, "last Hangul syllable"},
      {0xD7A4, true, "unassigned after the Hangul syllables"},
      {0xE000, true, "private use"},
      {0xF8FF, true, "last private use of the basic plane"},
      {0xF900, false, "CJK compatibility ideograph"},
      {0xFDD0, true, "noncharacter"},
      {0xFEFF, true, "byte order mark (format)"},
      {0xFFFD, false, "replacement character"},
      {0xFFFE, true, "noncharacter"},
      {0x1F600, false, "emoji"},
      {0x1F8FF, true, "unassigned in the supplementary plane"},
      {0xE0001, true, "language tag (format)"},
      {0xF0000, true, "supplementary private use"},
      {0x10FFFD, true, "last private use"},
      {0x10FFFF, true, "last code point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c.cp));
    const std::string expected = c.escaped ? escape : utf8(c.cp);
    // The brackets put a plain character on each side, so an escape that damaged its neighbours
    // would show.
    EXPECT_EQ(debug_quoted("<" + utf8(c.cp) + ">"), "\"<" + expected + ">\"");
  }
}

TEST(Record, WholeMillisDropsTheRestAndSaturates) {
  using namespace std::chrono;
  constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint64_t seconds;
    std::uint32_t nanos;
    std::uint32_t millis;
  };
  // The rest is cut, not rounded, so 999999 ns stays 0. At the border, 4294967 s and 295 ms make
  // 4294967295 ms, exactly max, and one nanosecond less drops to max - 1.
  const Case cases[] = {
      {0, 0, 0},
      {0, 999999, 0},
      {1, 999900000, 1999},  // 1.9999 s
      {2, 1000000, 2001},
      {4294967, 295000000, max},
      {4294967, 294999999, max - 1},
      {4294967, 296000000, max},
      {4294968, 0, max},
      {std::numeric_limits<std::uint64_t>::max(), 999999999, max},  // no overflow on the way
      {18446744073709552ull, 0, max},  // seconds * 1000 would wrap round to 384
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(whole_millis(c.seconds, c.nanos), c.millis);
  }
  EXPECT_EQ(whole_millis(1999900us), 1999u);
  EXPECT_EQ(whole_millis(seconds{1} + seconds{2} + nanoseconds{500000}), 3000u);  // exact sum, then cut
  // A year of 365 days is 31536000000 ms, far above max.
  EXPECT_EQ(whole_millis(hours{24 * 365}), max);
  // A negative duration gives 0; a bare conversion to unsigned would give a huge number.
  EXPECT_EQ(whole_millis(nanoseconds{-5}), 0u);
}

TEST(Record, RecordDurationIsCappedToSigned32) {
  struct Case {
    std::uint32_t outcome;
    std::int32_t record;
  };
  // 2147483648 is one more than a signed 32-bit number can hold. The last row is the value a
  // saturated whole_millis yields, so such a run ends up as 2147483647 in the record.
  const Case cases[] = {
      {0, 0},
      {1999, 1999},
      {2147483647u, 2147483647},
      {2147483648u, 2147483647},
      {4294967295u, 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(record_duration_ms(c.outcome), c.record);
}

}  // namespace
}  // namespace quarn::sandbox
