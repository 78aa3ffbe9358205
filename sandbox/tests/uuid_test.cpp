/*
 * Checks that Uuid reads its accepted text forms, writes one canonical form and generates ordered
 * version 7 ids. The parsing and formatting tests share one sample id, so each accepted spelling
 * must lead back to the same value. The generator test compares successive ids with each other and
 * with clock readings taken around the loop.
 */
#include "quarn/sandbox/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quarn::sandbox {
namespace {

// Must stay lower case: it is both parsed and compared directly with the formatted output.
constexpr std::string_view HYPHENATED = "0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6";

TEST(Uuid, ParsesTheFourTextFormsInEitherCase) {
  struct Case {
    std::string_view text;
    bool parses;
  };
  const Case cases[] = {
      {"0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6", true},
      {"0192F3A4-5B6C-7D8E-9FA0-B1C2D3E4F5A6", true},
      {"0192f3a45b6c7d8e9fa0b1c2d3e4f5a6", true},
      {"0192F3A45b6c7d8e9FA0b1c2d3e4f5a6", true},
      {"{0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6}", true},
      {"{0192F3A4-5B6C-7D8E-9FA0-B1C2D3E4F5A6}", true},
      {"urn:uuid:0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6", true},
      {"URN:UUID:0192F3A4-5B6C-7D8E-9FA0-B1C2D3E4F5A6", true},
      {"Urn:Uuid:0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6", true},
      // Refused:
      {"", false},
      {"0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6 ", false},   // trailing blank
      {" 0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6", false},   // leading blank
      {"0192f3a45b6c7d8e9fa0b1c2d3e4f5a", false},         // 31 digits
      {"0192f3a45b6c7d8e9fa0b1c2d3e4f5a6a", false},       // 33 digits
      {"0192f3a4-5b6c-7d8e-9fa0b1c2-d3e4f5a6", false},    // hyphens in the wrong places
      {"0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5ag", false},    // not hex
      {"0192f3a4+5b6c-7d8e-9fa0-b1c2d3e4f5a6", false},
      {"{0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6", false},   // unclosed brace
      {"(0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6)", false},
      {"{0192f3a45b6c7d8e9fa0b1c2d3e4f5a6}", false},      // braces need the hyphenated form
      {"urn:uuid:0192f3a45b6c7d8e9fa0b1c2d3e4f5a6", false},
      {"uri:uuid:0192f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6", false},
      {"not-an-id", false},
  };
  const Uuid expected = *Uuid::parse(HYPHENATED);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto parsed = Uuid::parse(c.text);
    // A wrong verdict ends the test here, with the trace naming the row. Refused rows that match
    // simply skip the value comparison below.
    ASSERT_EQ(parsed.has_value(), c.parses);
    if (parsed) {
      EXPECT_EQ(*parsed, expected);
    }
  }
}

TEST(Uuid, HyphenatedTextIsLowerCaseAndRoundTrips) {
  const auto id = Uuid::parse("{0192F3A4-5B6C-7D8E-9FA0-B1C2D3E4F5A6}");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->hyphenated(), HYPHENATED);
  EXPECT_EQ(id->to_string(), HYPHENATED);
  // Bytes follow text order: the first hex pair, 01, is byte 0 and the last, a6, is byte 15.
  EXPECT_EQ(id->bytes[0], 0x01);
  EXPECT_EQ(id->bytes[15], 0xa6);

  Uuid max;
  max.bytes.fill(0xff);
  EXPECT_EQ(max.hyphenated(), "ffffffff-ffff-ffff-ffff-ffffffffffff");
  EXPECT_EQ(Uuid{}.hyphenated(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, NewV7IdsAreVersion7TimeOrderedAndDistinct) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::set<Uuid> seen;
  Uuid previous = Uuid::new_v7();
  for (int i = 0; i < 5000; ++i) {
    const Uuid id = Uuid::new_v7();
    ASSERT_EQ(id.version(), 7u);
    ASSERT_TRUE(id.is_standard_variant());
    // Ids made within the same millisecond share their timestamp, so strict order between them
    // must come from the bits after it.
    ASSERT_LT(previous, id) << previous.hyphenated() << " then " << id.hyphenated();
    ASSERT_TRUE(seen.insert(id).second);
    const std::string text = id.hyphenated();
    ASSERT_EQ(text.size(), 36u);
    // Index 14 follows eight digits, a hyphen, four digits and another hyphen, so it is the
    // version digit.
    ASSERT_EQ(text[14], '7');
    ASSERT_EQ(Uuid::parse(text), id);
    previous = id;
  }
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The first 48 bits are the Unix time in milliseconds.
  std::uint64_t ms = 0;
  // The most significant byte comes first: 0x01 then 0x92 gives 0x0192. After the loop, previous
  // holds the last id generated, so its time is bounded by both clock readings.
  for (int i = 0; i < 6; ++i) ms = (ms << 8) | previous.bytes[i];
  EXPECT_GE(ms, static_cast<std::uint64_t>(before));
  // The extra 1 lets the id's timestamp be one millisecond ahead of the later clock reading.
  EXPECT_LE(ms, static_cast<std::uint64_t>(after) + 1);
}

}  // namespace
}  // namespace quarn::sandbox
