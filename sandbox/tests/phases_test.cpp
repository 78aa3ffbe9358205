/*
 * Runs whole jobs through run_phases with real bash children and checks what comes back. run_case
 * sets up a folder, a made-up language and a job for one table row, and check compares the outcome
 * with the row, including a window for the duration. Further tests cover the order and form of the
 * logged events, how compiler output is joined, and a first phase that was started before
 * run_phases is called. Scripts use short sleeps to get past limits, so the windows leave room for
 * a slow machine.
 */
#include "quarn/sandbox/phases.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "run_support.hpp"

namespace quarn::sandbox {
namespace {

using test::FakeLanguage;
using Strings = std::vector<std::string>;

// The script is a single argument to bash, so it needs no further quoting.
Strings sh(std::string script) { return {"bash", "-c", std::move(script)}; }

struct Expected {
  Verdict verdict;
  // No value and an empty string differ: a silent compiler gives "", while a run without a compile
  // phase, or one that ends in SystemError, gives no value.
  std::optional<std::string> compile_output;
  std::string stdout;
  std::string stderr;
  // Empty when the child was ended by a signal, including one stopped at a limit, and when it
  // never started.
  std::optional<std::int32_t> exit_code;
  bool truncated = false;
  std::optional<std::string> failure_reason;
};

// The tables fill this by position, so the order of the fields matters, and new ones belong at the
// end with a default.
struct Case {
  const char* name;
  std::optional<Strings> compile;
  Strings run;
  Expected expected;
  Limits run_limits = FakeLanguage::quick_limits();
  // A row that writes {} here gets a Limits made from empty braces, not this default. The rows
  // that do so have no compile phase.
  Limits compile_limits = FakeLanguage::quick_limits();
  std::uint32_t min_ms = 0;
  // Far below the 20 seconds that some scripts sleep, so a child that is waited for instead of
  // stopped fails the check.
  std::uint32_t max_ms = 1500;
};

RunOutcome run_case(const Case& c, std::string stdin = "") {
  test::ScratchDir scratch;
  FakeLanguage language(c.run, c.compile, c.run_limits, c.compile_limits);
  // The job folder is the scratch folder itself, and job is declared last, so it is destroyed
  // first, before the language and the ScratchDir it was built from.
  JobDir job(std::move(stdin), scratch.path(), "main.sh", language.row, Uuid::new_v7());
  return test::run_sync(run_phases(job));
}

void check(const Case& c, const RunOutcome& outcome) {
  const Expected& e = c.expected;
  EXPECT_EQ(outcome.verdict, e.verdict);
  EXPECT_EQ(outcome.compile_output, e.compile_output);
  EXPECT_EQ(outcome.stdout, e.stdout);
  EXPECT_EQ(outcome.stderr, e.stderr);
  EXPECT_EQ(outcome.exit_code, e.exit_code);
  EXPECT_EQ(outcome.output_truncated, e.truncated);
  EXPECT_EQ(outcome.failure_reason, e.failure_reason);
  EXPECT_GE(outcome.duration_ms, c.min_ms);
  EXPECT_LE(outcome.duration_ms, c.max_ms);
}

// By shell convention 137 is 128 + 9, SIGKILL, and 152 is 128 + 24, SIGXCPU, the signals that end
// a program at its CPU limit. The code alone does not decide: with a CPU limit of one second, exit
// 137 after a sleep of 1.05 seconds is TimedOut, and the same exit at once is RuntimeError. A
// sleep uses hardly any CPU time, so it is the elapsed time that is compared.
TEST(RunPhases, VerdictsOfInterpretedRuns) {
  // In the output cap case 5000 bytes are written and 4096 kept. The script would then sleep for
  // 20 seconds, but the row allows 1500 ms, so reaching the cap must end the program. The verdict
  // is RuntimeError with the truncated flag, not TimedOut.
  const Case cases[] = {
      {"completed", std::nullopt, sh("echo hello"), {Verdict::Completed, std::nullopt, "hello\n", "", 0}},
      {"runtime error", std::nullopt, sh("echo out; echo err >&2; exit 4"),
       {Verdict::RuntimeError, std::nullopt, "out\n", "err\n", 4}},
      {"killed by a signal", std::nullopt, sh("kill -KILL $$"), {Verdict::RuntimeError, std::nullopt, "", "", std::nullopt}},
      {"137 quickly is a runtime error", std::nullopt, sh("exit 137"), {Verdict::RuntimeError, std::nullopt, "", "", 137},
       FakeLanguage::quick_limits(5, 4096, 1)},
      {"152 quickly is a runtime error", std::nullopt, sh("exit 152"), {Verdict::RuntimeError, std::nullopt, "", "", 152},
       FakeLanguage::quick_limits(5, 4096, 1)},
      {"137 after the cpu limit is a time-out", std::nullopt, sh("sleep 1.05; exit 137"),
       {Verdict::TimedOut, std::nullopt, "", "", 137}, FakeLanguage::quick_limits(5, 4096, 1), {}, 1000, 2000},
      {"152 after the cpu limit is a time-out", std::nullopt, sh("sleep 1.05; exit 152"),
       {Verdict::TimedOut, std::nullopt, "", "", 152}, FakeLanguage::quick_limits(5, 4096, 1), {}, 1000, 2000},
      {"other codes after the cpu limit stay runtime errors", std::nullopt, sh("sleep 1.05; exit 9"),
       {Verdict::RuntimeError, std::nullopt, "", "", 9}, FakeLanguage::quick_limits(5, 4096, 1), {}, 1000, 2000},
      {"wall-clock limit", std::nullopt, sh("echo started; sleep 20"), {Verdict::TimedOut, std::nullopt, "started\n", "", std::nullopt},
       FakeLanguage::quick_limits(1), {}, 1000, 2000},
      {"output cap", std::nullopt, sh("head -c 5000 /dev/zero | tr '\\0' x; exec sleep 20"),
       {Verdict::RuntimeError, std::nullopt, std::string(4096, 'x'), "", std::nullopt, true}},
      {"program not started", std::nullopt, {"quarn-no-such-interpreter"},
       {Verdict::SystemError, std::nullopt, "", "", std::nullopt, false,
        "spawn program: No such file or directory (os error 2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c, run_case(c));
  }
}

TEST(RunPhases, VerdictsOfCompiledRuns) {
  // A run phase that echoes "never" would show in stdout if it were started after a failed
  // compile. Exit 137 past the CPU limit stays a CompileError, as that rule applies to the run
  // phase alone. A compiler that does not start must report exactly 0 ms. When the program does
  // not start, the compile's 200 ms still count, but its output is not reported.
  const Case cases[] = {
      {"warnings on stderr, then a run", sh("echo 'warning: unused' >&2"), sh("echo ran"),
       {Verdict::Completed, "warning: unused\n", "ran\n", "", 0}},
      {"silent compiler gives empty compile output", sh("true"), sh("exit 2"), {Verdict::RuntimeError, "", "", "", 2}},
      {"compile error joins stdout and stderr", sh("echo 'in file'; echo 'error: bad' >&2; exit 1"), sh("echo never"),
       {Verdict::CompileError, "in file\n\nerror: bad\n", "", "", 1}},
      {"compile error with only stderr", sh("echo 'error: bad' >&2; exit 3"), sh("echo never"),
       {Verdict::CompileError, "error: bad\n", "", "", 3}},
      {"compiler killed by a signal", sh("kill -KILL $$"), sh("echo never"),
       {Verdict::CompileError, "", "", "", std::nullopt}},
      {"compiler over the cap", sh("head -c 5000 /dev/zero | tr '\\0' c; exec sleep 20"), sh("echo never"),
       {Verdict::CompileError, std::string(4096, 'c'), "", "", std::nullopt, true}},
      {"compile time-out", sh("echo partial; sleep 20"), sh("echo never"),
       {Verdict::TimedOut, "partial\n", "", "", std::nullopt}, FakeLanguage::quick_limits(), FakeLanguage::quick_limits(1),
       1000, 2000},
      {"compiler exit 137 is no time-out", sh("sleep 1.05; exit 137"), sh("echo never"),
       {Verdict::CompileError, "", "", "", 137}, FakeLanguage::quick_limits(), FakeLanguage::quick_limits(5, 4096, 1),
       1000, 2000},
      {"compiler not started", Strings{"quarn-no-such-compiler"}, sh("echo never"),
       {Verdict::SystemError, std::nullopt, "", "", std::nullopt, false,
        "spawn compiler: No such file or directory (os error 2)"}, FakeLanguage::quick_limits(), FakeLanguage::quick_limits(),
       0, 0},
      {"program not started after a compile", sh("sleep 0.2"), {"./program-that-was-not-built"},
       {Verdict::SystemError, std::nullopt, "", "", std::nullopt, false,
        "spawn program: No such file or directory (os error 2)"}, FakeLanguage::quick_limits(), FakeLanguage::quick_limits(),
       200, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c, run_case(c));
  }
}

TEST(RunPhases, StdinGoesToTheRunPhaseOnly) {
  // The compiler's stdin is closed at once (cat ends); the program reads the job's stdin.
  Case c{"stdin", sh("cat"), sh("cat"), {Verdict::Completed, "", "typed\ninput", "", 0}};
  check(c, run_case(c, "typed\ninput"));
}

TEST(RunPhases, DurationAddsBothPhases) {
  // The two sleeps of 300 ms make the lower bound of 600, so a duration taken from one phase alone
  // would be too short.
  Case c{"both phases",  sh("sleep 0.3"), sh("sleep 0.3"), {Verdict::Completed, "", "", "", 0},
         FakeLanguage::quick_limits(), FakeLanguage::quick_limits(), 600, 1200};
  check(c, run_case(c));
}

TEST(CombineOutput, JoinsWithOneLineFeed) {
  struct Row {
    std::string out, err, combined;
  };
  // The line feed goes in only when both texts have content, and even if the first already ends in
  // one: "a\n" and "b\n" give "a\n\nb\n", with an empty line between.
  const Row rows[] = {{"", "", ""}, {"a\n", "", "a\n"}, {"", "b", "b"}, {"a", "b", "a\nb"}, {"a\n", "b\n", "a\n\nb\n"}};
  for (const Row& r : rows) {
    PhaseOutput output;
    output.stdout = r.out;
    output.stderr = r.err;
    EXPECT_EQ(combine_output(output), r.combined);
  }
}

TEST(RunPhase, LogsPhaseFinishedForEachStartedPhase) {
  auto sink = std::make_shared<test::RecordingSink>();
  test::ScopedSink scope(sink);
  test::ScratchDir scratch;
  FakeLanguage language(sh("exit 0"), sh("exit 0"));
  JobDir job("", scratch.path(), "main.sh", language.row, Uuid::new_v7());
  auto outcome = test::run_sync(run_phases(job));
  ASSERT_EQ(outcome.verdict, Verdict::Completed);

  FakeLanguage broken({"quarn-no-such-program"});
  // Shares its folder with job. Both objects live until the end of the test, so neither destructor
  // removes the folder while the other still needs it.
  JobDir failing("", scratch.path(), "main.sh", broken.row, Uuid::new_v7());
  auto failed = test::run_sync(run_phases(failing));
  ASSERT_EQ(failed.verdict, Verdict::SystemError);

  auto events = sink->events();
  // Stops the test here if an event is missing, since the loop below reads both by index.
  ASSERT_EQ(events.size(), 2u) << "a phase that did not start logs nothing";
  const char* phases[] = {"Compile", "Run"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(phases[i]);
    const auto& event = events[i];
    EXPECT_EQ(event.level, log::Level::Debug);
    EXPECT_EQ(event.target, "quarn_sandbox::phases");
    EXPECT_EQ(event.message, "phase finished");
    ASSERT_EQ(event.fields.size(), 6u);
    // The fields are compared by position, so their order is part of what is checked. The sixth,
    // the duration, varies and is only given an upper bound.
    const std::pair<std::string, std::string> fixed[] = {{"execution_id", job.id.hyphenated()},
                                                         {"phase", phases[i]},
                                                         {"exit", "Some(0)"},
                                                         {"timed_out", "false"},
                                                         {"truncated", "false"}};
    for (std::size_t f = 0; f < 5; ++f) EXPECT_EQ(event.fields[f], fixed[f]);
    EXPECT_EQ(event.fields[5].first, "ms");
    EXPECT_LE(std::stoull(event.fields[5].second), 1000u);
  }
}

TEST(RunPhase, LoggedFormsOfLimits) {
  auto sink = std::make_shared<test::RecordingSink>();
  test::ScopedSink scope(sink);
  test::ScratchDir scratch;
  // Sleeps past the default time limit of the test language, so the phase is stopped and has no
  // exit code.
  FakeLanguage language(sh("sleep 5"));
  JobDir job("", scratch.path(), "main.sh", language.row, Uuid::new_v7());
  auto outcome = test::run_sync(run_phases(job));
  ASSERT_EQ(outcome.verdict, Verdict::TimedOut);
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields[2], (std::pair<std::string, std::string>{"exit", "None"}));
  EXPECT_EQ(events[0].fields[3], (std::pair<std::string, std::string>{"timed_out", "true"}));
  // There is one phase only, so the logged time and the outcome's duration must be the same
  // number, not merely close.
  EXPECT_EQ(std::stoull(events[0].fields[5].second), outcome.duration_ms);
}

TEST(RunPhases, FirstPhaseStartedAheadRunsOnceInItsPlace) {
  // Each phase appends its name to a file: a child started ahead on another thread must be the
  // first phase's, taken over once, with the later phase started as usual.
  struct Case {
    const char* name;
    std::optional<Strings> compile;
    std::string ran;
    Verdict verdict;
    std::string stdout;
  };
  const Case cases[] = {
      {"run phase ahead", std::nullopt, "run\n", Verdict::Completed, "run\n"},
      {"compile phase ahead", sh("echo compile >> phases"), "compile\nrun\n", Verdict::Completed, "compile\nrun\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir scratch;
    // The last command prints the file, so stdout lists the phases that ran, in order. A phase
    // started both ahead and again by run_phases would appear twice.
    FakeLanguage language(sh("echo run >> phases; cat phases"), c.compile, FakeLanguage::quick_limits(),
                          FakeLanguage::quick_limits());
    JobDir job("", scratch.path(), "main.sh", language.row, Uuid::new_v7());
    FirstPhase first;
    // Joined at once, so the starting thread has ended before first is read here, and the child
    // has to outlive the thread that started it.
    std::thread([&] { start_first_phase(job, first); }).join();
    // Shows that the child really was started ahead; otherwise run_phases could start it as usual
    // and the checks below would still pass.
    ASSERT_TRUE(first.child && !first.child->error);
    auto outcome = test::run_sync(run_phases(job, &first));
    EXPECT_EQ(outcome.verdict, c.verdict);
    EXPECT_EQ(outcome.stdout, c.stdout);
    EXPECT_FALSE(first.child) << "taken over";
  }

  // A start that failed ahead is the phase's start error.
  test::ScratchDir scratch;
  FakeLanguage language({"no-such-program-anywhere"}, std::nullopt, FakeLanguage::quick_limits(),
                        FakeLanguage::quick_limits());
  JobDir job("", scratch.path(), "main.sh", language.row, Uuid::new_v7());
  FirstPhase first;
  // Reports nothing by itself: the failure is kept in first and comes out as the outcome of
  // run_phases, with the same words as a failed start in the usual place.
  start_first_phase(job, first);
  auto outcome = test::run_sync(run_phases(job, &first));
  EXPECT_EQ(outcome.verdict, Verdict::SystemError);
  EXPECT_EQ(outcome.failure_reason, "spawn program: " + os_error_text(ENOENT));
}

}  // namespace
}  // namespace quarn::sandbox
