/*
 * Exercises Desktop as a bounded store of execution records, without running any program: records
 * are pushed, looked up by id as JSON, and dropped oldest first once fifty are held. The `record`
 * helper makes them by hand from a tag, so a test can rebuild an id at will instead of keeping it.
 * One test pushes and reads from several threads at once, and the last covers how the job root is
 * derived from the temporary folder setting.
 */
#include "quarn/desktop/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "quarn/desktop/forms.hpp"

namespace quarn::desktop {
namespace {

// The same tag gives the same id, so record(7).id finds whatever was pushed as record(7, ...).
// Bytes 6 and 8 carry the version (7) and variant bits of a UUID.
sandbox::Execution record(std::uint8_t tag, std::string stdout_text = "") {
  sandbox::Execution execution;
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = tag;
  bytes[6] = 0x70;
  bytes[8] = 0x80;
  execution.id = sandbox::Uuid(bytes);
  execution.language = "python";
  execution.status = sandbox::ExecutionStatus::Completed;
  execution.verdict = sandbox::Verdict::Completed;
  execution.stdout = std::move(stdout_text);
  execution.stderr = "";
  execution.duration_ms = tag;
  execution.queued_at = "2026-03-01T09:05:07+00:00";
  execution.started_at = execution.queued_at;
  execution.finished_at = execution.queued_at;
  return execution;
}

TEST(Desktop, KeepsTheFiftyNewest) {
  Desktop state("/tmp/quarn-desktop");
  EXPECT_EQ(state.execution_count(), 0u);
  for (std::uint8_t i = 1; i <= 50; ++i) state.push_execution(record(i));
  EXPECT_EQ(state.execution_count(), 50u);
  for (std::uint8_t i = 1; i <= 50; ++i) EXPECT_TRUE(state.find_execution_json(record(i).id)) << int(i);
  state.push_execution(record(51));
  EXPECT_EQ(state.execution_count(), 50u);
  EXPECT_FALSE(state.find_execution_json(record(1).id)) << "the oldest went";
  for (std::uint8_t i = 2; i <= 51; ++i) EXPECT_TRUE(state.find_execution_json(record(i).id)) << int(i);
  EXPECT_FALSE(state.find_execution_json(record(200).id));
}

TEST(Desktop, LookupAnswersTheNewestRecordOfAnIdAsJson) {
  Desktop state("/tmp/quarn-desktop");
  state.push_execution(record(7, "older"));
  state.push_execution(record(8, "other"));
  state.push_execution(record(7, "newer"));
  // Two records share this id; the search must prefer the later one, although a different record
  // was pushed between them.
  auto found = state.find_execution_json(record(7).id);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, serialize_execution(record(7, "newer")));
}

TEST(Desktop, StoresACopy) {
  Desktop state("/tmp/quarn-desktop");
  auto mine = record(3, "kept");
  state.push_execution(mine);
  // Changes the caller's object after the push; the stored record must not follow.
  mine.stdout = "changed afterwards";
  EXPECT_EQ((*state.find_execution_json(mine.id))["stdout"], "kept");
}

TEST(Desktop, ConcurrentPushesAndLookupsStayWhole) {
  Desktop state("/tmp/quarn-desktop");
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      for (std::uint8_t tag = 0; tag < 4; ++tag) {
        if (auto found = state.find_execution_json(record(tag).id)) {
          // A record is 1000 copies of one letter, tag 0 being 'a', so a read that mixed two
          // records or saw half of one would differ. Finding nothing is fine: the record may not
          // be pushed yet or may have been pushed out.
          if ((*found)["stdout"] != std::string(1000, 'a' + tag)) ++torn;
        }
      }
    }
  });
  std::vector<std::thread> writers;
  for (std::uint8_t tag = 0; tag < 4; ++tag) {
    writers.emplace_back([&, tag] {
      for (int i = 0; i < 500; ++i) state.push_execution(record(tag, std::string(1000, 'a' + tag)));
    });
  }
  for (auto& writer : writers) writer.join();
  // Set only once the writers are done, so the reader overlaps with them to the end. It must be
  // joined before `torn` is judged and `state` goes away.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // 4 writers with 500 pushes each make 2000 records, and the store still holds exactly its
  // maximum.
  EXPECT_EQ(state.execution_count(), MAX_EXECUTIONS);
}

TEST(JobRoot, FromTheTemporaryFolderVariable) {
  struct Case {
    const char* tmpdir;
    std::filesystem::path root;
  };
  // Only an absolute path is used, and a trailing slash makes no difference.
  const Case cases[] = {
      {nullptr, "/tmp/quarn-desktop"},
      {"/var/tmp", "/var/tmp/quarn-desktop"},
      {"/var/tmp/", "/var/tmp/quarn-desktop"},
      {"/", "/quarn-desktop"},
      // Empty or relative: as if unset, never below the working folder.
      {"", "/tmp/quarn-desktop"},
      {"relative/dir", "/tmp/quarn-desktop"},
      {".", "/tmp/quarn-desktop"},
      {"./tmp", "/tmp/quarn-desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
    EXPECT_EQ(job_root_for(c.tmpdir), c.root);
  }
}

}  // namespace
}  // namespace quarn::desktop
