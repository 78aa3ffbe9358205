#include "quarn/desktop/datadir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using quarn::desktop::web_data_dir;
using quarn::desktop::web_data_dir_from_env;

struct Case {
  const char* name;
  std::optional<std::string_view> xdg;
  std::optional<std::string_view> home;
  std::optional<std::string> expected;
};

TEST(WebDataDir, ChoosesTheFolderFromTheTwoValues) {
  const Case cases[] = {
      {"xdg absolute wins over home", "/srv/data", "/home/ana", "/srv/data/dev.pelk.quarn"},
      {"xdg with trailing slash", "/srv/data/", "/home/ana", "/srv/data/dev.pelk.quarn"},
      {"xdg unset falls back to home", std::nullopt, "/home/ana", "/home/ana/.local/share/dev.pelk.quarn"},
      {"xdg empty falls back to home", "", "/home/ana", "/home/ana/.local/share/dev.pelk.quarn"},
      {"xdg relative falls back to home", "data", "/home/ana", "/home/ana/.local/share/dev.pelk.quarn"},
      {"xdg dot-relative falls back to home", "./x", "/home/ana", "/home/ana/.local/share/dev.pelk.quarn"},
      {"xdg absolute without home", "/x", std::nullopt, "/x/dev.pelk.quarn"},
      {"home is the root", std::nullopt, "/", "/.local/share/dev.pelk.quarn"},
      {"no xdg and no home", std::nullopt, std::nullopt, std::nullopt},
      {"no xdg and empty home", std::nullopt, "", std::nullopt},
      {"relative xdg and relative home", "a", "b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = web_data_dir(c.xdg, c.home);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *c.expected);
    }
  }
}

TEST(WebDataDir, ReadsTheProcessEnvironment) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  std::optional<std::string> keep_xdg = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
  std::optional<std::string> keep_home = old_home ? std::optional<std::string>(old_home) : std::nullopt;

  setenv("XDG_DATA_HOME", "/tmp/other-data", 1);
  setenv("HOME", "/home/bo", 1);
  auto a = web_data_dir_from_env();
  unsetenv("XDG_DATA_HOME");
  auto b = web_data_dir_from_env();

  if (keep_xdg) setenv("XDG_DATA_HOME", keep_xdg->c_str(), 1); else unsetenv("XDG_DATA_HOME");
  if (keep_home) setenv("HOME", keep_home->c_str(), 1); else unsetenv("HOME");

  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->string(), "/tmp/other-data/dev.pelk.quarn");
  EXPECT_EQ(b->string(), "/home/bo/.local/share/dev.pelk.quarn");
}

}  // namespace
