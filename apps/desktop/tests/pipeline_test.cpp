/*
 * Runs requests through create_execution and execute_request with real processes, then compares
 * the finished record, the copy stored in Desktop, the job folder on disk and the log lines. Most
 * tests build a Desktop on a scratch folder and a CapturedLog, run a table of cases and pass the
 * record to check_invariants for the rules that hold however a run ends. create_execution takes a
 * JSON body and may refuse it; execute_request is given a language row directly, so FakeLanguage
 * can supply any command, limits and toolchain name. The log must be captured before the run whose
 * lines are checked.
 */
#include "quarn/desktop/pipeline.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <sstream>

#include "../../../sandbox/tests/run_support.hpp"
#include "quarn/desktop/forms.hpp"
#include "quarn/desktop/logging.hpp"
#include "quarn/sandbox/job.hpp"

namespace quarn::desktop {
namespace {

using nlohmann::json;
using sandbox::ExecutionStatus;
using sandbox::Verdict;
using test::FakeLanguage;
using Strings = std::vector<std::string>;

// A logger writing into a string for the scope of a test.
class CapturedLog {
 public:
  // The filter is dereferenced without a check, so it must be one that parses. The logger holds on
  // to `out_`, which is why `out_` is declared before `scope_`: it is built first and destroyed
  // last.
  explicit CapturedLog(std::string_view filter = "info")
      : scope_(std::make_shared<Logger>(*LogFilter::parse(filter), false, out_)) {}
  // Works on a copy of the text so far and consumes nothing, so a later call returns the earlier
  // lines again along with the new ones.
  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::ostringstream out_;
  test::ScopedSink scope_;
};

// A regex fragment, not a value: UTC time with exactly six fraction digits. It is joined into
// larger patterns and must not go through `escaped`.
const std::string STAMP = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";

// Makes text match itself inside a regex. In the replacement the backslash is literal and `$&` is
// the matched character, so "Some(0)" becomes "Some\(0\)"; unescaped, the parentheses would form a
// group and the pattern would match "Some0".
std::string escaped(std::string_view text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(std::string(text), special, R"(\$&)");
}

// Without an entry the key is left out altogether, rather than sent as null.
json body(std::string language, json files, std::string stdin = "", std::optional<std::string> entry = std::nullopt) {
  json b = {{"language", language}, {"files", files}, {"stdin", stdin}};
  if (entry) b["entry"] = *entry;
  return b;
}

json file(std::string name, std::string content) { return {{"name", name}, {"content", content}}; }

// For requests that must be accepted. A refusal is thrown because ASSERT macros need a function
// returning void; googletest reports the exception as a failure, and std::async carries it to the
// caller of get().
sandbox::Execution run_body(Desktop& state, json request) {
  auto made = test::run_sync(create_execution(state, std::move(request)));
  if (!made) throw std::runtime_error("refused: " + made.error().message);
  return std::move(made).value();
}

// The rules every stored record obeys, whatever the run did.
void check_invariants(const Desktop& state, const sandbox::Execution& record) {
  EXPECT_EQ(record.id.version(), 7u);
  ASSERT_TRUE(record.verdict);
  EXPECT_EQ(record.status, sandbox::status_for_verdict(*record.verdict));
  // Holds in both directions: a system error must give a reason, and no other verdict may carry
  // one.
  EXPECT_EQ(record.failure_reason.has_value(), record.verdict == Verdict::SystemError);
  EXPECT_TRUE(record.stdout && record.stderr && record.duration_ms && record.started_at && record.finished_at);
  // Nothing waits in a queue, so a run starts at the moment it is accepted.
  EXPECT_EQ(record.started_at, record.queued_at);
  EXPECT_LE(*record.started_at, *record.finished_at);
  // Looks the record up by its id and compares the stored JSON with the returned record, so a
  // field changed after storing would show up here.
  auto stored = state.find_execution_json(record.id);
  ASSERT_TRUE(stored) << "every accepted request is stored";
  EXPECT_EQ(*stored, serialize_execution(record));
  // Only a failed preparation leaves its folder behind.
  if (!record.failure_reason.value_or("").starts_with("could not write the files")) {
    EXPECT_FALSE(std::filesystem::exists(state.job_root / record.id.hyphenated()));
  }
}

TEST(CreateExecution, RealProgramsEndInTheirRecords) {
  struct Case {
    const char* name;
    json request;
    Verdict verdict;
    std::optional<std::string> stdout;  // nullopt: not compared
    std::string stderr;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> compile_output_has;  // nullopt: compile_output absent
  };
  // Compile output tells three states apart: absent for the interpreted languages, present but
  // empty when the compiler had nothing to say, and text. The segmentation fault has no exit code
  // because a signal ended the program, while a compile error reports the exit code of the
  // compiler.
  const Case cases[] = {
      {"python reads stdin",
       body("python", {file("main.py", "import sys\nprint(input().upper())\nprint('note', file=sys.stderr)\n")}, "hello\n"),
       Verdict::Completed, "HELLO\n", "note\n", 0, std::nullopt},
      {"python exception",
       body("python", {file("main.py", "raise SystemExit(3)\n")}), Verdict::RuntimeError, "", "", 3, std::nullopt},
      {"bash with a folder",
       body("bash", {file("main.sh", "source lib/greet.sh\ngreet world\n"), file("lib/greet.sh", "greet() { echo \"hi $1\"; }\n")}),
       Verdict::Completed, "hi world\n", "", 0, std::nullopt},
      {"bash entry chosen", body("bash", {file("a.sh", "echo a"), file("b.sh", "echo b; exit 6")}, "", "b.sh"),
       Verdict::RuntimeError, "b\n", "", 6, std::nullopt},
      {"c compiles with a warning",
       body("c", {file("main.c", "#include <stdio.h>\nint main(void) { int unused; printf(\"%d\\n\", 6 * 7); return 0; }\n")}),
       Verdict::Completed, "42\n", "", 0, "unused"},
      {"c compile error", body("c", {file("main.c", "int main( {\n")}), Verdict::CompileError, "", "", 1, "error"},
      {"c segmentation fault",
       body("c", {file("main.c", "int main(void) { volatile int *p = 0; return *p; }\n")}), Verdict::RuntimeError, "", "",
       std::nullopt, ""},
  };
  test::ScratchDir scratch;
  Desktop state(scratch / "quarn-desktop");
  CapturedLog log;
  // One Desktop and one log serve the whole table, so this counts what both should hold after each
  // case.
  std::size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = run_body(state, c.request);
    ++runs;
    check_invariants(state, record);
    EXPECT_EQ(record.verdict, c.verdict);
    if (c.stdout) EXPECT_EQ(record.stdout, c.stdout);
    EXPECT_EQ(record.stderr, c.stderr);
    EXPECT_EQ(record.exit_code, c.exit_code);
    EXPECT_FALSE(record.output_truncated);
    EXPECT_EQ(record.language, c.request["language"]);
    ASSERT_EQ(record.compile_output.has_value(), c.compile_output_has.has_value());
    // An empty needle is found at position 0, so for the expected "" this passes on any text; the
    // line above has already checked that the output is present.
    if (c.compile_output_has) EXPECT_NE(record.compile_output->find(*c.compile_output_has), std::string::npos);
    auto lines = log.lines();
    // One line more per run, which also shows that a run logs nothing else at this level. It must
    // be an ASSERT, as `lines.back()` below needs a line to exist.
    ASSERT_EQ(lines.size(), runs);
    // The level is padded to five characters, hence two spaces before INFO but one before DEBUG.
    // The milliseconds must be those in the record, not merely some number.
    std::regex line("^" + STAMP + "  INFO quarn_desktop: run finished execution_id=" + record.id.hyphenated() +
                    " language=" + std::string(c.request["language"]) + " verdict=" +
                    escaped(sandbox::verdict_debug_text(c.verdict)) + " ms=" + std::to_string(*record.duration_ms) + "$");
    EXPECT_TRUE(std::regex_match(lines.back(), line)) << lines.back();
  }
  EXPECT_EQ(state.execution_count(), runs);
  EXPECT_TRUE(test::leaves_no_job_folder(state.job_root)) << "no job folder is left behind";
}

TEST(CreateExecution, RefusalsLeaveNoTrace) {
  struct Case {
    const char* name;
    json request;
    std::uint16_t status;
    std::string_view code;
    std::string message_start;
  };
  const Case cases[] = {
      {"no body", nullptr, 400, "invalid_request", "invalid request: "},
      {"saved project", {{"project", "p1"}}, 404, "not_found", "running a saved project is a web feature"},
      {"unknown language", body("brainfuck", {file("main.bf", "+")}), 400, "invalid_request", "unknown or disabled language"},
      {"no files", body("python", json::array()), 400, "invalid_request", "at least one file is required"},
      {"unsafe name", body("python", {file("../main.py", "")}), 400, "invalid_request", "invalid file name"},
  };
  test::ScratchDir scratch;
  Desktop state(scratch / "quarn-desktop");
  // The widest filter, so the empty log at the end means that refusals log nothing at any level,
  // not that their lines were filtered out.
  CapturedLog log("trace");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = test::run_sync(create_execution(state, c.request));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().status, c.status);
    EXPECT_EQ(made.error().code, c.code);
    EXPECT_TRUE(made.error().message.starts_with(c.message_start)) << made.error().message;
  }
  // Checked once after the loop, since the cases share one state: a trace left by any of them
  // would still be there. The job root itself must not exist, so refusal comes before any folder
  // is made.
  EXPECT_EQ(state.execution_count(), 0u);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(state.job_root));
}

// Every way a run can end, with hand-made rows whose limits are a second.
TEST(ExecuteRequest, RecordContentsByHowTheRunEnded) {
  struct Case {
    const char* name;
    std::optional<Strings> compile;
    Strings run;
    // The program looked for before anything is written or run. It is separate from the commands,
    // so a row can have a toolchain that is found and a compiler that cannot be started.
    std::string toolchain;
    Verdict verdict;
    ExecutionStatus status;
    std::optional<std::string> compile_output;
    std::string stdout;
    std::optional<std::int32_t> exit_code;
    bool truncated;
    // Bounds on the whole run, compile phase included: "program not started" sleeps 0.1 s while
    // compiling and so must report at least 100 ms. Timeouts must reach the limit of 1000 ms, with
    // room up to 2500 ms for stopping the process.
    std::int32_t min_ms, max_ms;
    std::optional<std::string> failure_reason;
  };
  auto sh = [](std::string script) { return Strings{"bash", "-c", std::move(script)}; };
  // In "run over the cap" the program writes 4097 bytes, of which 4096 are kept, then sleeps for
  // 20 s. The upper bound of 1000 ms shows that passing the cap ends the run at once; otherwise it
  // would last until the time limit and be TimedOut. Output made before a timeout is kept, as the
  // "partial" and "some" rows show. When the program cannot be started, the record has no compile
  // output even though the compile phase ran.
  const Case cases[] = {
      {"toolchain not found", std::nullopt, sh("echo never"), "quarn-missing-tool", Verdict::SystemError,
       ExecutionStatus::Failed, std::nullopt, "", std::nullopt, false, 0, 0,
       "Fake needs `quarn-missing-tool` on this computer, and it was not found on PATH. Install it, then run again."},
      {"compiler not started", Strings{"quarn-no-such-compiler"}, sh("echo never"), "bash", Verdict::SystemError,
       ExecutionStatus::Failed, std::nullopt, "", std::nullopt, false, 0, 0,
       "spawn compiler: No such file or directory (os error 2)"},
      {"compile phase timed out", sh("echo partial; sleep 20"), sh("echo never"), "bash", Verdict::TimedOut,
       ExecutionStatus::TimedOut, "partial\n", "", std::nullopt, false, 1000, 2500, std::nullopt},
      {"compile phase failed", sh("echo 'bad line' >&2; exit 2"), sh("echo never"), "bash", Verdict::CompileError,
       ExecutionStatus::Completed, "bad line\n", "", 2, false, 0, 1000, std::nullopt},
      {"program not started", sh("sleep 0.1"), Strings{"./program"}, "bash", Verdict::SystemError,
       ExecutionStatus::Failed, std::nullopt, "", std::nullopt, false, 100, 1000,
       "spawn program: No such file or directory (os error 2)"},
      {"run completed", sh("echo compiled"), sh("cat main.sh"), "bash", Verdict::Completed, ExecutionStatus::Completed,
       "compiled\n", "echo from the file\n", 0, false, 0, 1000, std::nullopt},
      {"runtime error", std::nullopt, sh("echo some; exit 1"), "bash", Verdict::RuntimeError, ExecutionStatus::Completed,
       std::nullopt, "some\n", 1, false, 0, 1000, std::nullopt},
      {"run timed out", std::nullopt, sh("echo some; sleep 20"), "bash", Verdict::TimedOut, ExecutionStatus::TimedOut,
       std::nullopt, "some\n", std::nullopt, false, 1000, 2500, std::nullopt},
      {"run over the cap", std::nullopt, sh("head -c 4097 /dev/zero | tr '\\0' o; exec sleep 20"), "bash",
       Verdict::RuntimeError, ExecutionStatus::Completed, std::nullopt, std::string(4096, 'o'), std::nullopt, true, 0,
       1000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and state for each case; the check for a missing job root further down would
    // fail if an earlier case had already created it.
    test::ScratchDir scratch;
    Desktop state(scratch / "quarn-desktop");
    CapturedLog log;
    FakeLanguage language(c.run, c.compile, FakeLanguage::quick_limits(), FakeLanguage::quick_limits(), {}, c.toolchain);
    // "run completed" prints this file with `cat main.sh`, a relative name, so it also proves that
    // commands run inside the job folder with the files in place.
    sandbox::ExecutionRequest request{"fake", {{"main.sh", "echo from the file\n"}}, "", std::nullopt};
    auto record = test::run_sync(execute_request(state, language.row, std::move(request)));
    check_invariants(state, record);
    EXPECT_EQ(record.verdict, c.verdict);
    EXPECT_EQ(record.status, c.status);
    EXPECT_EQ(record.compile_output, c.compile_output);
    EXPECT_EQ(record.stdout, c.stdout);
    // Holds for the failed compile too: what the compiler writes to stderr goes to the compile
    // output and not to the stderr of the program.
    EXPECT_EQ(record.stderr, "");
    EXPECT_EQ(record.exit_code, c.exit_code);
    EXPECT_EQ(record.output_truncated, c.truncated);
    EXPECT_GE(*record.duration_ms, c.min_ms);
    EXPECT_LE(*record.duration_ms, c.max_ms);
    EXPECT_EQ(record.failure_reason, c.failure_reason);
    if (c.toolchain != "bash") EXPECT_FALSE(std::filesystem::exists(state.job_root)) << "no folder for a missing toolchain";

    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string id = record.id.hyphenated();
    // A record with a failure reason is logged as a warning that gives the reason and no verdict
    // or time; the others give language, verdict and time at INFO. Exactly one of the two appears
    // for a run.
    std::string expected =
        c.failure_reason
            ? "^" + STAMP + "  WARN quarn_desktop: run failed execution_id=" + id + " reason=" +
                  escaped(sandbox::optional_text_debug_text(c.failure_reason)) + "$"
            : "^" + STAMP + "  INFO quarn_desktop: run finished execution_id=" + id + " language=fake verdict=" +
                  escaped(sandbox::verdict_debug_text(c.verdict)) + " ms=" + std::to_string(*record.duration_ms) + "$";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(expected))) << lines[0];
  }
}

// Exit codes above 128 are how a shell reports a death by signal: 137 is 128 + 9 (SIGKILL) and 152
// is 128 + 24 (SIGXCPU), both of which a CPU limit can cause. They count as a timeout only if the
// run lasted as long as the CPU limit. `sleep` uses hardly any CPU, so elapsed time decides here:
// 1.05 s against a limit of 1 s is TimedOut, while an immediate 137 against 3 s is a plain
// RuntimeError.
TEST(ExecuteRequest, ExitCodeRuleAtThePipeline) {
  struct Case {
    std::string script;
    std::uint64_t cpu_secs;
    Verdict verdict;
  };
  const Case cases[] = {{"sleep 1.05; exit 137", 1, Verdict::TimedOut},
                        {"exit 137", 3, Verdict::RuntimeError},
                        {"sleep 1.05; exit 152", 1, Verdict::TimedOut}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    test::ScratchDir scratch;
    Desktop state(scratch / "quarn-desktop");
    FakeLanguage language({"bash", "-c", c.script}, std::nullopt, FakeLanguage::quick_limits(5, 4096, c.cpu_secs));
    auto record = test::run_sync(execute_request(state, language.row, {"fake", {{"main.sh", ""}}, "", std::nullopt}));
    EXPECT_EQ(record.verdict, c.verdict);
    EXPECT_EQ(record.status, sandbox::status_for_verdict(c.verdict));
    // The expected code is the last word of the script: "sleep 1.05; exit 137" gives 137. It stays
    // in the record even when the verdict is TimedOut.
    EXPECT_EQ(record.exit_code, std::stoi(c.script.substr(c.script.rfind(' ') + 1)));
  }
}

TEST(CreateExecution, FilesNotWritten) {
  struct Case {
    const char* name;
    // Runs after the Desktop is built and before the request, to put the job root into the state
    // that makes the preparation fail.
    std::function<void(const std::filesystem::path& root)> arrange;
    json files;
    std::string reason_end;
    bool folder_stays;
  };
  // In the first row `lib` is written as a file, so the folder needed for `lib/util.py` cannot be
  // made; by then `main.py` is on disk. The other two rows fail on the job root itself, before any
  // job folder exists.
  const Case cases[] = {
      {"a later file fails", [](auto&) {},
       {file("main.py", "print(1)"), file("lib", "x"), file("lib/util.py", "")}, "File exists (os error 17)", true},
      {"job root is a file", [](auto& root) { std::ofstream(root) << "x"; }, {file("main.py", "")},
       "the job root `{root}` is not a folder", false},
      {"job root open to others",
       [](auto& root) {
         // The mode is set by a separate chmod because the umask would take write permission away
         // from a mode given at creation.
         std::filesystem::create_directory(root);
         ::chmod(root.c_str(), 0777);
       },
       {file("main.py", "")}, "the job root `{root}` can be written by other users", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir scratch;
    Desktop state(scratch / "quarn-desktop");
    c.arrange(state.job_root);
    CapturedLog log;
    auto record = run_body(state, body("python", c.files));
    check_invariants(state, record);
    // The scratch path is known only at run time, so the table holds `{root}` and the real path is
    // filled in here.
    std::string reason = std::regex_replace(c.reason_end, std::regex(R"(\{root\})"), state.job_root.string());
    EXPECT_EQ(record.failure_reason, "could not write the files to a temporary folder: " + reason);
    EXPECT_EQ(record.verdict, Verdict::SystemError);
    EXPECT_EQ(record.duration_ms, 0);
    // Where the job root is a plain file, `exists` answers false for a path below it and does not
    // throw.
    EXPECT_EQ(std::filesystem::exists(state.job_root / record.id.hyphenated() / "main.py"), c.folder_stays)
        << "a failed preparation leaves what it wrote";
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(" WARN quarn_desktop: run failed execution_id="), std::string::npos);
  }
}

TEST(CreateExecution, PhaseEventsUnderATargetDirective) {
  test::ScratchDir scratch;
  Desktop state(scratch / "quarn-desktop");
  // The directive names one target, so the "run finished" lines at INFO are dropped and only the
  // phase events remain.
  CapturedLog log("quarn_sandbox::phases=debug");
  auto python = run_body(state, body("python", {file("main.py", "print('x')")}));
  auto c = run_body(state, body("c", {file("main.c", "int main(void) { return 3; }")}));
  auto lines = log.lines();
  // One line for Python, which has no compile phase, and two for C, in the order in which the
  // phases ran.
  ASSERT_EQ(lines.size(), 3u) << "phase lines only: no directive enables INFO for quarn_desktop";
  auto phase_line = [](const sandbox::Execution& record, const char* phase, const char* exit) {
    return std::regex("^" + STAMP + " DEBUG quarn_sandbox::phases: phase finished execution_id=" + record.id.hyphenated() +
                      " phase=" + phase + " exit=" + escaped(exit) + R"( timed_out=false truncated=false ms=\d+$)");
  };
  EXPECT_TRUE(std::regex_match(lines[0], phase_line(python, "Run", "Some(0)"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], phase_line(c, "Compile", "Some(0)"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], phase_line(c, "Run", "Some(3)"))) << lines[2];
}

TEST(CleanupJobDir, WarningThroughTheLogger) {
  test::ScratchDir scratch;
  // A regular file stands where a parent folder is needed, so removing `plain-file/job` fails with
  // "Not a directory" whichever user runs the test, root included.
  scratch.write("plain-file", "x");
  CapturedLog log;
  FakeLanguage language({"true"});
  const auto id = sandbox::Uuid::new_v7();
  {
    // The block ends the life of `job` before the log is read, so the count of one line covers its
    // destruction as well.
    sandbox::JobDir job("", scratch / "plain-file/job", "main.sh", language.row, id);
    test::run_sync(sandbox::cleanup_job_dir(job));
  }
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("^" + STAMP + "  WARN quarn_sandbox::job: failed to remove job directory "
                                                    "execution_id=" + id.hyphenated() +
                                                    escaped(" error=Not a directory (os error 20)") + "$")))
      << lines[0];
}

TEST(FindToolchain, LooksWhereThePathSays) {
  test::ScratchDir scratch;
  scratch.write("bin/tool-exec", "#!/bin/sh\n", 0755);
  scratch.write("bin/tool-plain", "not executable", 0644);
  std::filesystem::create_directories(scratch / "bin/tool-folder");
  // Both links point into `bin`, one at a real file and one at nothing. Only the first counts as
  // found, so it is the target that matters and not the link.
  std::filesystem::create_symlink(scratch / "bin/tool-exec", scratch / "bin/tool-link");
  std::filesystem::create_symlink(scratch / "bin/nothing", scratch / "bin/tool-dangling");
  scratch.write("cwd/tool-here", "x", 0644);
  scratch.write("cwd/sub/tool-rel", "x", 0644);
  const std::string bin = (scratch / "bin").string();
  struct Case {
    std::string toolchain;
    std::optional<std::string> path;  // nullopt: PATH unset
    bool found;
  };
  // A PATH of `bin + "::/x"` splits into `bin`, an empty piece and `/x`; `tool-here` is not in
  // `bin` and is found through the empty piece in the middle. The same name with `bin` alone is
  // not found, so the current folder is searched only when PATH asks for it.
  const Case cases[] = {
      {"tool-exec", bin, true},
      {"tool-plain", bin, true},  // the execute bit does not matter
      {"tool-folder", bin, false},
      {"tool-link", bin, true},
      {"tool-dangling", bin, false},
      {"tool-exec", "/nonexistent:/also-not", false},
      {"tool-exec", std::nullopt, false},
      {"tool-here", bin, false},
      {"tool-here", ":" + bin, true},  // an empty piece is the current folder
      {"tool-here", bin + "::/x", true},
      {"tool-rel", "sub", true},  // a relative piece counts from the current folder
      {bin + "/tool-plain", std::nullopt, true},  // a name with "/" is that path; PATH is not read
      {bin + "/tool-missing", bin, false},
      {"bin/tool-exec", bin, false},  // relative to the current folder, which has no bin/
      {"sub/tool-rel", "/nonexistent", true},
  };
  const auto old_cwd = std::filesystem::current_path();
  // Gives the empty and relative pieces a known meaning: `sub` is now `cwd/sub`, which holds
  // `tool-rel`.
  std::filesystem::current_path(scratch / "cwd");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toolchain + " with PATH=" + c.path.value_or("(unset)"));
    test::ScopedEnv path("PATH", c.path ? c.path->c_str() : nullptr);
    FakeLanguage language({"x"}, std::nullopt, FakeLanguage::quick_limits(), FakeLanguage::quick_limits(), {}, c.toolchain);
    EXPECT_EQ(find_toolchain(language.row), c.found);
  }
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  std::filesystem::current_path(old_cwd);
}

TEST(CreateExecution, FiftyFirstRunPushesTheOldestOut) {
  test::ScratchDir scratch;
  Desktop state(scratch / "quarn-desktop");
  std::vector<sandbox::Uuid> ids;
  for (int i = 0; i < 51; ++i) {
    // The exit code doubles as a serial number: run i exits with i, which lets the loop below tell
    // the records apart.
    ids.push_back(run_body(state, body("bash", {file("main.sh", "exit " + std::to_string(i))})).id);
    EXPECT_EQ(state.execution_count(), std::min<std::size_t>(i + 1, MAX_EXECUTIONS));
  }
  // 51 runs against room for 50: only run 0 has gone, and runs 1 to 50 are still found under their
  // own ids.
  EXPECT_FALSE(state.find_execution_json(ids.front()));
  for (std::size_t i = 1; i < ids.size(); ++i) {
    auto stored = state.find_execution_json(ids[i]);
    ASSERT_TRUE(stored) << i;
    EXPECT_EQ((*stored)["exit_code"], i);
  }
}

TEST(CreateExecution, ConcurrentRunsEachGetTheirOwnFolder) {
  test::ScratchDir scratch;
  Desktop state(scratch / "quarn-desktop");
  // Each program checks in and waits for the other: two runs that are not queued meet, where a
  // queued first run would give up alone. Judged by what they saw, not by a time bound.
  const auto meet = scratch / "meet";
  std::filesystem::create_directory(meet);
  // The marker each program leaves is named after its working folder. Two runs sharing a folder
  // would leave a single marker and print 1 after the 5 s wait, so a printed 2 proves separate
  // folders as well as overlap. The path goes in as a JSON string, whose quoting Python reads too.
  auto request = body("python", {file("main.py",
      "import os, time\n"
      "meet = " + nlohmann::json(meet.string()).dump() + "\n"
      "open(os.path.join(meet, os.path.basename(os.getcwd())), 'w').close()\n"
      "end = time.time() + 5\n"
      "while len(os.listdir(meet)) < 2 and time.time() < end: time.sleep(0.01)\n"
      "print(os.getcwd())\n"
      "print(len(os.listdir(meet)))\n")});
  // The launch policy matters: by default a call may be deferred until get(), and the two runs
  // would then take place one after the other.
  auto first = std::async(std::launch::async, [&] { return run_body(state, request); });
  auto second = std::async(std::launch::async, [&] { return run_body(state, request); });
  auto a = first.get();
  auto b = second.get();
  EXPECT_NE(a.id, b.id);
  for (const auto* record : {&a, &b}) {
    EXPECT_EQ(record->verdict, Verdict::Completed);
    EXPECT_EQ(record->stdout, (state.job_root / record->id.hyphenated()).string() + "\n2\n") << "runs are not queued";
    EXPECT_TRUE(state.find_execution_json(record->id));
  }
  EXPECT_EQ(state.execution_count(), 2u);
}

}  // namespace
}  // namespace quarn::desktop
