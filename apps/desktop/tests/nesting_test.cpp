/*
 * Checks the guards a request text passes before it is used as JSON: how deep its brackets nest,
 * whether the body inside its wrappers goes past 128 levels, and whether the text holds exactly
 * one JSON value. The tests are tables of input and expected outcome, run in a loop that names the
 * failing row. Depth is judged on raw text, so unbalanced input has a depth too, while the last
 * test goes through the real parser.
 */
#include "quarn/desktop/nesting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::desktop {
namespace {

// The depth of the result is `levels` plus the depth of `inner`: nested(2, "[1]") gives "[[[1]]]",
// which is 3 deep.
std::string nested(std::size_t levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(JsonNesting, CountsArraysAndObjectsButNotBracketsInStrings) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t depth;
  };
  const std::vector<Case> cases = {
      {"scalar", "42", 0},
      {"empty text", "", 0},
      {"flat array", "[1,2,3]", 1},
      {"object in array", R"([{"a":1},{"b":[2]}])", 3},
      {"siblings do not add up", "[[],[],[[]]]", 3},
      {"brackets in a string", R"(["[[[[{{{{"])", 1},
      {"escaped quote keeps the string open", R"(["\"[[[[", 1])", 1},
      {"escaped backslash ends before the quote", R"(["\\", [[1]]])", 3},
      {"closing brackets in a string", R"({"a":"]]]]","b":[[[]]]})", 4},
      {"unbalanced closers do not go below zero", "]]]][[", 2},
      {"deep", nested(1000), 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting(c.text), c.depth) << c.name;
  // The second argument caps the count: a text 1000 deep answers 130, enough to tell that a lower
  // bound was passed.
  EXPECT_EQ(json_nesting(nested(1000), 130), 130u);  // stops counting
}

TEST(JsonNesting, RefusesBodiesDeeperThanTheBound) {
  const std::string message = "the request body is nested too deeply: more than 128 levels of arrays and objects";
  struct Case {
    std::string text;
    std::size_t wrapping;
    bool refused;
  };
  // `args` puts one object around the body and `msg` a second one, which is the `wrapping` given
  // in the table. With 129 levels, `msg` makes a text 131 deep; less 2 wrappers that is 129, over
  // the bound, while 128 levels just pass.
  const auto args = [](const std::string& body) { return R"({"method":"POST","path":"/executions","body":)" + body + "}"; };
  const auto msg = [&](const std::string& body) { return R"({"cmd":"api","key":"k","id":"a-1","args":)" + args(body) + "}"; };
  const std::vector<Case> cases = {
      {args(nested(128)), 1, false},
      {args(nested(129)), 1, true},
      {msg(nested(128)), 2, false},
      {msg(nested(129)), 2, true},
      {args(nested(100000)), 1, true},
      {msg(nested(100000)), 2, true},
      // Brackets inside the program's text are text.
      {args(R"({"language":"python","files":[{"name":"main.py","content":")" + std::string(5000, '[') + R"("}]})"), 1,
       false},
  };
  for (const auto& c : cases) {
    auto refusal = refuse_deep_body(c.text, c.wrapping);
    ASSERT_EQ(refusal.has_value(), c.refused) << c.text.substr(0, 80) << " / " << c.wrapping;
    if (refusal) {
      EXPECT_EQ(refusal->status, 400);
      EXPECT_EQ(refusal->code, "invalid_request");
      EXPECT_EQ(refusal->message, message);
    }
  }
}

TEST(CallText, TakesExactlyOneJsonValue) {
  using namespace std::string_literals;
  const std::string call = R"({"method":"GET","path":"/me"})";
  struct Case {
    const char* name;
    std::string text;
    bool taken;
  };
  // The `s` suffix keeps NUL bytes in the literals; as plain C strings they would end at the first
  // NUL and these rows would test nothing.
  const std::vector<Case> cases = {
      {"the value alone", call, true},
      {"white space around it", " \t\r\n" + call + "\n ", true},
      {"a scalar is one value too", "42", true},
      {"a NUL and junk after it", call + "\0 this is not JSON ]]]"s, false},
      {"a NUL alone after it", call + "\0"s, false},
      {"a NUL before it", "\0"s + call, false},
      {"a NUL inside a string", R"({"method":"GET","path":"/me)"s + "\0"s + R"("})", false},
      {"junk after it", call + " ]]]", false},
      {"a second value", call + call, false},
      {"a comment", call + " // x", false},
      {"no value", "", false},
      {"white space only", "  \n", false},
      {"cut short", R"({"method":"GET")", false},
  };
  for (const auto& c : cases) {
    auto value = parse_call_text(c.text);
    EXPECT_EQ(value.has_value(), c.taken) << c.name;
    // The scalar row is taken too but is not an object, so it is left out of the comparison with
    // `call`.
    if (value && value->is_object()) EXPECT_EQ(*value, nlohmann::json::parse(call)) << c.name;
  }
  // The escaped form of a NUL is JSON.
  auto escaped = parse_call_text(R"({"path":"/a\u0000b"})");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ((*escaped)["path"].get<std::string>(), "/a\0b"s);

  const auto refusal = not_json_error();
  EXPECT_EQ(refusal.status, 400);
  EXPECT_EQ(refusal.code, "invalid_request");
  EXPECT_EQ(refusal.message, "the request body is not one JSON value");
}

}  // namespace
}  // namespace quarn::desktop
