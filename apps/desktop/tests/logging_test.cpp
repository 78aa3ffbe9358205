/*
 * Checks the log filter, the colour switch, the line layout and the Logger that joins them behind
 * the sandbox::log functions. A filter text is parsed into directives, which decide by level and
 * target whether an event passes; events that pass are formatted into one line and written to the
 * stream given to the Logger. The sink is shared by the whole process, so tests that log hold a
 * ScopedSink while they do.
 */
#include "quarn/desktop/logging.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "../../../sandbox/tests/run_support.hpp"

namespace quarn::desktop {
namespace {

using sandbox::log::Level;
using sandbox::log::LevelFilter;
using namespace std::chrono;

// One question put to a parsed filter: does an event of this level from this target pass?
struct Check {
  Level level;
  const char* target;
  bool enabled;
};

// A bare level is the default for targets that no directive names, and the longest matching target
// decides. With "quarn_sandbox=debug,warn", debug from quarn_sandbox::job passes, while
// quarn_desktop falls back to warn and loses info.
TEST(LogFilter, DirectivesDecidePerTarget) {
  struct Case {
    const char* text;
    std::vector<Check> checks;
    LevelFilter max;
  };
  // Targets match by whole path parts: "quarn" covers quarn::x but not quarn_desktop. A repeated
  // target takes its last level, a target without a level means trace, and without a default
  // unnamed targets are off.
  const Case cases[] = {
      {"info",
       {{Level::Info, "quarn_desktop", true}, {Level::Warn, "quarn_sandbox::job", true},
        {Level::Debug, "quarn_sandbox::phases", false}},
       LevelFilter::Info},
      {"quarn_sandbox::phases=debug",
       {{Level::Debug, "quarn_sandbox::phases", true}, {Level::Info, "quarn_desktop", false},
        {Level::Warn, "quarn_sandbox::job", false}, {Level::Trace, "quarn_sandbox::phases", false}},
       LevelFilter::Debug},
      {"quarn_sandbox=debug,warn",
       {{Level::Debug, "quarn_sandbox::job", true}, {Level::Debug, "quarn_sandbox", true},
        {Level::Info, "quarn_desktop", false}, {Level::Warn, "quarn_desktop", true}},
       LevelFilter::Debug},
      {"quarn=trace", {{Level::Error, "quarn_desktop", false}, {Level::Trace, "quarn::x", true}}, LevelFilter::Trace},
      {"debug,quarn_sandbox::phases=off",
       {{Level::Error, "quarn_sandbox::phases", false}, {Level::Debug, "quarn_sandbox::job", true}},
       LevelFilter::Debug},
      {"quarn_sandbox=info,quarn_sandbox::phases=trace,quarn_sandbox=error",
       {{Level::Info, "quarn_sandbox::job", false}, {Level::Trace, "quarn_sandbox::phases", true}},
       LevelFilter::Trace},
      {"WARN", {{Level::Warn, "quarn_desktop", true}, {Level::Info, "quarn_desktop", false}}, LevelFilter::Warn},
      {"quarn_desktop", {{Level::Trace, "quarn_desktop", true}, {Level::Error, "gtk", false}}, LevelFilter::Trace},
      {"info,", {{Level::Info, "quarn_desktop", true}}, LevelFilter::Info},
      {"", {{Level::Error, "quarn_desktop", false}, {Level::Error, "quarn_sandbox::job", false}}, LevelFilter::Off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto filter = LogFilter::parse(c.text);
    ASSERT_TRUE(filter);
    // The most verbose level among the directives, whichever target it belongs to:
    // "quarn_sandbox=debug,warn" gives Debug although the default is only warn.
    EXPECT_EQ(filter->max_level(), c.max);
    for (const Check& check : c.checks) {
      EXPECT_EQ(filter->enabled(check.level, check.target), check.enabled) << check.target;
    }
  }
}

TEST(LogFilter, BadTextFallsBackToInfo) {
  const char* unparsable[] = {"info=", "=debug", "quarn_desktop=loud", "two words", "quarn_sandbox::=info",
                              "[span]=debug", "a:b=info", "info,bogus=", "quarn_desktop=debug=x"};
  for (const char* text : unparsable) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(LogFilter::parse(text));
    // One bad piece discards the whole text: "info,bogus=" is refused although its first half is
    // fine. The fallback is plain info for each of these texts.
    auto filter = LogFilter::from_variable(text);
    EXPECT_TRUE(filter.enabled(Level::Info, "quarn_desktop"));
    EXPECT_FALSE(filter.enabled(Level::Debug, "quarn_desktop"));
  }
  struct Case {
    const char* raw;
    bool info_enabled;
    bool debug_phases;
  };
  // Unset and empty differ: a null pointer gives the info default, while an empty string parses as
  // a filter without directives and turns everything off.
  const Case cases[] = {
      {nullptr, true, false},                        // unset
      {"\xff\xfe", true, false},                     // not UTF-8
      {"", false, false},                            // set but empty: nothing at all
      {"quarn_sandbox::phases=debug", false, true},  // parses: used as it is
  };
  for (const Case& c : cases) {
    auto filter = LogFilter::from_variable(c.raw);
    EXPECT_EQ(filter.enabled(Level::Info, "quarn_desktop"), c.info_enabled);
    EXPECT_EQ(filter.enabled(Level::Debug, "quarn_sandbox::phases"), c.debug_phases);
  }
}

TEST(Colours, OffOnlyForANonEmptyNoColor) {
  struct Case {
    const char* no_color;  // nullptr: unset
    bool colours;
  };
  // "0" also switches colours off, because only emptiness counts and not the value. The last row
  // ends in the middle of a UTF-8 sequence, so it is treated like an unset variable.
  const Case cases[] = {
      {nullptr, true},
      {"", true},
      {"1", false},
      {"0", false},
      {"caf\xc3\xa9", false},  // any text, also beyond ASCII
      {"\xff", true},           // not text: as if unset
      {"1\xc3", true},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the invalid bytes so that the trace stays readable, and the null case
    // is kept away from std::string, which must not be built from a null pointer.
    SCOPED_TRACE(c.no_color ? testing::PrintToString(std::string(c.no_color)) : "(unset)");
    EXPECT_EQ(colours_for(c.no_color), c.colours);
  }
}

TEST(LogLine, ExactLayout) {
  // The fraction is 120 microseconds and 999 nanoseconds. The expected .000120 shows that the rest
  // is cut off; rounding would give .000121.
  const auto at = sys_days{year{2026} / 3 / 1} + 9h + 5min + 7s + microseconds{120} + nanoseconds{999};
  struct Case {
    sandbox::log::Event event;
    std::string plain;
    std::string coloured;
  };
  // Level names are right-aligned to five characters, so INFO and WARN have one more space before
  // them than DEBUG. The colour codes wrap the name only, and the padding stays outside them.
  const Case cases[] = {
      {{Level::Info, "quarn_desktop", "run finished",
        {{"execution_id", "01890a5d-ac96-774b-bcce-b302099a8057"}, {"language", "python"}, {"verdict", "Some(Completed)"},
         {"ms", "12"}}},
       "2026-03-01T09:05:07.000120Z  INFO quarn_desktop: run finished execution_id=01890a5d-ac96-774b-bcce-b302099a8057 "
       "language=python verdict=Some(Completed) ms=12",
       "2026-03-01T09:05:07.000120Z  \x1b[32mINFO\x1b[0m quarn_desktop: run finished "
       "execution_id=01890a5d-ac96-774b-bcce-b302099a8057 language=python verdict=Some(Completed) ms=12"},
      {{Level::Warn, "quarn_desktop", "run failed", {{"reason", R"(Some("spawn program: x"))"}}},
       R"(2026-03-01T09:05:07.000120Z  WARN quarn_desktop: run failed reason=Some("spawn program: x"))",
       "2026-03-01T09:05:07.000120Z  \x1b[33mWARN\x1b[0m quarn_desktop: run failed reason=Some(\"spawn program: x\")"},
      {{Level::Debug, "quarn_sandbox::phases", "phase finished", {{"exit", "None"}, {"timed_out", "true"}}},
       "2026-03-01T09:05:07.000120Z DEBUG quarn_sandbox::phases: phase finished exit=None timed_out=true",
       "2026-03-01T09:05:07.000120Z \x1b[34mDEBUG\x1b[0m quarn_sandbox::phases: phase finished exit=None timed_out=true"},
      {{Level::Error, "gtk", "no display", {}}, "2026-03-01T09:05:07.000120Z ERROR gtk: no display",
       "2026-03-01T09:05:07.000120Z \x1b[31mERROR\x1b[0m gtk: no display"},
      {{Level::Trace, "t", "m", {}}, "2026-03-01T09:05:07.000120Z TRACE t: m",
       "2026-03-01T09:05:07.000120Z \x1b[35mTRACE\x1b[0m t: m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(format_log_line(c.event, time_point_cast<system_clock::duration>(at), false), c.plain);
    auto coloured = format_log_line(c.event, time_point_cast<system_clock::duration>(at), true);
    EXPECT_EQ(coloured, c.coloured);
    EXPECT_EQ(std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), ""), c.plain) << "colour codes only";
  }
}

TEST(Logger, FiltersAndWritesWholeLinesFromManyThreads) {
  std::ostringstream out;
  auto logger = std::make_shared<Logger>(*LogFilter::parse("quarn_desktop=info"), false, out);
  test::ScopedSink scope(logger);
  std::vector<std::thread> threads;
  // Each thread writes 200 events that pass and 400 that must not: a debug event below the
  // target's level, and an error from a target without a directive.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        sandbox::log::write({Level::Info, "quarn_desktop", "run finished", {{"thread", std::to_string(t)}, {"i", std::to_string(i)}}});
        sandbox::log::write({Level::Debug, "quarn_desktop", "hidden", {}});
        sandbox::log::write({Level::Error, "quarn_sandbox::job", "hidden", {}});
      }
    });
  }
  // The stream may be read only after all writers have ended.
  for (auto& thread : threads) thread.join();
  std::istringstream lines(out.str());
  // A single digit is enough for the thread number, which runs from 0 to 7. Two lines mixed
  // together would not match from start to end.
  const std::regex whole(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO quarn_desktop: run finished thread=\d i=\d+$)");
  int count = 0;
  // The count rises in the loop step, so a malformed line is counted too and the total of 1600
  // reveals lost or split lines.
  for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(std::regex_match(line, whole)) << line;
  EXPECT_EQ(count, 8 * 200);
  EXPECT_TRUE(sandbox::log::enabled(Level::Info, "quarn_desktop"));
  EXPECT_FALSE(sandbox::log::enabled(Level::Debug, "quarn_desktop"));
}

TEST(LogFacade, WithoutASinkNothingIsEnabled) {
  // Takes any sink away for this test; install_sink further down succeeds only while none is
  // installed.
  test::ScopedSink none(nullptr);
  EXPECT_FALSE(sandbox::log::enabled(Level::Error, "quarn_desktop"));
  std::ostringstream out;
  auto first = std::make_shared<Logger>(*LogFilter::parse("trace"), false, out);
  ASSERT_TRUE(sandbox::log::install_sink(first));
  EXPECT_FALSE(sandbox::log::install_sink(std::make_shared<Logger>(*LogFilter::parse("trace"), false, out)))
      << "a second installation fails";
  sandbox::log::write({Level::Trace, "x", "kept", {}});
  EXPECT_NE(out.str().find("TRACE x: kept"), std::string::npos);
}

}  // namespace
}  // namespace quarn::desktop
