/*
 * Checks how a job's command turns into a local child process. expand_command fills the
 * placeholders, local_command adds the working folder and the environment, and run_process starts
 * the result. Two tests compare the built values without starting anything; the last one runs env
 * as the job's program and reads the environment back from its output, which also shows what is
 * inherited from the parent.
 */
#include "quarn/sandbox/local.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "quarn/sandbox/process.hpp"
#include "run_support.hpp"

namespace quarn::sandbox {
namespace {

using namespace std::chrono_literals;

TEST(ExpandCommand, FillsEntryThenStem) {
  struct Case {
    std::vector<std::string_view> command;
    std::string_view entry;
    std::vector<std::string> expanded;
  };
  // The stem is the part after the last slash, cut at its last dot: src/app.test.ts gives
  // app.test. A dot in a folder name does not count, so a.b/c gives c, and a name without a dot
  // stays whole. Placeholders are filled anywhere in an argument and as often as they occur, but
  // only when spelled exactly, so {Stem} and an unclosed {entry pass through.
  const Case cases[] = {
      {{"python3", "-B", "{entry}"}, "main.py", {"python3", "-B", "main.py"}},
      {{"java", "-Xss4m", "{stem}"}, "Main.java", {"java", "-Xss4m", "Main"}},
      {{"{entry}", "{stem}"}, "src/app.test.ts", {"src/app.test.ts", "app.test"}},
      {{"{stem}"}, "lib/Makefile", {"Makefile"}},
      {{"{stem}"}, "a.b/c", {"c"}},
      {{"./program"}, "main.c", {"./program"}},
      {{"--out={stem}.bin", "{stem}{stem}", "{entry}:{entry}"}, "x.c", {"--out=x.bin", "xx", "x.c:x.c"}},
      {{"{ENTRY}", "{Stem}", "{entry"}, "main.c", {"{ENTRY}", "{Stem}", "{entry"}},
      {{"--nimcache:/work/.nimcache"}, "main.nim", {"--nimcache:/work/.nimcache"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry));
    EXPECT_EQ(expand_command(c.command, c.entry), c.expanded);
  }
}

// Makes the comparison independent of the order of the pairs. For a repeated name the first value
// is kept.
std::map<std::string, std::string> as_map(const std::vector<std::pair<std::string, std::string>>& env) {
  return {env.begin(), env.end()};
}

TEST(LocalCommand, EnvironmentRulesInOrder) {
  test::ScratchDir scratch;
  test::FakeLanguage language({"bash", "{entry}"}, std::nullopt, test::FakeLanguage::quick_limits(),
                              test::FakeLanguage::quick_limits(),
                              {{"GOCACHE", "/work/.gocache"},
                               {"AT_ROOT", "/work"},
                               {"PREFIX_ONLY", "/workspace"},
                               {"EMPTY", ""},
                               {"JAVA_HOME", "/quarn/no/such/jvm"},
                               {"EXISTING", "/tmp"},
                               {"PLAIN", "-Xmx1g -XX:+UseSerialGC"},
                               {"LANG", "en_US.UTF-8"}});
  // This folder is never created: the command is only put together here, not run.
  JobDir job("", scratch / "job", "main.sh", language.row, Uuid{});
  auto command = local_command({"bash", "main.sh", "--flag=/work/x"}, job);
  const std::string dir = job.dir.string();
  EXPECT_EQ(command.program, "bash");
  EXPECT_EQ(command.args, (std::vector<std::string>{"main.sh", "--flag=/work/x"})) << "arguments are not re-rooted";
  EXPECT_EQ(command.dir, job.dir);
  auto env = as_map(command.env);
  // A leading /work is replaced as text, not as a whole path part, so /workspace becomes the job
  // folder's path followed by "space". A value that is no path stays as it is, and so does a path
  // that exists, such as /tmp. LANG keeps the language's own value, while LC_ALL, which the
  // language does not set, gets C.UTF-8.
  const std::map<std::string, std::string> expected = {
      {"GOCACHE", dir + "/.gocache"}, {"AT_ROOT", dir},      {"PREFIX_ONLY", dir + "space"},
      {"EMPTY", ""},                  {"EXISTING", "/tmp"}, {"PLAIN", "-Xmx1g -XX:+UseSerialGC"},
      {"LANG", "en_US.UTF-8"},        {"LC_ALL", "C.UTF-8"},
  };
  EXPECT_EQ(env, expected) << "JAVA_HOME names nothing that exists, so it is not touched";
}

TEST(LocalCommand, ChildSeesTheEnvironment) {
  test::ScratchDir scratch;
  // Needed here, unlike in the test above, because the child starts in this folder.
  std::filesystem::create_directory(scratch / "job");
  // The language names a JAVA_HOME that does not exist, so this inherited value must reach the
  // child.
  test::ScopedEnv inherited("JAVA_HOME", "/inherited/jdk");
  test::ScopedEnv home("HOME", "/home/quarn-test");
  test::FakeLanguage language({"env"}, std::nullopt, test::FakeLanguage::quick_limits(),
                              test::FakeLanguage::quick_limits(),
                              {{"JAVA_HOME", "/quarn/no/such/jvm"}, {"GOPATH", "/work/.gopath"}, {"EMPTY", ""}});
  JobDir job("", scratch / "job", "main.sh", language.row, Uuid{});
  auto result = test::run_sync(
      run_process(local_command(expand_command(language.row.run_command, job.entry), job), "", 5s, 1 << 16));
  ASSERT_TRUE(result);
  std::map<std::string, std::string> seen;
  std::istringstream lines(result.value().stdout);
  for (std::string line; std::getline(lines, line);) {
    // Cuts at the first equals sign, so a value may contain more of them. A line without one, such
    // as the rest of a value with line feeds, is skipped.
    auto eq = line.find('=');
    if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(seen["LANG"], "C.UTF-8");
  EXPECT_EQ(seen["LC_ALL"], "C.UTF-8");
  EXPECT_EQ(seen["JAVA_HOME"], "/inherited/jdk");
  EXPECT_EQ(seen["GOPATH"], job.dir.string() + "/.gopath");
  // Has to come before the lookup below: operator[] would insert an empty string for a missing
  // name, and the comparison would pass.
  ASSERT_TRUE(seen.contains("EMPTY"));
  EXPECT_EQ(seen["EMPTY"], "");
  EXPECT_EQ(seen["HOME"], "/home/quarn-test");
  EXPECT_EQ(seen["PATH"], ::getenv("PATH"));
}

}  // namespace
}  // namespace quarn::sandbox
