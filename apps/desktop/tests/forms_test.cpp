/*
 * Pins the JSON written for execution records, language summaries, errors and the repository link
 * status. A test builds or looks up a value, hands it to a serializer and compares the result as a
 * json object or, after to_compact_text, as one exact string. Object keys in those strings stand
 * in byte order, so a renamed, added or dropped key shows up as a mismatch. The execution tests
 * share a few constants and the record() helper, and nothing is carried from one test to the next.
 */
#include "quarn/desktop/forms.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quarn/sandbox/uuid.hpp"

namespace quarn::desktop {
namespace {

using nlohmann::json;
using sandbox::Execution;
using sandbox::ExecutionStatus;
using sandbox::Verdict;

// Must stay a valid UUID, because the parse result is dereferenced unchecked. The golden texts
// repeat it, so it also shows that an id is written back in lower case with hyphens.
constexpr std::string_view ID = "0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6";
// The golden texts repeat this character for character, with three fraction digits and +00:00
// instead of Z, so a serializer that reformatted timestamps would fail.
constexpr std::string_view AT = "2026-03-01T09:05:07.120+00:00";
// Six fraction digits where AT has three. The gap to AT is 884.512 ms, yet the cases expect
// durations such as 41 or 230: duration_ms is a field of its own and is not computed from the
// timestamps.
constexpr std::string_view DONE = "2026-03-01T09:05:08.004512+00:00";

// Makes a finished record. The status is derived from the verdict, so the two cannot disagree, and
// stdout and stderr are set to empty text, which is written as "" and not as null. exit_code,
// compile_output and failure_reason stay unset and come out as null unless a case fills them in.
Execution record(std::string language, Verdict verdict) {
  Execution e;
  e.id = *sandbox::Uuid::parse(ID);
  e.language = std::move(language);
  e.verdict = verdict;
  e.status = sandbox::status_for_verdict(verdict);
  e.stdout = "";
  e.stderr = "";
  e.duration_ms = 0;
  e.queued_at = AT;
  e.started_at = std::string(AT);
  e.finished_at = std::string(DONE);
  return e;
}

TEST(ExecutionForm, GoldenTextsForEachKindOfRecord) {
  struct Case {
    std::string label;
    Execution execution;
    std::string text;
  };
  std::vector<Case> cases;
  {
    Execution e = record("python", Verdict::Completed);
    e.stdout = "Hello, world!\n";
    e.exit_code = 0;
    e.duration_ms = 41;
    cases.push_back({"completed", e,
                     R"({"compile_output":null,"duration_ms":41,"exit_code":0,"failure_reason":null,)"
                     R"("finished_at":"2026-03-01T09:05:08.004512+00:00","id":"0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6",)"
                     R"("language":"python","output_truncated":false,"queued_at":"2026-03-01T09:05:07.120+00:00",)"
                     R"("started_at":"2026-03-01T09:05:07.120+00:00","status":"completed","stderr":"",)"
                     R"("stdout":"Hello, world!\n","verdict":"completed"})"});
  }
  {
    Execution e = record("c", Verdict::CompileError);
    e.compile_output = "main.c:1:1: error: expected \"x\"\n";
    e.exit_code = 1;
    e.duration_ms = 230;
    cases.push_back({"compile error", e,
                     R"({"compile_output":"main.c:1:1: error: expected \"x\"\n","duration_ms":230,"exit_code":1,)"
                     R"("failure_reason":null,"finished_at":"2026-03-01T09:05:08.004512+00:00",)"
                     R"("id":"0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6","language":"c","output_truncated":false,)"
                     R"("queued_at":"2026-03-01T09:05:07.120+00:00","started_at":"2026-03-01T09:05:07.120+00:00",)"
                     R"("status":"completed","stderr":"","stdout":"","verdict":"compile_error"})"});
  }
  {
    Execution e = record("rust", Verdict::RuntimeError);
    // Set but empty, so it has to be written as "", while the python record, which never sets it,
    // gets null.
    e.compile_output = "";
    // The two bytes of the accented letter must pass through unescaped, while the tab becomes \t.
    // The expected text leaves its raw literal for those bytes because hex escapes are not
    // processed inside one.
    e.stdout = "caf\xc3\xa9\ttab";
    e.stderr = std::string("thread 'main' panicked\0", 23);
    e.exit_code = -1;
    // The largest 32-bit signed value, which must be written as a plain integer.
    e.duration_ms = 2147483647;
    cases.push_back({"runtime error with a negative exit code", e,
                     R"({"compile_output":"","duration_ms":2147483647,"exit_code":-1,"failure_reason":null,)"
                     R"("finished_at":"2026-03-01T09:05:08.004512+00:00","id":"0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6",)"
                     R"("language":"rust","output_truncated":false,"queued_at":"2026-03-01T09:05:07.120+00:00",)"
                     R"("started_at":"2026-03-01T09:05:07.120+00:00","status":"completed",)"
                     R"("stderr":"thread 'main' panicked\u0000","stdout":"caf)"
                     "\xc3\xa9"
                     R"(\ttab","verdict":"runtime_error"})"});
  }
  {
    Execution e = record("python", Verdict::TimedOut);
    e.stdout = "spin";
    e.output_truncated = true;
    e.duration_ms = 10003;
    cases.push_back({"timed out: no exit code, key still there", e,
                     R"({"compile_output":null,"duration_ms":10003,"exit_code":null,"failure_reason":null,)"
                     R"("finished_at":"2026-03-01T09:05:08.004512+00:00","id":"0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6",)"
                     R"("language":"python","output_truncated":true,"queued_at":"2026-03-01T09:05:07.120+00:00",)"
                     R"("started_at":"2026-03-01T09:05:07.120+00:00","status":"timed_out","stderr":"",)"
                     R"("stdout":"spin","verdict":"timed_out"})"});
  }
  {
    // The only record here with a failure_reason; its verdict also turns the status into "failed"
    // through record().
    Execution e = record("kotlin", Verdict::SystemError);
    e.failure_reason = "toolchain `kotlinc` for Kotlin was not found on PATH";
    cases.push_back({"system error", e,
                     R"({"compile_output":null,"duration_ms":0,"exit_code":null,)"
                     R"("failure_reason":"toolchain `kotlinc` for Kotlin was not found on PATH",)"
                     R"("finished_at":"2026-03-01T09:05:08.004512+00:00","id":"0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6",)"
                     R"("language":"kotlin","output_truncated":false,"queued_at":"2026-03-01T09:05:07.120+00:00",)"
                     R"("started_at":"2026-03-01T09:05:07.120+00:00","status":"failed","stderr":"","stdout":"",)"
                     R"("verdict":"system_error"})"});
  }
  {
    // Only the page's own states look like this; every optional is written as null.
    Execution e;
    // Filled by hand because record() would set a verdict, output and times, and this case needs
    // them unset.
    e.id = *sandbox::Uuid::parse(ID);
    e.language = "go";
    e.status = ExecutionStatus::Queued;
    e.queued_at = AT;
    cases.push_back({"queued without verdict", e,
                     R"({"compile_output":null,"duration_ms":null,"exit_code":null,"failure_reason":null,)"
                     R"("finished_at":null,"id":"0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6","language":"go",)"
                     R"("output_truncated":false,"queued_at":"2026-03-01T09:05:07.120+00:00","started_at":null,)"
                     R"("status":"queued","stderr":null,"stdout":null,"verdict":null})"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const json object = serialize_execution(c.execution);
    // The count is the same for the queued record as for a finished one, since an unset optional
    // is a null value and not a missing key.
    EXPECT_EQ(object.size(), 14u);
    EXPECT_EQ(to_compact_text(object), c.text);
    EXPECT_EQ(to_compact_text(serialize_execution(c.execution)), c.text) << "the same record writes the same text";
  }
}

TEST(ExecutionForm, StatusWordsAndTextsAreWrittenAsStored) {
  const std::pair<ExecutionStatus, std::string_view> statuses[] = {
      {ExecutionStatus::Queued, "queued"},       {ExecutionStatus::Running, "running"},
      {ExecutionStatus::Completed, "completed"}, {ExecutionStatus::Failed, "failed"},
      {ExecutionStatus::Cancelled, "cancelled"}, {ExecutionStatus::TimedOut, "timed_out"},
  };
  for (const auto& [status, word] : statuses) {
    Execution e = record("python", Verdict::Completed);
    // Overwrites the status that record() derived while the verdict stays Completed, so the word
    // can only come from the status field.
    e.status = status;
    EXPECT_EQ(serialize_execution(e)["status"], word);
  }
  // Output that is not UTF-8 must not make the answer fail.
  Execution e = record("c", Verdict::RuntimeError);
  // 0xff cannot occur in valid UTF-8. The json object still holds the raw byte; the replacement
  // happens later, when the text is written.
  e.stdout = "bad\xff" " byte";
  EXPECT_EQ(serialize_execution(e)["stdout"].get<std::string>(), "bad\xff" " byte");
  // The bad byte comes out as EF BF BD, the UTF-8 form of U+FFFD. By default nlohmann's dump()
  // throws on invalid UTF-8, so to_compact_text has to keep replacing such bytes.
  EXPECT_NE(to_compact_text(serialize_execution(e)).find("\"stdout\":\"bad\xef\xbf\xbd byte\""), std::string::npos);
}

TEST(LanguageForm, SummariesInCatalogueOrder) {
  const std::vector<LanguageSummary> summaries = language_summaries();
  // Fatal on a mismatch, because front(), back() and the indexing into LANGUAGES below rely on the
  // size. Adding a language means changing this number and the one for the JSON list.
  ASSERT_EQ(summaries.size(), 29u);
  EXPECT_EQ(summaries.front().id, "python");
  EXPECT_EQ(summaries.back().id, "mongodb");
  for (std::size_t i = 0; i < summaries.size(); ++i) EXPECT_EQ(summaries[i].id, sandbox::LANGUAGES[i].id);

  const json list = language_list_json();
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 29u);
  for (const json& element : list) {
    EXPECT_EQ(element.size(), 11u) << element["id"];
    // lsp and lsp_options are null together or strings together.
    EXPECT_EQ(element["lsp"].is_null(), element["lsp_options"].is_null()) << element["id"];
    if (!element["lsp"].is_null()) {
      EXPECT_TRUE(element["lsp_options"].is_string());
    }
  }
}

TEST(LanguageForm, GoldenElements) {
  struct Case {
    std::string_view id;
    std::string text;
  };
  const Case cases[] = {
      {"python",
       R"({"editor_mode":"python","entry_file":"main.py","extension":"py","id":"python","lsp":"pyright",)"
       R"("lsp_options":"{}","name":"Python","run_memory_bytes":268435456,"run_time_limit_secs":10,)"
       R"("sample":"import sys\n\nname = sys.stdin.readline().strip() or \"world\"\nprint(f\"Hello, {name}!\")\n",)"
       R"("version":"3.13"})"},
      {"bash",
       R"({"editor_mode":"shell","entry_file":"main.sh","extension":"sh","id":"bash","lsp":"bash-language-server",)"
       R"("lsp_options":"{}","name":"Bash","run_memory_bytes":268435456,"run_time_limit_secs":10,)"
       R"("sample":"read -r name\necho \"Hello, ${name:-world}!\"\n","version":"5.2"})"},
  };
  for (const Case& c : cases) {
    // The lookup can return null, so it is checked before the dereference.
    const auto* language = sandbox::find_language(c.id);
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(to_compact_text(language_summary_json(language_summary(*language))), c.text);
  }
}

TEST(LanguageForm, ServerFieldsAndRunLimits) {
  struct Case {
    std::string_view id;
    // Held as json so that one comparison covers both forms: nullptr becomes a JSON null and a
    // literal becomes a JSON string.
    json lsp;
    json lsp_options;
    std::uint64_t time_limit;
    std::uint64_t memory;
  };
  // Memory is in bytes: 268435456 is 256 MiB, 536870912 is 512 MiB and 805306368 is 768 MiB. The
  // ids must exist in the catalogue, since the loop dereferences the lookup directly.
  const Case cases[] = {
      {"java", nullptr, nullptr, 20, 536870912},
      {"javascript", nullptr, nullptr, 10, 268435456},
      {"rust", "rust-analyzer",
       R"({"cargo":{"buildScripts":{"enable":false},"sysroot":"discover"},"procMacro":{"enable":false},"checkOnSave":false,"files":{"watcher":"server"},"diagnostics":{"experimental":{"enable":true}}})",
       10, 268435456},
      {"go", "gopls", R"({"completeUnimported":true,"staticcheck":false})", 10, 268435456},
      {"kotlin", "kotlin-language-server", "{}", 20, 536870912},
      {"postgresql", nullptr, nullptr, 40, 805306368},
      {"r", nullptr, nullptr, 20, 536870912},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    const json element = language_summary_json(language_summary(*sandbox::find_language(c.id)));
    EXPECT_EQ(element["lsp"], c.lsp);
    EXPECT_EQ(element["lsp_options"], c.lsp_options);  // a string holding JSON text, not an object
    EXPECT_EQ(element["run_time_limit_secs"], c.time_limit);
    EXPECT_EQ(element["run_memory_bytes"], c.memory);
  }
  // In the written text the inner quotes carry a backslash, which proves that the options travel
  // as a string; an embedded object would show them bare.
  const std::string rust = to_compact_text(language_summary_json(language_summary(*sandbox::find_language("rust"))));
  EXPECT_NE(rust.find(R"("lsp_options":"{\"cargo\":{\"buildScripts\")"), std::string::npos) << rust;
}

TEST(ErrorForm, KeysInByteOrder) {
  struct Case {
    sandbox::ApiError error;
    std::string text;
  };
  // The web_feature_error row joins QUARN_WEB_HOST into its literal at compile time, so the
  // expected message follows the configured host. The check after the loop ties web_host() to the
  // same macro.
  const Case cases[] = {
      {sandbox::ApiError::invalid_request("invalid execution id"),
       R"({"code":"invalid_request","message":"invalid execution id","status":400})"},
      {sandbox::ApiError::unauthorized("accounts are a web feature"),
       R"({"code":"unauthorized","message":"accounts are a web feature","status":401})"},
      {sandbox::web_feature_error("projects"),
       R"({"code":"not_found","message":"projects is a web feature; open )" QUARN_WEB_HOST R"( for it","status":404})"},
      {sandbox::ApiError::conflict("runs on this computer cannot be cancelled; they stop at the time limit"),
       R"({"code":"conflict","message":"runs on this computer cannot be cancelled; they stop at the time limit","status":409})"},
      {sandbox::ApiError::invalid_request("invalid request: invalid type: string \"x\", expected a string"),
       R"({"code":"invalid_request","message":"invalid request: invalid type: string \"x\", expected a string","status":400})"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_compact_text(api_error_json(c.error)), c.text);
  EXPECT_EQ(sandbox::web_host(), QUARN_WEB_HOST);
}

TEST(RepositoryLinkForm, NotConfiguredNotConnected) {
  EXPECT_EQ(to_compact_text(repository_link_status_json()), R"({"configured":false,"connected":false,"login":null})");
}

}  // namespace
}  // namespace quarn::desktop
