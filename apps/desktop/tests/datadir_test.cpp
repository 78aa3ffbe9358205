/*
 * Checks which folder is chosen for the web data, first with values handed straight to
 * web_data_dir, then with web_data_dir_from_env reading the real environment. The table test
 * touches no shared state. The second test changes XDG_DATA_HOME and HOME for the whole process,
 * collects its results, puts the old values back and only then compares.
 */
#include "quarn/desktop/datadir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using quarn::desktop::account_home_dir;
using quarn::desktop::web_data_dir;
using quarn::desktop::web_data_dir_from_env;

// An unset variable is nullopt and a set but empty one is "", so rows can hold the two apart. An
// expected nullopt means that no folder can be chosen.
struct Case {
  const char* name;
  std::optional<std::string_view> xdg;
  std::optional<std::string_view> home;
  std::optional<std::string_view> account;  // the home folder of the account database
  std::optional<std::string> expected;
};

// An absolute XDG value only gets the application folder added; a home folder gets .local/share
// first. With "rel", "./ana" and "/home/acct" the first two are passed over as relative, which
// gives /home/acct/.local/share/dev.pelk.quarn.
TEST(WebDataDir, ChoosesTheFolderFromTheTwoValues) {
  const Case cases[] = {
      {"xdg absolute wins over home", "/srv/data", "/home/ana", "/home/acct", "/srv/data/dev.pelk.quarn"},
      {"xdg with trailing slash", "/srv/data/", "/home/ana", "/home/acct", "/srv/data/dev.pelk.quarn"},
      {"xdg unset falls back to home", std::nullopt, "/home/ana", "/home/acct", "/home/ana/.local/share/dev.pelk.quarn"},
      {"xdg empty falls back to home", "", "/home/ana", "/home/acct", "/home/ana/.local/share/dev.pelk.quarn"},
      {"xdg relative falls back to home", "data", "/home/ana", "/home/acct", "/home/ana/.local/share/dev.pelk.quarn"},
      {"xdg dot-relative falls back to home", "./x", "/home/ana", "/home/acct", "/home/ana/.local/share/dev.pelk.quarn"},
      {"xdg absolute without home", "/x", std::nullopt, std::nullopt, "/x/dev.pelk.quarn"},
      {"home is the root", std::nullopt, "/", "/home/acct", "/.local/share/dev.pelk.quarn"},
      {"home unset: the account's home", std::nullopt, std::nullopt, "/home/acct", "/home/acct/.local/share/dev.pelk.quarn"},
      {"home empty: the account's home", std::nullopt, "", "/home/acct", "/home/acct/.local/share/dev.pelk.quarn"},
      {"home relative: the account's home", std::nullopt, "ana", "/home/acct", "/home/acct/.local/share/dev.pelk.quarn"},
      {"home dot-relative: the account's home", "rel", "./ana", "/home/acct", "/home/acct/.local/share/dev.pelk.quarn"},
      {"no xdg, no home, no account", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"no xdg, empty home, no account", std::nullopt, "", std::nullopt, std::nullopt},
      {"relative everything", "a", "b", "c", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = web_data_dir(c.xdg, c.home, c.account);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *c.expected);
    }
  }
}

TEST(WebDataDir, ReadsTheProcessEnvironmentAndTheAccountDatabase) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied into strings because the pointers from getenv may go stale once setenv or unsetenv
  // runs.
  std::optional<std::string> keep_xdg = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
  std::optional<std::string> keep_home = old_home ? std::optional<std::string>(old_home) : std::nullopt;

  // The account database's own answer, not through any code under test.
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  const std::string account = std::string(entry->pw_dir) + "/.local/share/dev.pelk.quarn";

  setenv("XDG_DATA_HOME", "/tmp/other-data", 1);
  setenv("HOME", "/home/bo", 1);
  auto a = web_data_dir_from_env();
  unsetenv("XDG_DATA_HOME");
  auto b = web_data_dir_from_env();
  // XDG_DATA_HOME stays unset from here on, so HOME being missing, empty or relative must each
  // lead to the account's home.
  unsetenv("HOME");
  auto unset = web_data_dir_from_env();
  setenv("HOME", "", 1);
  auto empty = web_data_dir_from_env();
  setenv("HOME", "relative/home", 1);
  auto relative = web_data_dir_from_env();
  auto account_dir = account_home_dir();

  // Must come before the checks: a failing ASSERT returns from the test and would leave the
  // altered environment to later tests in this process. A variable that was unset at the start is
  // removed again, not set to empty.
  if (keep_xdg) setenv("XDG_DATA_HOME", keep_xdg->c_str(), 1); else unsetenv("XDG_DATA_HOME");
  if (keep_home) setenv("HOME", keep_home->c_str(), 1); else unsetenv("HOME");

  ASSERT_TRUE(a && b && unset && empty && relative && account_dir);
  EXPECT_EQ(a->string(), "/tmp/other-data/dev.pelk.quarn");
  EXPECT_EQ(b->string(), "/home/bo/.local/share/dev.pelk.quarn");
  EXPECT_EQ(unset->string(), account);
  EXPECT_EQ(empty->string(), account);
  EXPECT_EQ(relative->string(), account);
  EXPECT_EQ(*account_dir, entry->pw_dir);
}

}  // namespace
