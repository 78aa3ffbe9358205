#include "quarn/desktop/shell/call_ids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quarn::desktop::shell {
namespace {

const std::string PAGE = "0123456789abcdef01234567";  // as the page-wide object makes them

std::string id(const std::string& prefix, std::uint64_t count) { return prefix + "-" + std::to_string(count); }

TEST(ShellCallIds, EachIdIsAdmittedOnce) {
  CallIds ids;
  EXPECT_EQ(ids.admit("a1b2-1"), std::nullopt);
  EXPECT_EQ(ids.admit("a1b2-2"), std::nullopt);
  // The same call again, as the message channel sends it after a cut-off request.
  EXPECT_EQ(ids.admit("a1b2-1"), "the call a1b2-1 was received already");
  EXPECT_EQ(ids.admit("a1b2-1"), "the call a1b2-1 was received already");
  EXPECT_EQ(ids.admit("a1b2-2"), "the call a1b2-2 was received already");
  // Ids are compared exactly.
  EXPECT_EQ(ids.admit("A1B2-1"), std::nullopt);
}

TEST(ShellCallIds, CallsArrivingOutOfOrderAreEachAdmittedOnce) {
  // Requests overtake each other, and a resend over the message channel comes after newer calls.
  CallIds ids;
  const std::vector<std::uint64_t> arrivals = {3, 1, 7, 2, 6, 4, 5, 1, 7, 3, 2000, 1200, 976, 1200};
  const std::vector<bool> admitted = {true, true, true, true, true, true, true, false, false, false, true, true, true, false};
  for (std::size_t i = 0; i < arrivals.size(); ++i)
    EXPECT_EQ(!ids.admit(id(PAGE, arrivals[i])).has_value(), admitted[i]) << "arrival " << i << ": " << arrivals[i];
  // 976 is the lowest count CALL_WINDOW keeps below 2000. What lies further below can no longer be
  // told from a call received, so it is refused rather than perhaps run twice.
  for (std::uint64_t late : {975, 8, 3})
    EXPECT_EQ(ids.admit(id(PAGE, late)), "the call " + id(PAGE, late) + " came too late to be told from one received already");
  EXPECT_EQ(ids.admit(id(PAGE, 976)), "the call " + id(PAGE, 976) + " was received already");
}

TEST(ShellCallIds, MemoryDoesNotGrowWithTheNumberOfCalls) {
  CallIds ids;
  // 200,000 calls of one page load, with every tenth call sent again (refused).
  for (std::uint64_t n = 1; n <= 200000; ++n) {
    ASSERT_EQ(ids.admit(id(PAGE, n)), std::nullopt) << n;
    if (n % 10 == 0) ASSERT_NE(ids.admit(id(PAGE, n - 5)), std::nullopt) << n;
  }
  EXPECT_EQ(ids.prefix_count(), 1u);
  EXPECT_NE(ids.admit(id(PAGE, 200000)), std::nullopt);

  // 1,000 page loads of 50 calls each: only the last few loads are kept.
  for (int load = 0; load < 1000; ++load) {
    ids.page_loaded();
    const std::string prefix = "load" + std::to_string(load);
    for (std::uint64_t n = 1; n <= 50; ++n) ASSERT_EQ(ids.admit(id(prefix, n)), std::nullopt);
    ASSERT_LE(ids.prefix_count(), CallIds::KEPT_PAGE_LOADS);
  }
  // A page that makes a new prefix for every call, within one load, is held at the bound.
  for (int n = 0; n < 10000; ++n) ASSERT_EQ(ids.admit(id("spam" + std::to_string(n), 1)), std::nullopt);
  EXPECT_EQ(ids.prefix_count(), CallIds::MAX_PREFIXES);
}

TEST(ShellCallIds, AResendAfterTheReloadIsStillRefused) {
  CallIds ids;
  const std::string old_page = "aaaaaaaaaaaaaaaaaaaaaaaa";
  const std::string new_page = "bbbbbbbbbbbbbbbbbbbbbbbb";
  ASSERT_EQ(ids.admit(id(old_page, 1)), std::nullopt);
  ASSERT_EQ(ids.admit(id(old_page, 2)), std::nullopt);
  // The reload: the old page's call 2 was cut off and comes again over the message channel, on
  // either side of the new page's first calls; its call 3 never reached the native side before.
  ids.page_loaded();
  ASSERT_EQ(ids.admit(id(new_page, 1)), std::nullopt);
  EXPECT_EQ(ids.admit(id(old_page, 2)), "the call " + id(old_page, 2) + " was received already");
  EXPECT_EQ(ids.admit(id(old_page, 3)), std::nullopt);
  EXPECT_NE(ids.admit(id(old_page, 3)), std::nullopt);
  // A page first seen just before its load was announced is still known a load later.
  const std::string early = "cccccccccccccccccccccccc";
  ASSERT_EQ(ids.admit(id(early, 1)), std::nullopt);
  ids.page_loaded();
  ids.page_loaded();
  EXPECT_NE(ids.admit(id(early, 1)), std::nullopt);
  EXPECT_NE(ids.admit(id(new_page, 1)), std::nullopt);
}

TEST(ShellCallIds, RefusesCallsWithoutAnId) {
  struct Case {
    std::string id;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"a-1", true},
      {PAGE + "-1", true},
      {PAGE + "-9007199254740992", true},   // 2^53, the page's last exact count
      {PAGE + "-9007199254740993", false},  // beyond it
      {"a-b_C-42", true},
      {"a", false},
      {"a-", false},
      {"-1", false},
      {"a-0", false},
      {"a-01", false},  // one spelling per call
      {"a-1x", false},
      {"a-+1", false},
      {std::string(62, 'f') + "-1", true},
      {std::string(63, 'f') + "-1", false},
      {"a b-1", false},
      {"a/b-1", false},
      {"a%20-1", false},
      {"é-1", false},
  };
  CallIds ids;
  for (const auto& c : cases) {
    EXPECT_EQ(valid_call_id(c.id), c.valid) << c.id;
    if (!c.valid) {
      EXPECT_EQ(ids.admit(c.id), "a command call needs a call id") << c.id;
    }
  }
}

TEST(ShellCallIds, OneAdmissionWhenBothChannelsRace) {
  CallIds ids;
  std::vector<int> admitted(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 1; i <= 500; ++i)
        if (!ids.admit("call-" + std::to_string(i))) ++admitted[static_cast<std::size_t>(t)];
    });
  for (auto& th : threads) th.join();
  int total = 0;
  for (int n : admitted) total += n;
  EXPECT_EQ(total, 500);
}

}  // namespace
}  // namespace quarn::desktop::shell
