/*
 * Checks that CallIds lets a call through once, whichever channel or thread brings it. admit
 * returns nullopt for an admitted id and otherwise the refusal text, so an empty result is the
 * success case. Each test starts from a fresh CallIds, because admitted ids stay remembered.
 */
#include "quarn/desktop/shell/call_ids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quarn::desktop::shell {
namespace {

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

TEST(ShellCallIds, RefusesCallsWithoutAnId) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The length limit is tested on both sides, 64 and 65 characters. "a%20" shows that an id still
  // percent-encoded is refused, not decoded.
  const std::vector<Case> cases = {
      {"", false},
      {"a", true},
      {std::string(64, 'f'), true},
      {std::string(65, 'f'), false},
      {"0a1b_Z-9", true},
      {"a b", false},
      {"a/b", false},
      {"a%20", false},
      {"é", false},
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
  // One slot per thread, sized before the threads start, so the counters need no lock.
  std::vector<int> admitted(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // All eight threads offer the same 500 ids, 4000 attempts in total; the sum stays 500 only
      // if checking and recording an id happen as one step.
      for (int i = 0; i < 500; ++i)
        if (!ids.admit("call-" + std::to_string(i))) ++admitted[static_cast<std::size_t>(t)];
    });
  for (auto& th : threads) th.join();
  int total = 0;
  for (int n : admitted) total += n;
  EXPECT_EQ(total, 500);
}

}  // namespace
}  // namespace quarn::desktop::shell
