#include "quarn/sandbox/record.hpp"

#include <gtest/gtest.h>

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

TEST(Record, WholeMillisDropsTheRestAndSaturates) {
  using namespace std::chrono;
  constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint64_t seconds;
    std::uint32_t nanos;
    std::uint32_t millis;
  };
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
  EXPECT_EQ(whole_millis(hours{24 * 365}), max);
  EXPECT_EQ(whole_millis(nanoseconds{-5}), 0u);
}

TEST(Record, RecordDurationIsCappedToSigned32) {
  struct Case {
    std::uint32_t outcome;
    std::int32_t record;
  };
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
