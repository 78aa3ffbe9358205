/*
 * Pins how the JSON body of an execution request is read, validated and, when refused, worded as
 * an error. Most tests go through outcome, which passes the body to the reader and the resulting
 * request to the validator, then folds the result into one string, so that a row fixes status,
 * code and message together. Small builders make the bodies and the expected texts, and run_cases
 * compares them row by row. Many bodies hold several faults at once, so the tables also fix which
 * check speaks first. The other tests call the reader, the validator, the file name rule and the
 * error constructors directly.
 */
#include "quarn/sandbox/request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quarn/sandbox/api_error.hpp"

namespace quarn::sandbox {
namespace {

using nlohmann::json;

// The whole path a body takes before a run: reading, then validation, as the pipeline maps them.
// "ok:<language id>" when accepted, else "<status> <code>: <message>".
std::string outcome(const json& body) {
  auto request = read_execution_request(body);
  if (!request) {
    // Reader errors bring their own status and code, which is how the 404 for a saved project
    // differs from the 400 for a malformed body.
    const ApiError& e = request.error();
    return std::to_string(e.status) + " " + std::string(e.code) + ": " + e.message;
  }
  // Reached only when the reader accepted the body, so a body with a wrong type and an unknown
  // language reports the wrong type.
  auto language = validate_request(request.value());
  // A validation error is a variant without status or code, so both are supplied here.
  if (!language) return "400 invalid_request: " + validation_error_message(language.error());
  return "ok:" + std::string(language.value().id);
}

// nlohmann takes a braced list for an object when each element is a pair that starts with a
// string, and for an array otherwise. Here both elements are such pairs, so the result is an
// object with the keys name and content.
json file(std::string name, std::string content = "") { return {{"name", std::move(name)}, {"content", std::move(content)}}; }

json body(std::string language, json files, std::optional<std::string> stdin_text = std::nullopt) {
  json b = {{"language", std::move(language)}, {"files", std::move(files)}};
  // Without a text the key is left out altogether, so those bodies also exercise the default. An
  // empty string would still write the key.
  if (stdin_text) b["stdin"] = *stdin_text;
  return b;
}

// Faults found by the reader carry the extra words `invalid request: `, those found by validation
// do not. Choosing between this helper and refused therefore also states which stage has to turn
// the body down.
std::string invalid(std::string_view reader_message) { return "400 invalid_request: invalid request: " + std::string(reader_message); }
std::string refused(std::string_view message) { return "400 invalid_request: " + std::string(message); }
// The host is taken from web_host() and not written out, so these rows hold for whatever host it
// returns.
std::string saved_project() {
  return "404 not_found: running a saved project is a web feature; open " + std::string(web_host()) + " for it";
}

// The count must be at least 1, as the first file is added in any case. files_of(3) gives main.py,
// f1.py and f2.py: the names are distinct and Python's default entry is among them, so a refusal
// comes from the fault a row adds and not from the list itself.
json files_of(std::size_t count, std::string_view first_name = "main.py") {
  json files = json::array({file(std::string(first_name))});
  for (std::size_t i = 1; i < count; ++i) files.push_back(file("f" + std::to_string(i) + ".py"));
  return files;
}

struct Case {
  std::string label;
  json body;
  // Compared with the whole string from outcome, so a change in wording fails a row just as a
  // change of status does.
  std::string expected;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + ": " + c.body.dump().substr(0, 200));
    EXPECT_EQ(outcome(c.body), c.expected);
  }
}

TEST(ReadRequest, SavedProjectIsRefusedBeforeAnythingElse) {
  // What counts is that the key has a value, not whether that value is true: 5, false, 0, an empty
  // string and an empty object all give the 404, even beside a language or files of the wrong
  // type. A null project counts as absent, and an array body has no keys to look at, so both go on
  // to normal reading.
  run_cases({
      {"number", {{"project", 5}, {"language", "python"}}, saved_project()},
      {"false", {{"project", false}, {"language", 7}}, saved_project()},
      {"zero", {{"project", 0}}, saved_project()},
      {"empty string", {{"project", ""}}, saved_project()},
      {"empty object", {{"project", json::object()}, {"files", 3}}, saved_project()},
      {"null is skipped", {{"project", nullptr}, {"language", "python"}, {"files", {file("main.py")}}}, "ok:python"},
      {"other type of body is read normally", json::array({"python", json::array({file("main.py")}), "", nullptr}),
       "ok:python"},
  });
}

TEST(ReadRequest, ReaderMessages) {
  // The order in which a row writes its keys does not matter, because nlohmann's default object
  // keeps them sorted. With all four keys faulty, entry is reported, then files, then language,
  // then stdin, as each earlier one is left out. A missing field is reported only if the keys
  // present are sound, and language goes before files. Null is a wrong type for stdin, although a
  // null entry is accepted.
  run_cases({
      {"no body", nullptr, invalid("invalid type: null, expected struct ExecutionRequest")},
      {"boolean", true, invalid("invalid type: boolean `true`, expected struct ExecutionRequest")},
      {"integer", 7, invalid("invalid type: integer `7`, expected struct ExecutionRequest")},
      {"negative", -3, invalid("invalid type: integer `-3`, expected struct ExecutionRequest")},
      {"fraction", 1.5, invalid("invalid type: floating point `1.5`, expected struct ExecutionRequest")},
      {"string with escapes", "say \"hi\"\\\n",
       invalid(R"(invalid type: string "say \"hi\"\\\n", expected struct ExecutionRequest)")},
      {"string with a no-break space", "a\u00a0b", invalid(R"(invalid type: string "a\u{a0}b", expected struct ExecutionRequest)")},
      {"empty object", json::object(), invalid("missing field `language`")},
      {"no files", {{"language", "python"}}, invalid("missing field `files`")},
      {"language missing, files present", {{"files", json::array()}}, invalid("missing field `language`")},
      {"language of the wrong type", {{"language", 7}, {"files", json::array()}},
       invalid("invalid type: integer `7`, expected a string")},
      {"files as an object", {{"language", "python"}, {"files", json::object()}},
       invalid("invalid type: map, expected a sequence")},
      {"files as a string", {{"language", "python"}, {"files", "main.py"}},
       invalid(R"(invalid type: string "main.py", expected a sequence)")},
      {"stdin null", {{"language", "python"}, {"files", json::array()}, {"stdin", nullptr}},
       invalid("invalid type: null, expected a string")},
      {"stdin absent reaches validation", {{"language", "python"}, {"files", json::array()}},
       refused("at least one file is required")},
      {"entry of the wrong type", {{"language", "python"}, {"files", {file("main.py")}}, {"entry", 5}},
       invalid("invalid type: integer `5`, expected a string")},
      {"smallest faulty key wins", {{"stdin", 1}, {"language", 2}, {"files", 3}, {"entry", false}},
       invalid("invalid type: boolean `false`, expected a string")},
      {"files before language", {{"stdin", 1}, {"language", 2}, {"files", 3}},
       invalid("invalid type: integer `3`, expected a sequence")},
      {"language before stdin", {{"stdin", 1}, {"language", 2}}, invalid("invalid type: integer `2`, expected a string")},
      {"a faulty key beats a missing one", {{"stdin", json::array()}}, invalid("invalid type: sequence, expected a string")},
      {"unknown keys are skipped unread", {{"language", "python"}, {"files", {file("main.py")}}, {"zzz", {1, 2}}, {"aaa", nullptr}},
       "ok:python"},
  });
}

TEST(ReadRequest, FileElements) {
  // json::array is spelled out to keep the list a list. With the element ["main.py", "print(1)"],
  // a plain braced list would hold one pair that starts with a string and would turn into an
  // object with the key main.py.
  auto with = [](json element) { return body("python", json::array({std::move(element)})); };
  // A file may be an object or a pair of name and content. In an object, faulty values are
  // reported in key order, content before name, but if both are missing, name is reported. A pair
  // that is too short and one that is too long have different messages. One bad element refuses
  // the whole request, even when the files before it were sound.
  run_cases({
      {"number", with(5), invalid("invalid type: integer `5`, expected struct SourceFile")},
      {"string", with("main.py"), invalid(R"(invalid type: string "main.py", expected struct SourceFile)")},
      {"null", with(nullptr), invalid("invalid type: null, expected struct SourceFile")},
      {"no content", with({{"name", "main.py"}}), invalid("missing field `content`")},
      {"no name", with({{"content", "x"}}), invalid("missing field `name`")},
      {"neither: name is reported", with(json::object()), invalid("missing field `name`")},
      {"content is read before name", with({{"content", 5}, {"name", 6}}),
       invalid("invalid type: integer `5`, expected a string")},
      {"name of the wrong type", with({{"content", "x"}, {"name", nullptr}}),
       invalid("invalid type: null, expected a string")},
      {"extra keys skipped", with({{"name", "main.py"}, {"content", ""}, {"mode", 7}}), "ok:python"},
      {"pair", with({"main.py", "print(1)"}), "ok:python"},
      {"empty pair", with(json::array()), invalid("invalid length 0, expected struct SourceFile with 2 elements")},
      {"one element", with({"main.py"}), invalid("invalid length 1, expected struct SourceFile with 2 elements")},
      {"three elements", with({"main.py", "x", "y"}), invalid("invalid length 3, expected fewer elements in array")},
      {"pair with a number", with({"main.py", 5}), invalid("invalid type: integer `5`, expected a string")},
      {"later element fails after earlier ones read",
       body("python", json::array({file("main.py"), 3.25})),
       invalid("invalid type: floating point `3.25`, expected struct SourceFile")},
  });
}

TEST(ReadRequest, ArrayForm) {
  // One file in pair form inside a list of files. Both levels need json::array for the same reason
  // as in the helper of the previous test.
  const json pair = json::array({json::array({"main.py", "print(1)"})});
  // Position stands for the field: language, files, stdin, entry. The last two may be left off the
  // end, yet the message for a short array names 4 elements. Null is accepted in the place of
  // entry but not in that of stdin. Elements are read from left to right before the length is
  // judged: in the row with 9 as stdin and five elements, the 9 is reported and not the length.
  run_cases({
      {"empty", json::array(), invalid("invalid length 0, expected struct ExecutionRequest with 4 elements")},
      {"one", json::array({"python"}), invalid("invalid length 1, expected struct ExecutionRequest with 4 elements")},
      {"two", json::array({"python", pair}), "ok:python"},
      {"three", json::array({"python", pair, "input"}), "ok:python"},
      {"four with null entry", json::array({"python", pair, "input", nullptr}), "ok:python"},
      {"four with entry", json::array({"python", pair, "", "other.py"}),
       refused("entry file `other.py` is missing; this language runs that file")},
      {"five", json::array({"python", pair, "", nullptr, 1}), invalid("invalid length 5, expected fewer elements in array")},
      {"element of a too long array is read first", json::array({"python", pair, 9, nullptr, 1}),
       invalid("invalid type: integer `9`, expected a string")},
      {"null stdin", json::array({"python", pair, nullptr}), invalid("invalid type: null, expected a string")},
      {"language not a string", json::array({7, pair}), invalid("invalid type: integer `7`, expected a string")},
      {"files not a sequence", json::array({"python", "main.py"}),
       invalid(R"(invalid type: string "main.py", expected a sequence)")},
  });
}

TEST(ReadRequest, FieldsAndDefaults) {
  // Compares the request itself, since outcome shows no more than the language id and would hide a
  // lost default or files in the wrong order.
  struct Expect {
    std::string label;
    json body;
    ExecutionRequest request;
  };
  using namespace std::string_literals;
  // The expected requests list language, files, stdin text and entry. An absent stdin becomes an
  // empty string, and an absent or null entry becomes nullopt, which later stands for the
  // language's default file. An empty entry has to stay distinct from that: validation looks for a
  // file of that name and refuses the request when there is none.
  const Expect cases[] = {
      {"array form defaults", json::array({"python", json::array({json::array({"main.py", "print(1)"})})}),
       {"python", {{"main.py", "print(1)"}}, "", std::nullopt}},
      {"object form defaults", {{"language", "python"}, {"files", json::array({json::array({"main.py", "print(1)"})})}},
       {"python", {{"main.py", "print(1)"}}, "", std::nullopt}},
      {"null entry is no entry", {{"language", "c"}, {"files", {file("a.c", "x")}}, {"entry", nullptr}, {"stdin", "in"}},
       {"c", {{"a.c", "x"}}, "in", std::nullopt}},
      {"empty entry is kept", {{"language", "c"}, {"files", json::array()}, {"entry", ""}}, {"c", {}, "", ""s}},
      {"files in request order",
       {{"language", "c"}, {"files", {file("z.c", "1"), file("a.c", "2"), file("m.c", "3")}}},
       {"c", {{"z.c", "1"}, {"a.c", "2"}, {"m.c", "3"}}, "", std::nullopt}},
      // An escaped NUL is a byte of the text, not its end.
      {"NUL bytes survive", json::parse(R"({"language":"c","files":[["a.c","x\u0000y"]],"stdin":"\u0000"})"),
       {"c", {{"a.c", "x\0y"s}}, "\0"s, std::nullopt}},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = read_execution_request(c.body);
    // Stops the test on failure, because the comparison below needs a value. The streamed message
    // is evaluated only on failure, when there is an error to read.
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read.value(), c.request);
  }
}

TEST(DeserializeFiles, EmptyListAndMessagesWithoutPrefix) {
  // An empty list is sound at this level. It is validation that refuses it, with `at least one
  // file is required`.
  auto empty = deserialize_files(json::array());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().empty());
  // The error is the bare text here. The same fault met through read_execution_request reads
  // `invalid request: ` in front of it.
  auto wrong = deserialize_files(json::object());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type: map, expected a sequence");
}

TEST(ValidateRequest, ChecksInOrder) {
  json seventeen_with_bad_name = files_of(17);
  // Index 3 is f3.py, well inside the first sixteen files, so a check of names before the count
  // would find it.
  seventeen_with_bad_name[3]["name"] = "bad name";
  // The first file breaks the content rule and the second the name rule. The NUL is expected to
  // win, which rules out a pass over all names before the contents are looked at. The length 3 is
  // given because a constructor that takes just the literal would stop at the NUL.
  json bad_then_nul = json::array({file("main.py", std::string("a\0b", 3)), file("bad name")});

  // Two halves must add up to the limit exactly, which needs an even limit: 262144 gives 131072
  // bytes in each file.
  const std::string big_half(MAX_SOURCE_BYTES / 2, 'x');
  json exact_total = json::array({file("main.py", big_half), file("b.py", big_half)});
  json one_over = json::array({file("main.py", big_half), file("b.py", big_half + "x")});
  // The total is already too large before the third file is reached, and still that file's fault
  // is the one expected. The same holds for the duplicate and the NUL below, so the total may be
  // judged only after each file has passed its own checks.
  json over_then_bad_name = one_over;
  over_then_bad_name.push_back(file("-x"));
  json over_then_duplicate = one_over;
  over_then_duplicate.push_back(file("b.py"));
  json over_then_nul = one_over;
  over_then_nul.push_back(file("c.py", std::string(1, '\0')));
  // Has no main.py, so Python's default entry is missing as well as the total being too large.
  json over_missing_entry = json::array({file("a.py", big_half), file("b.py", big_half + "x")});

  std::string two_byte_stdin;
  // Each letter takes two bytes, so 32768 of them fill the 65536 bytes exactly. If characters were
  // counted, the row that adds one more x would be accepted.
  for (std::size_t i = 0; i < MAX_STDIN_BYTES / 2; ++i) two_byte_stdin += "\xc3\xa9";

  const std::string bad_name_message =
      "invalid file name `a b`: use folder/name with 1-64 characters per segment from [A-Za-z0-9._-], no segment "
      "starting with a dot or dash, at most 8 levels";

  // Together the rows fix an order: language, empty list, size of stdin, NUL in stdin, then the
  // files one by one, then the total, and last the entry. The limit on the number of files also
  // comes before the checks on single files. Moving a check changes which message a request with
  // two faults gets.
  run_cases({
      {"language in another case", body("Python", files_of(1)), refused("unknown or disabled language `Python`")},
      {"unknown language beats no files", body("cobol", json::array()), refused("unknown or disabled language `cobol`")},
      {"empty language", body("", files_of(1)), refused("unknown or disabled language ``")},
      {"no files", body("python", json::array()), refused("at least one file is required")},
      {"sixteen files", body("python", files_of(16)), "ok:python"},
      {"seventeen files", body("python", files_of(17)), refused("too many files (max 16)")},
      {"seventeen beats a bad name", body("python", seventeen_with_bad_name), refused("too many files (max 16)")},
      {"no files beats big stdin", body("python", json::array(), std::string(MAX_STDIN_BYTES + 1, 'x')),
       refused("at least one file is required")},
      {"stdin at the limit", body("python", files_of(1), std::string(MAX_STDIN_BYTES, 'x')), "ok:python"},
      {"stdin one over", body("python", files_of(1), std::string(MAX_STDIN_BYTES + 1, 'x')),
       refused("stdin too large (max 65536 bytes)")},
      {"stdin counted in bytes", body("python", files_of(1), two_byte_stdin), "ok:python"},
      {"stdin of two-byte letters one over", body("python", files_of(1), two_byte_stdin + "x"),
       refused("stdin too large (max 65536 bytes)")},
      {"oversized stdin with NUL is too large", body("python", files_of(1), std::string(MAX_STDIN_BYTES + 1, '\0')),
       refused("stdin too large (max 65536 bytes)")},
      {"NUL in stdin", body("python", files_of(1), std::string("a\0", 2)), refused("source contains NUL bytes")},
      {"NUL in stdin beats a bad name", body("python", json::array({file("bad name")}), std::string(1, '\0')),
       refused("source contains NUL bytes")},
      {"NUL in content", body("python", json::array({file("main.py", std::string("print(1)\0", 9))})),
       refused("source contains NUL bytes")},
      {"files checked in request order", body("python", bad_then_nul), refused("source contains NUL bytes")},
      {"bad name quoted unchanged", body("python", json::array({file("main.py"), file("a b")})),
       refused(bad_name_message)},
      {"empty name", body("python", json::array({file("")})),
       refused("invalid file name ``: use folder/name with 1-64 characters per segment from [A-Za-z0-9._-], no "
               "segment starting with a dot or dash, at most 8 levels")},
      {"duplicate", body("python", json::array({file("main.py"), file("main.py")})),
       refused("duplicate file name `main.py`")},
      {"names differing in case", body("python", json::array({file("main.py"), file("Main.py")})), "ok:python"},
      {"duplicate in a folder", body("python", json::array({file("main.py"), file("src/a.py"), file("src/a.py")})),
       refused("duplicate file name `src/a.py`")},
      {"total at the limit", body("python", exact_total), "ok:python"},
      {"total one over", body("python", one_over), refused("source too large (max 262144 bytes in total)")},
      {"bad name beats total", body("python", over_then_bad_name),
       refused("invalid file name `-x`: use folder/name with 1-64 characters per segment from [A-Za-z0-9._-], no "
               "segment starting with a dot or dash, at most 8 levels")},
      {"duplicate beats total", body("python", over_then_duplicate), refused("duplicate file name `b.py`")},
      {"NUL beats total", body("python", over_then_nul), refused("source contains NUL bytes")},
      {"total beats missing entry", body("python", over_missing_entry),
       refused("source too large (max 262144 bytes in total)")},
  });
}

TEST(ValidateRequest, EntryAndExtension) {
  // The entry is taken as json so that a row can pass null as well as a string; body never writes
  // this key itself.
  auto with_entry = [](std::string language, json files, json entry) {
    json b = body(std::move(language), std::move(files));
    b["entry"] = std::move(entry);
    return b;
  };
  // The entry is first looked up among the files and only then tested for its extension, the part
  // after the last dot. So `../main.py` is reported as missing and not as a bad name, and a.py.txt
  // is refused because its last part is txt. Both steps respect case: main.PY fails for Python,
  // and main.java does not serve as Java's default Main.java.
  run_cases({
      {"default entry missing", body("python", json::array({file("app.py")})),
       refused("entry file `main.py` is missing; this language runs that file")},
      {"named entry", with_entry("python", json::array({file("app.py")}), "app.py"), "ok:python"},
      {"null entry is the default", with_entry("python", json::array({file("main.py")}), nullptr), "ok:python"},
      {"empty entry", with_entry("python", json::array({file("main.py")}), ""),
       refused("entry file `` is missing; this language runs that file")},
      {"entry in a folder", with_entry("python", json::array({file("src/run.py")}), "src/run.py"), "ok:python"},
      {"entry without a dot", with_entry("python", json::array({file("Makefile")}), "Makefile"),
       refused("entry file `Makefile` does not have the `.py` extension this language expects")},
      {"extension compared byte for byte", with_entry("python", json::array({file("main.PY")}), "main.PY"),
       refused("entry file `main.PY` does not have the `.py` extension this language expects")},
      {"last dot in a folder name", with_entry("python", json::array({file("pkg.old/run")}), "pkg.old/run"),
       refused("entry file `pkg.old/run` does not have the `.py` extension this language expects")},
      {"only the last dot counts", with_entry("python", json::array({file("a.py.txt")}), "a.py.txt"),
       refused("entry file `a.py.txt` does not have the `.py` extension this language expects")},
      {"entry is looked up, not checked as a name", with_entry("python", json::array({file("main.py")}), "../main.py"),
       refused("entry file `../main.py` is missing; this language runs that file")},
      {"java default entry", body("java", json::array({file("Main.java")})), "ok:java"},
      {"java lower-case file", body("java", json::array({file("main.java")})),
       refused("entry file `Main.java` is missing; this language runs that file")},
      {"shared extension by id", body("mysql", json::array({file("main.sql")})), "ok:mysql"},
      {"mongodb runs main.js", body("mongodb", json::array({file("main.js")})), "ok:mongodb"},
  });
}

TEST(ValidationError, MessagesOfEveryVariant) {
  struct Case {
    ValidationError error;
    // Place of the alternative within the variant. Adding one in the middle or swapping two fails
    // here, even if the messages stay the same.
    std::size_t index;
    std::string message;
  };
  // Names go between the backticks as they are, without escaping: x`y keeps its backtick, and a\b
  // its single backslash. WrongExtension holds the extension without a dot, and the message puts
  // the dot in front, so py reads as `.py`.
  const Case cases[] = {
      {ValidationError::UnknownLanguage{"x`y"}, 0, "unknown or disabled language `x`y`"},
      {ValidationError::NoFiles{}, 1, "at least one file is required"},
      {ValidationError::TooManyFiles{}, 2, "too many files (max 16)"},
      {ValidationError::InvalidFileName{"a\\b"}, 3,
       "invalid file name `a\\b`: use folder/name with 1-64 characters per segment from [A-Za-z0-9._-], no segment "
       "starting with a dot or dash, at most 8 levels"},
      {ValidationError::DuplicateFileName{"x.py"}, 4, "duplicate file name `x.py`"},
      {ValidationError::MissingEntry{""}, 5, "entry file `` is missing; this language runs that file"},
      {ValidationError::WrongExtension{"main.rb", "py"}, 6,
       "entry file `main.rb` does not have the `.py` extension this language expects"},
      {ValidationError::SourceTooLarge{}, 7, "source too large (max 262144 bytes in total)"},
      {ValidationError::StdinTooLarge{}, 8, "stdin too large (max 65536 bytes)"},
      {ValidationError::NulBytes{}, 9, "source contains NUL bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.index(), c.index);
    EXPECT_EQ(validation_error_message(c.error), c.message);
  }
}

TEST(ValidateRequest, ReturnsTheCatalogueRowItself) {
  const ExecutionRequest request{"rust", {{"main.rs", "fn main() {}"}}, "", std::nullopt};
  auto result = validate_request(request);
  ASSERT_TRUE(result);
  // Compares addresses, not contents: the result has to refer to the row that find_language points
  // to. A copy with equal fields would fail.
  EXPECT_EQ(&result.value(), find_language("rust"));
}

// The rules apply to each segment between slashes, not just to the whole name. An empty segment is
// refused wherever it stands, as in /main.py, src/ and a//b, and so is a leading dot or dash, as
// in a/.hidden. The ban on a leading dot also covers `..`, so an accepted name cannot climb out of
// its folder.
TEST(FileNameRule, ValidAndInvalidNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  const std::string seg64(64, 'a');
  // Each limit has a row on either side: eight segments and nine, 64 bytes in a segment and 65,
  // 128 bytes in all and 129. In the 129-byte row both segments are sound by themselves, so
  // nothing but the total length can refuse it.
  const std::vector<Case> cases = {
      {"main.py", true},
      {"src/main.py", true},
      {"Main.java", true},
      {"_x", true},
      {"a.b.c", true},
      {"a_-.9", true},
      {"a/b/c/d/e/f/g/h", true},  // eight segments
      {seg64, true},
      {seg64 + "/" + std::string(63, 'b'), true},                             // exactly 128 bytes
      {seg64 + "/" + seg64, false},                                            // 129 bytes
      {"", false},
      {"/main.py", false},
      {"src/", false},
      {"a//b", false},
      {".env", false},
      {"-x", false},
      {"a/.hidden", false},
      {"a/-x", false},
      {".", false},
      {"..", false},
      {"a/../b", false},
      {"my file.py", false},
      {"caf\xc3\xa9.py", false},
      {"a\\b", false},
      {"a:b", false},
      {std::string("a\0b", 3), false},
      {"a/b/c/d/e/f/g/h/i", false},  // nine segments
      {std::string(65, 'a'), false},
      {"x/" + std::string(65, 'a'), false},
  };
  for (const Case& c : cases) {
    // The byte count tells apart names that are hard to read in the output, such as the empty one
    // or the one that holds a NUL.
    SCOPED_TRACE(c.name + " (" + std::to_string(c.name.size()) + " bytes)");
    EXPECT_EQ(is_valid_file_name(c.name), c.valid);
  }
}

TEST(ApiError, ConstructorsAndWebFeatureError) {
  struct Case {
    ApiError error;
    std::uint16_t status;
    std::string_view code;
    std::string message;
  };
  // web_feature_error has the same status and code as a plain not_found, so a client can tell the
  // two apart only by the message. Its argument goes in front unchanged, which is why an empty one
  // leaves a message that starts with a blank.
  const Case cases[] = {
      {ApiError::invalid_request("m1"), 400, "invalid_request", "m1"},
      {ApiError::unauthorized("accounts are a web feature"), 401, "unauthorized", "accounts are a web feature"},
      {ApiError::not_found("execution not found"), 404, "not_found", "execution not found"},
      {ApiError::conflict("c"), 409, "conflict", "c"},
      {web_feature_error("projects"), 404, "not_found", "projects is a web feature; open " + std::string(web_host()) + " for it"},
      {web_feature_error(""), 404, "not_found", " is a web feature; open " + std::string(web_host()) + " for it"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.status, c.status);
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.message, c.message);
  }
  // The rows above call web_host() on the expected side as well, so they would still match if it
  // returned nothing. This line is what catches an empty host.
  EXPECT_FALSE(web_host().empty());
}

}  // namespace
}  // namespace quarn::sandbox
