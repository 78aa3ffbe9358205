/*
 * Exercises the desktop API on two levels. ApiTest awaits `api` on a private io_context and checks
 * routes, records and real Python runs; DispatchTest sends whole invoke calls through
 * dispatch_invoke and collects their answers through futures. Both share one Desktop per test,
 * whose stored executions show whether a call really ran something. The job folders live in a
 * temporary folder that goes away with the test. The tests that complete a run need a working
 * Python and wait for real processes.
 */
#include "quarn/desktop/api.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/detached.hpp>

#include "quarn/desktop/forms.hpp"
#include "quarn/sandbox/catalogue.hpp"

namespace {

using namespace quarn::desktop;
using nlohmann::json;
using quarn::sandbox::ApiError;
using quarn::sandbox::Execution;
using quarn::sandbox::ExecutionStatus;
using quarn::sandbox::Uuid;
using quarn::sandbox::Verdict;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds the expected refusal. The subject is the first path segment as the caller wrote it, which
// may be empty or carry blanks.
std::string web_feature(std::string_view subject) {
  return std::string(subject) + " is a web feature; open " + QUARN_WEB_HOST + " for it";
}

// A fresh folder under the system temporary folder; the job root inside it does not exist yet.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "api-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer;
    // the changed text is then the path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class ApiTest : public ::testing::Test {
 protected:
  // Declared before `state`, which is built from its path; members are destroyed in reverse, so
  // the folder is removed after the fixture has dropped its reference to the state.
  TempFolder temp;
  std::shared_ptr<Desktop> state = std::make_shared<Desktop>(temp.path() / "jobs");

  // Runs one API call to its end on the calling thread. The coroutine borrows this function's
  // locals by reference, which works because run() returns only when no work is left.
  ApiResult call(std::string method, std::string path, json body = nullptr) {
    asio::io_context io;
    std::optional<ApiResult> answer;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          answer.emplace(co_await api(state, std::move(method), std::move(path), std::move(body)));
        },
        asio::detached);
    io.run();
    // Still empty when the coroutine ended without storing a result, for example after an
    // exception.
    if (!answer) throw std::runtime_error("api ended without an answer");
    return std::move(*answer);
  }

  // Makes a finished record without running anything. The id is new each time while the other
  // fields are fixed, so two records differ by id and output only.
  static Execution record(std::string stdout_text) {
    Execution e;
    e.id = Uuid::new_v7();
    e.language = "python";
    e.status = ExecutionStatus::Completed;
    e.verdict = Verdict::Completed;
    e.stdout = std::move(stdout_text);
    e.stderr = "";
    e.exit_code = 0;
    e.duration_ms = 12;
    e.queued_at = "2026-03-01T09:05:07.120+00:00";
    e.started_at = e.queued_at;
    e.finished_at = "2026-03-01T09:05:08+00:00";
    return e;
  }
};

// The ASSERT leaves this helper alone, not the calling test, and keeps error() from being read on
// a success.
void expect_error(const ApiResult& got, std::uint16_t status, std::string_view code, const std::string& message) {
  ASSERT_FALSE(got.ok()) << "answered " << got.value().dump();
  EXPECT_EQ(got.error().status, status);
  EXPECT_EQ(got.error().code, code);
  EXPECT_EQ(got.error().message, message);
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, hence the unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string without_hyphens(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

// The query has to go before the outer slashes are trimmed: in "/languages/?x=1/y" the slash
// before the "?" becomes an outer one only after the cut. The result has at least one segment, so
// an empty path gives one empty text and not an empty list.
TEST(SplitPath, CutsQueryAndOuterSlashesAndKeepsInnerEmptySegments) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view path;
    V expected;
  };
  const Case cases[] = {
      {"", {""}},
      {"/", {""}},
      {"//", {""}},
      {"?x=1", {""}},
      {"/?a/b", {""}},
      {"/languages", {"languages"}},
      {"languages", {"languages"}},
      {"/languages?x=1", {"languages"}},
      {"/languages/?x=1/y", {"languages"}},
      {"//executions//?page=2", {"executions"}},
      {"/executions/abc", {"executions", "abc"}},
      {"/executions//cancel", {"executions", "", "cancel"}},
      {"/a///b", {"a", "", "", "b"}},
      {"/a/b/c/", {"a", "b", "c"}},
      {"/ a /b", {" a ", "b"}},           // blanks are kept
      {"/Languages", {"Languages"}},      // no case folding
      {"/a%2Fb", {"a%2Fb"}},              // no percent-decoding
      {"/a#b/c", {"a#b", "c"}},           // only "?" starts a query
      {"/a?b?c", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(split_path(c.path), c.expected);
  }
}

// Walks the routes that need no run. What matches no route is answered as a web feature named
// after the first segment alone, so "/teams//members" reports "teams".
TEST_F(ApiTest, RouteTableAnswersAndErrors) {
  const json github = json::parse(R"({"configured":false,"connected":false,"login":null})");
  const ApiError unauthorized = ApiError::unauthorized("accounts are a web feature");
  const ApiError cannot_cancel =
      ApiError::conflict("runs on this computer cannot be cancelled; they stop at the time limit");
  const std::string some_id = Uuid::new_v7().hyphenated();
  struct Case {
    std::string method;
    std::string path;
    json body;
    // The type held here tells which outcome is expected: JSON for a success, ApiError for a
    // refusal.
    std::variant<json, ApiError> expected;
  };
  // Some rows pin down precedence. Cancelling is refused before the id is looked at, so an empty
  // or malformed id gives the same conflict. A lookup checks the form of the id first: 31 digits
  // are an invalid request, while a well-formed unknown id is not found. Methods and segments are
  // compared exactly, so "get", "GET " and "Cancel" match no route.
  const Case cases[] = {
      {"GET", "/github", nullptr, github},
      {"GET", "github", json{{"ignored", true}}, github},  // the body is read only by POST executions
      {"GET", "/github/", nullptr, github},
      {"GET", "/github?x=1", nullptr, github},
      {"DELETE", "/github", nullptr, ApiError::not_found(web_feature("github"))},
      {"POST", "/github", nullptr, ApiError::not_found(web_feature("github"))},
      {"GET", "/github/status", nullptr, ApiError::not_found(web_feature("github"))},
      {"POST", "/github/import", json::object(), ApiError::not_found(web_feature("github"))},
      {"GET", "/me", nullptr, unauthorized},
      {"GET", "/me", json{{"x", 1}}, unauthorized},
      {"POST", "/me", nullptr, ApiError::not_found(web_feature("me"))},
      {"GET", "/me/teams", nullptr, ApiError::not_found(web_feature("me"))},
      {"GET", "", nullptr, ApiError::not_found(web_feature(""))},
      {"GET", "/", nullptr, ApiError::not_found(web_feature(""))},
      {"GET", "//", nullptr, ApiError::not_found(web_feature(""))},
      {"GET", "?x=1", nullptr, ApiError::not_found(web_feature(""))},
      {"POST", "", nullptr, ApiError::not_found(web_feature(""))},
      {"GET", "/executions", nullptr, ApiError::not_found(web_feature("executions"))},
      {"GET", "/executions/a/b", nullptr, ApiError::not_found(web_feature("executions"))},
      {"POST", "/executions/" + some_id, json::object(), ApiError::not_found(web_feature("executions"))},
      {"DELETE", "/executions/" + some_id, nullptr, ApiError::not_found(web_feature("executions"))},
      {"GET", "/executions/" + some_id + "/cancel", nullptr, ApiError::not_found(web_feature("executions"))},
      {"POST", "/executions//cancel", nullptr, cannot_cancel},
      {"POST", "/executions/not-an-id/cancel", nullptr, cannot_cancel},
      {"POST", "/executions/" + some_id + "/cancel", nullptr, cannot_cancel},
      {"POST", "/executions/x/cancel/", nullptr, cannot_cancel},
      {"POST", "/executions/x/Cancel", nullptr, ApiError::not_found(web_feature("executions"))},
      {"POST", "/executions/x/y/cancel", nullptr, ApiError::not_found(web_feature("executions"))},
      {"get", "/languages", nullptr, ApiError::not_found(web_feature("languages"))},
      {"Get", "/github", nullptr, ApiError::not_found(web_feature("github"))},
      {"GET ", "/github", nullptr, ApiError::not_found(web_feature("github"))},
      {"GET", "/Languages", nullptr, ApiError::not_found(web_feature("Languages"))},
      {"GET", "/languages/python", nullptr, ApiError::not_found(web_feature("languages"))},
      {"POST", "/languages", nullptr, ApiError::not_found(web_feature("languages"))},
      {"GET", "/ languages", nullptr, ApiError::not_found(web_feature(" languages"))},
      {"GET", "/languages%3Fx=1", nullptr, ApiError::not_found(web_feature("languages%3Fx=1"))},
      {"GET", "/projects/mine", nullptr, ApiError::not_found(web_feature("projects"))},
      {"POST", "/projects", json::object(), ApiError::not_found(web_feature("projects"))},
      {"GET", "/teams//members", nullptr, ApiError::not_found(web_feature("teams"))},
      {"GET", "/executions/not-an-id", nullptr, ApiError::invalid_request("invalid execution id")},
      {"GET", "/executions/" + some_id + " ", nullptr, ApiError::invalid_request("invalid execution id")},
      {"GET", "/executions/" + without_hyphens(some_id).substr(1), nullptr,
       ApiError::invalid_request("invalid execution id")},
      {"GET", "/executions/" + some_id, nullptr, ApiError::not_found("execution not found")},
      {"GET", "/executions/" + some_id + "?x=1", nullptr, ApiError::not_found("execution not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.dump());
    const ApiResult got = call(c.method, c.path, c.body);
    if (const json* answer = std::get_if<json>(&c.expected)) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      // Compared as compact text, so a difference in number type or key order would show as well.
      EXPECT_EQ(to_compact_text(got.value()), to_compact_text(*answer));
    } else {
      const ApiError& e = std::get<ApiError>(c.expected);
      expect_error(got, e.status, e.code, e.message);
    }
  }
  // None of the calls above may leave a record behind, the POST ones included.
  EXPECT_EQ(state->execution_count(), 0u);
}

// Each spelling of the path gives the whole catalogue in the order of LANGUAGES, and the body is
// ignored.
TEST_F(ApiTest, LanguagesAnswerTheCatalogueInOrder) {
  for (const std::string path : {"/languages", "languages", "/languages/", "/languages?x=1"}) {
    SCOPED_TRACE(path);
    const ApiResult got = call("GET", path, json{{"ignored", 1}});
    ASSERT_TRUE(got.ok());
    const json& list = got.value();
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), quarn::sandbox::LANGUAGES.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i]["id"], std::string(quarn::sandbox::LANGUAGES[i].id)) << i;
    }
    // The first entry is checked in full as a sample. The memory limit is in bytes, 256 * 1024 *
    // 1024 = 268435456, and lsp_options is a text holding JSON, not an object.
    const json& first = list[0];
    EXPECT_EQ(first["id"], "python");
    EXPECT_EQ(first["name"], "Python");
    EXPECT_EQ(first["entry_file"], "main.py");
    EXPECT_EQ(first["run_time_limit_secs"], 10);
    EXPECT_EQ(first["run_memory_bytes"], 268435456);
    EXPECT_EQ(first["lsp"], "pyright");
    EXPECT_EQ(first["lsp_options"], "{}");
  }
}

// The wanted record lies between two others, so an answer that simply took the newest or the
// oldest one would fail.
TEST_F(ApiTest, ExecutionLookupAcceptsEveryTextFormOfTheId) {
  const Execution older = record("older");
  const Execution wanted = record("wanted");
  const Execution newer = record("newer");
  state->push_execution(older);
  state->push_execution(wanted);
  state->push_execution(newer);

  const std::string h = wanted.id.hyphenated();
  const std::string expected = to_compact_text(serialize_execution(wanted));
  // Hyphenated, plain and braced forms and the urn form are taken, in either letter case, and the
  // urn prefix may be mixed.
  const std::string found_forms[] = {
      h,
      upper(h),
      without_hyphens(h),
      upper(without_hyphens(h)),
      "{" + h + "}",
      "{" + upper(h) + "}",
      "urn:uuid:" + h,
      "URN:UUID:" + upper(h),
      "Urn:Uuid:" + h,
      h + "?page=2",  // the query is no part of the segment
      h + "/",
  };
  for (const auto& form : found_forms) {
    SCOPED_TRACE(form);
    const ApiResult got = call("GET", "/executions/" + form);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(to_compact_text(got.value()), expected);
  }

  // Near misses of those forms: blanks, 31 or 33 digits, a single brace, and a urn prefix before
  // anything but the hyphenated form. The hyphenated text has 36 characters, so keeping 35 and
  // adding "g" gives the right length with a digit that is not hexadecimal.
  const std::string refused_forms[] = {
      h + " ",
      " " + h,
      without_hyphens(h).substr(0, 31),
      without_hyphens(h) + "0",
      "{" + h,
      h + "}",
      "urn:uuid:" + without_hyphens(h),
      "urn:uuid:{" + h + "}",
      "uuid:" + h,
      h.substr(0, 35) + "g",
      "",
  };
  for (const auto& form : refused_forms) {
    SCOPED_TRACE(form);
    // An empty id segment is a different route: "executions" alone.
    if (form.empty()) {
      // The trailing slash is trimmed, which leaves one segment and no id to complain about.
      expect_error(call("GET", "/executions/" + form), 404, "not_found", web_feature("executions"));
    } else {
      expect_error(call("GET", "/executions/" + form), 400, "invalid_request", "invalid execution id");
    }
  }
}

// The store holds MAX_EXECUTIONS records, so that many later pushes move the first one out. The
// successful lookup before them does not extend its stay: age counts, not use.
TEST_F(ApiTest, RecordsPushedOutOfTheStoreAreNotFound) {
  const Execution first = record("first");
  state->push_execution(first);
  ASSERT_TRUE(call("GET", "/executions/" + first.id.hyphenated()).ok());

  std::vector<Execution> later;
  for (std::size_t i = 0; i < MAX_EXECUTIONS; ++i) {
    later.push_back(record("run " + std::to_string(i)));
    state->push_execution(later.back());
  }
  expect_error(call("GET", "/executions/" + first.id.hyphenated()), 404, "not_found", "execution not found");
  // The front is now the oldest record still held, right at the limit, and the back is the newest.
  // The pointers are taken after the vector has stopped growing, which would otherwise invalidate
  // them.
  for (const Execution* kept : {&later.front(), &later.back()}) {
    const ApiResult got = call("GET", "/executions/" + kept->id.hyphenated());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value()["stdout"], *kept->stdout);
  }
}

// Follows one run from request to stored record. The program gets "input" without a newline; print
// puts a blank between its two values and ends the line, which gives "got input\n".
TEST_F(ApiTest, PostExecutionsRunsAndTheRecordCanBeFetched) {
  const json body = {
      {"language", "python"},
      {"files", json::array({{{"name", "main.py"}, {"content", "import sys\nprint('got', sys.stdin.read())\n"}}})},
      {"stdin", "input"},
  };
  const ApiResult posted = call("POST", "/executions", body);
  ASSERT_TRUE(posted.ok()) << posted.error().message;
  const json& run = posted.value();
  EXPECT_EQ(run["status"], "completed");
  EXPECT_EQ(run["verdict"], "completed");
  EXPECT_EQ(run["stdout"], "got input\n");
  EXPECT_EQ(run["exit_code"], 0);
  EXPECT_EQ(run["language"], "python");
  ASSERT_TRUE(run["id"].is_string());
  EXPECT_EQ(state->execution_count(), 1u);

  const ApiResult fetched = call("GET", "/executions/" + run["id"].get<std::string>());
  ASSERT_TRUE(fetched.ok());
  // The answer to the POST and the stored record have to be the same text, so a page may use
  // either.
  EXPECT_EQ(to_compact_text(fetched.value()), to_compact_text(run));
}

// The four spellings reduce to the single segment "executions".
TEST_F(ApiTest, EveryFormOfTheExecutionsPathReachesTheRun) {
  // An unknown language is refused by the run itself, which proves the call got there.
  const json body = {{"language", "nope"}, {"files", json::array({{{"name", "a.py"}, {"content", ""}}})}};
  for (const std::string path : {"/executions", "/executions/", "executions", "//executions//?page=2"}) {
    SCOPED_TRACE(path);
    expect_error(call("POST", path, body), 400, "invalid_request", "unknown or disabled language `nope`");
  }
  // A run refused for its language leaves no record.
  EXPECT_EQ(state->execution_count(), 0u);
}

// null, a text and an array are all no request object. Just the prefix is compared, since the rest
// of the message gives the reader's own reason.
TEST_F(ApiTest, PostWithoutBodyIsRefusedByTheRequestReader) {
  for (const json& body : {json(nullptr), json("text"), json::array()}) {
    SCOPED_TRACE(body.dump());
    const ApiResult got = call("POST", "/executions", body);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().status, 400);
    EXPECT_EQ(got.error().code, "invalid_request");
    EXPECT_TRUE(got.error().message.starts_with("invalid request: ")) << got.error().message;
  }
  EXPECT_EQ(state->execution_count(), 0u);
}

// ---- the dispatcher ----

struct Answer {
  // True for a resolved call, false for a rejected one; `value` then holds the result or the
  // error.
  bool ok;
  json value;
};

// Keeps both halves of a dispatched call: the future for an answer that may come later, and the
// call itself, for checking that a refused one was left intact.
struct Dispatched {
  bool taken;
  std::future<Answer> answer;
  shell::InvokeCall leftover;  // what dispatch_invoke left in the call
};

// Sends a call the way the shell does, with a responder that fulfils a promise. The lambda shares
// ownership of that promise, so an answer may arrive long after this function has returned.
Dispatched dispatch(const shell::StateRegistry* states, std::string command, json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();
  shell::InvokeCall call{std::move(command), std::move(args),
                         shell::Responder([promise](bool ok, json value) {
                           // A promise takes one value, so a second answer to the same call would
                           // throw here.
                           promise->set_value({ok, std::move(value)});
                         }),
                         states};
  const bool taken = dispatch_invoke(call);
  return {taken, std::move(future), std::move(call)};
}

// Throws after the limit, so a lost answer fails the test and does not hang it. The future is used
// up by get() and cannot be waited for twice.
Answer wait(std::future<Answer>& f, std::chrono::seconds limit = 10s) {
  if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("no answer in time");
  return f.get();
}

class DispatchTest : public ApiTest {
 protected:
  shell::StateRegistry states;
  // Registers the fixture's own Desktop, which lets a test count records in `state` after calls
  // that went through the dispatcher.
  void SetUp() override { states.manage(state); }
};

// The name has to match exactly. For a refused name, dispatch_invoke returns false and leaves the
// command and the unanswered responder in the call.
TEST_F(DispatchTest, TakesOnlyTheApiCommand) {
  for (const std::string name : {"Api", "API", "apis", "ap", "", " api", "plugin:api"}) {
    SCOPED_TRACE(name);
    auto d = dispatch(&states, name, {{"method", "GET"}, {"path", "/github"}});
    EXPECT_FALSE(d.taken);
    EXPECT_FALSE(d.leftover.responder.answered());  // the shell still holds the call and rejects it itself
    EXPECT_EQ(d.leftover.command, name);
  }
  auto d = dispatch(&states, "api", {{"method", "GET"}, {"path", "/github"}});
  EXPECT_TRUE(d.taken);
  const Answer a = wait(d.answer);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(to_compact_text(a.value), R"({"configured":false,"connected":false,"login":null})");
}

// Fixes the order of the checks: the state first, then the method, then the path. With no state
// and no arguments the state is reported; with neither method nor path, the method is.
TEST_F(DispatchTest, AnswersWithTheValueOrTheErrorObjectOrTheShellsText) {
  const shell::StateRegistry empty;
  const std::string bad_method = shell::invalid_argument_message("api", "method", "a string");
  const std::string bad_path = shell::invalid_argument_message("api", "path", "a string");
  const std::string no_state = shell::state_missing_message("api", "state");
  struct Case {
    const char* name;
    const shell::StateRegistry* registry;
    // Arguments that are not an object count as having no method, which the array row shows.
    json args;
    bool ok;
    // API errors arrive as objects with code, message and status; the shell's own refusals are
    // plain JSON texts, hence the quotes that dump() puts around them.
    std::string text;  // compact text of the answer
  };
  const Case cases[] = {
      {"resolved", &states, {{"method", "GET"}, {"path", "/github"}, {"body", nullptr}}, true,
       R"({"configured":false,"connected":false,"login":null})"},
      {"api error as object", &states, {{"method", "GET"}, {"path", "/me"}}, false,
       R"({"code":"unauthorized","message":"accounts are a web feature","status":401})"},
      {"web feature", &states, {{"method", "GET"}, {"path", "/projects/mine"}}, false,
       json{{"code", "not_found"}, {"message", web_feature("projects")}, {"status", 404}}.dump()},
      {"bad id", &states, {{"method", "GET"}, {"path", "/executions/x"}}, false,
       R"({"code":"invalid_request","message":"invalid execution id","status":400})"},
      {"no method", &states, {{"path", "/github"}}, false, json(bad_method).dump()},
      {"method not a text", &states, {{"method", 1}, {"path", "/github"}}, false, json(bad_method).dump()},
      {"method null", &states, {{"method", nullptr}, {"path", "/github"}}, false, json(bad_method).dump()},
      {"no method nor path", &states, json::object(), false, json(bad_method).dump()},
      {"no path", &states, {{"method", "GET"}}, false, json(bad_path).dump()},
      {"path not a text", &states, {{"method", "GET"}, {"path", json::array({"github"})}}, false,
       json(bad_path).dump()},
      {"args not an object", &states, json::array({"GET", "/github"}), false, json(bad_method).dump()},
      {"state not registered", &empty, {{"method", "GET"}, {"path", "/github"}}, false, json(no_state).dump()},
      {"no registry", nullptr, {{"method", "GET"}, {"path", "/github"}}, false, json(no_state).dump()},
      {"state checked before arguments", &empty, json::object(), false, json(no_state).dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = dispatch(c.registry, "api", c.args);
    // Failing calls are taken as well: once the name matches, the dispatcher answers them itself.
    ASSERT_TRUE(d.taken);
    const Answer a = wait(d.answer);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(to_compact_text(a.value), c.text);
  }
}

// A missing body is no argument error, unlike a missing method or path. It is refused later, by
// the same request reader that refuses an explicit null.
TEST_F(DispatchTest, PostWithoutBodyArgumentReachesTheRunAsNull) {
  auto d = dispatch(&states, "api", {{"method", "POST"}, {"path", "/executions"}});
  const Answer a = wait(d.answer);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value["code"], "invalid_request");
  EXPECT_EQ(a.value["status"], 400);
  EXPECT_TRUE(a.value["message"].get<std::string>().starts_with("invalid request: ")) << a.value.dump();
}

// A python program that waits (up to 10 s) for `flag` to exist, then says whether it met it.
json waiting_run(const fs::path& flag, std::string_view create_when_done = {}) {
  // dump() quotes and escapes the path, so it can stand in the Python source as a string literal.
  // 200 rounds of 0.05 s make the 10 s; Python's for-else prints "alone" only if the loop was
  // never broken off.
  std::string code = "import os, time\nfor _ in range(200):\n    if os.path.exists(" + json(flag.string()).dump() +
                     "):\n        print('met')\n        break\n    time.sleep(0.05)\nelse:\n    print('alone')\n";
  return {{"method", "POST"},
          {"path", "/executions"},
          {"body", {{"language", "python"}, {"files", json::array({{{"name", "main.py"}, {"content", code}}})}}}};
}

// The counterpart of waiting_run: creates the flag file and ends at once.
json touching_run(const fs::path& flag) {
  std::string code = "open(" + json(flag.string()).dump() + ", 'w').close()\nprint('touched')\n";
  return {{"method", "POST"},
          {"path", "/executions"},
          {"body", {{"language", "python"}, {"files", json::array({{{"name", "main.py"}, {"content", code}}})}}}};
}

// The run cannot meet its flag before the language list has been answered, because the file is
// created after that. A dispatcher that handled one call at a time would keep the list waiting
// behind the run.
TEST_F(DispatchTest, OtherCallsAnswerWhileARunIsGoing) {
  const fs::path flag = temp.path() / "go";
  auto running = dispatch(&states, "api", waiting_run(flag));
  ASSERT_TRUE(running.taken);

  auto list = dispatch(&states, "api", {{"method", "GET"}, {"path", "/languages"}});
  const Answer languages = wait(list.answer);
  EXPECT_TRUE(languages.ok);
  EXPECT_EQ(languages.value.size(), quarn::sandbox::LANGUAGES.size());
  // The run is still waiting for the flag, so its call has not been answered.
  EXPECT_EQ(running.answer.wait_for(0s), std::future_status::timeout);

  // The temporary stream creates the file and closes it at the end of this statement.
  std::ofstream(flag).put('x');
  // 20 s, since the default limit of 10 s is no longer than the program's own wait.
  const Answer done = wait(running.answer, 20s);
  ASSERT_TRUE(done.ok) << done.value.dump();
  EXPECT_EQ(done.value["stdout"], "met\n");
}

// The first run can print "met" only while the second one works beside it. Run one after the
// other, the first would give up after its 10 s and print "alone".
TEST_F(DispatchTest, TwoRunsGoAtTheSameTime) {
  const fs::path flag = temp.path() / "from-the-other-run";
  auto waiting = dispatch(&states, "api", waiting_run(flag));
  auto touching = dispatch(&states, "api", touching_run(flag));
  // The answers may come in either order; each has its own future, so waiting for this one first
  // loses nothing.
  const Answer t = wait(touching.answer, 20s);
  const Answer w = wait(waiting.answer, 20s);
  ASSERT_TRUE(t.ok && w.ok) << t.value.dump() << w.value.dump();
  EXPECT_EQ(t.value["stdout"], "touched\n");
  EXPECT_EQ(w.value["stdout"], "met\n");  // a queued second run would have found no flag
  // Both runs store their record, though they finish close together on the shared state.
  EXPECT_EQ(state->execution_count(), 2u);
}

}  // namespace
