/*
 * Checks the application context generated from the embedded assets, and the small parts of the
 * shell that need no window: version parsing, the theme choice, responders and the state registry.
 * The context tests each generate their own context and compare it with the expected settings, so
 * a change of those settings has to be repeated here. The responder tests hand each Responder a
 * sink that records answers, then count them once the responder can send no more.
 */
#include "quarn/desktop/shell/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "quarn/desktop/shell/icon.hpp"
#include "quarn/desktop/shell/invoke.hpp"
#include "quarn/desktop/shell/theme.hpp"

namespace quarn::desktop::shell {
namespace {

using nlohmann::json;

AppContext context_of_build() { return generate_app_context(embedded_assets()); }

TEST(ShellContext, IdentityAndPackage) {
  const AppContext ctx = context_of_build();
  EXPECT_EQ(ctx.config.product_name, "Quarn");
  EXPECT_EQ(ctx.config.version, "0.1.1");
  EXPECT_EQ(ctx.config.identifier, "dev.pelk.quarn");
  EXPECT_EQ(ctx.config.frontend_dist, "dist");
  EXPECT_EQ(ctx.config.content_security_policy, std::nullopt);
  EXPECT_FALSE(ctx.config.freeze_prototype);
  EXPECT_TRUE(ctx.config.page_api);
  EXPECT_EQ(ctx.config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                                "icons/128x128@2x.png", "icons/icon.icns",
                                                                "icons/icon.ico"}));
  EXPECT_EQ(ctx.package.name, "Quarn");
  EXPECT_EQ(ctx.package.version, (SemanticVersion{0, 1, 1, "", ""}));
  EXPECT_EQ(ctx.package.package_name, "quarn-desktop");
  EXPECT_EQ(ctx.package.description,
            "Quarn Desktop: the Quarn IDE in a window, running code with the toolchains on this computer");
  EXPECT_FALSE(ctx.package.authors.empty());
  EXPECT_FALSE(ctx.app_icon.has_value());
}

TEST(ShellContext, TheOneWindow) {
  const AppContext ctx = context_of_build();
  // Stops the test here, because front() of an empty list is undefined.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowSettings& w = ctx.config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quarn");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 820));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(900, 600));
  // The flags are joined, so a failure does not tell which one is off; in the last check below, a
  // single flag that is on fails the line.
  EXPECT_TRUE(w.create_at_startup && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.visible && w.focus && w.drag_drop_handling);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.center || w.private_browsing || w.zoom_hotkeys);
}

TEST(ShellContext, GrantsAndThePageScript) {
  const AppContext ctx = context_of_build();
  // Only the number of grants is compared with default_grants(); the loop checks their module and
  // window.
  ASSERT_EQ(ctx.permissions.size(), default_grants().size());
  for (const Grant& g : ctx.permissions) {
    EXPECT_TRUE(g.module == "window" || g.module == "webview") << g.module;
    // Equal to the label of the one window, which is the text refuse_builtin matches the pattern
    // against.
    EXPECT_EQ(g.window_pattern, "main");
  }
  ASSERT_EQ(ctx.page_scripts.size(), 1u);
  const std::string script(ctx.page_scripts.front());
  EXPECT_NE(script.find(std::string(PAGE_API_GLOBAL)), std::string::npos);
  // The names are looked for with four spaces in front and a colon behind. The colon keeps
  // "webviewWindow:" from passing for "webview:"; the spaces tie the test to the script's
  // indentation.
  for (const char* member : {"app:", "core:", "dpi:", "event:", "image:", "menu:", "mocks:", "path:", "tray:",
                             "webview:", "webviewWindow:", "window:"})
    EXPECT_NE(script.find(std::string("    ") + member), std::string::npos) << member;
}

TEST(ShellContext, WindowIconIsTheLogo) {
  const AppContext ctx = context_of_build();
  const WindowIcon& icon = ctx.default_window_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 32 * 32 pixels of four bytes each; the index arithmetic below relies on this size.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto px = [&](int x, int y) {
    // Pixels lie row by row, so (5, 27) starts at byte (27 * 32 + 5) * 4 = 3476, with alpha as the
    // fourth byte.
    const auto* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Curved corners: the outermost corner pixels are transparent.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(px(x, y)[3], 0) << x << "," << y;
  // The orange tile, away from the glyph, in straight (not premultiplied) colour.
  EXPECT_EQ(px(5, 27), (std::vector<int>{229, 91, 31, 255}));
  EXPECT_EQ(px(27, 5), (std::vector<int>{229, 91, 31, 255}));
  // Somewhere on the glyph's ring the pixels are white.
  int white = 0, partial = 0;
  for (int i = 0; i < 1024; ++i) {
    const auto* p = &icon.rgba[static_cast<std::size_t>(i * 4)];
    // Only fully opaque white counts, so no pixel falls into both this count and the one for
    // partial alpha.
    if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255) ++white;
    if (p[3] > 0 && p[3] < 255) ++partial;
  }
  EXPECT_GT(white, 10);
  EXPECT_GT(partial, 0);  // anti-aliased edges
}

TEST(ShellVersion, Parse) {
  struct Case {
    const char* text;
    std::optional<SemanticVersion> version;
  };
  // The refused texts cover a wrong number of parts, a leading zero, a letter in a number, an
  // empty pre-release, an empty identifier between two dots, empty text and a leading space. In
  // "1.0.0-beta+exp.sha.5114f85" the plus sign ends the pre-release and the rest is the build
  // part.
  const std::vector<Case> cases = {
      {"0.1.1", SemanticVersion{0, 1, 1, "", ""}},
      {"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
      {"1.0.0-rc.1", SemanticVersion{1, 0, 0, "rc.1", ""}},
      {"1.0.0+build.7", SemanticVersion{1, 0, 0, "", "build.7"}},
      {"1.0.0-beta+exp.sha.5114f85", SemanticVersion{1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0", std::nullopt},
      {"1.0.0.0", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.a.0", std::nullopt},
      {"1.0.0-", std::nullopt},
      {"1.0.0-a..b", std::nullopt},
      {"", std::nullopt},
      {" 1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semantic_version(c.text), c.version) << c.text;
}

TEST(ShellTheme, PortalSchemeOverGtkDefault) {
  struct Case {
    std::optional<std::uint32_t> scheme;
    bool gtk_dark;
    bool dark;
  };
  // Scheme 1 gives dark and 2 gives light whatever GTK says; 0, the value 7 and no scheme at all
  // follow the GTK setting. Each is tried with both GTK values.
  const std::vector<Case> cases = {
      {1u, false, true},  {1u, true, true},           {2u, true, false},          {2u, false, false},
      {0u, true, true},   {0u, false, false},         {std::nullopt, true, true}, {std::nullopt, false, false},
      {7u, false, false}, {7u, true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dark_for_scheme(c.scheme, c.gtk_dark), c.dark)
        << (c.scheme ? std::to_string(*c.scheme) : "none") << " " << c.gtk_dark;
}

// Records every answer a responder sends.
struct Answers {
  // Guards `got` while responders answer from several threads. The tests read `got` without it,
  // after those threads have been joined.
  std::mutex mutex;
  std::vector<std::pair<bool, json>> got;
  // The sink keeps a pointer to this object, so an Answers must outlive the responders made from
  // it: dropping an unanswered one still calls the sink.
  AnswerSink sink() {
    return [this](bool ok, json value) {
      std::lock_guard lock(mutex);
      got.emplace_back(ok, std::move(value));
    };
  }
};

TEST(ShellResponder, AnswersExactlyOnce) {
  {
    Answers a;
    {
      // The inner scope destroys the responder before the answers are counted, so an extra answer
      // from its destructor would show up.
      Responder r(a.sink());
      EXPECT_FALSE(r.answered());
      r.resolve(json{{"x", 1}});
      EXPECT_TRUE(r.answered());
      // Answers after the first are dropped without an error.
      r.reject("late");
      r.resolve(2);
    }
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0], (std::pair<bool, json>{true, json{{"x", 1}}}));
  }
  {
    Answers a;
    { Responder r(a.sink()); }  // dropped unanswered
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0], (std::pair<bool, json>{false, std::string(UNANSWERED_MESSAGE)}));
  }
  {
    Answers first, second;
    Responder r(first.sink());
    Responder moved = std::move(r);
    r = Responder(second.sink());  // r was moved from: nothing to settle
    moved = std::move(r);          // moved held `first`: it settles as unanswered
    // `moved` now holds the second sink, so this rejection lands in `second` and `first` keeps its
    // single answer.
    moved.reject(json{{"status", 404}});
    ASSERT_EQ(first.got.size(), 1u);
    EXPECT_EQ(first.got[0].second, std::string(UNANSWERED_MESSAGE));
    ASSERT_EQ(second.got.size(), 1u);
    EXPECT_EQ(second.got[0], (std::pair<bool, json>{false, json{{"status", 404}}}));
  }
}

TEST(ShellResponder, OneAnswerWhenThreadsRace) {
  // Repeated because the order in which the threads run is left to chance; one round could miss a
  // bad interleaving.
  for (int round = 0; round < 50; ++round) {
    Answers a;
    {
      Responder r(a.sink());
      std::vector<std::thread> threads;
      // Threads 1 and 3 resolve, 0 and 2 reject. `t` is captured by value because the loop changes
      // it while the threads run. Which answer wins is open, so only the count is checked.
      for (int t = 0; t < 4; ++t) threads.emplace_back([&r, t] { t % 2 ? r.resolve(t) : r.reject(t); });
      for (auto& t : threads) t.join();
    }
    EXPECT_EQ(a.got.size(), 1u);
  }
}

// States are found by their exact type: the stored int is not converted for a request for double,
// which gets null like any type that was not registered.
TEST(ShellStates, ByType) {
  StateRegistry states;
  EXPECT_EQ(states.get<int>(), nullptr);
  states.manage(std::make_shared<int>(7));
  states.manage(std::make_shared<std::string>("s"));
  ASSERT_NE(states.get<int>(), nullptr);
  EXPECT_EQ(*states.get<int>(), 7);
  EXPECT_EQ(*states.get<std::string>(), "s");
  EXPECT_EQ(states.get<double>(), nullptr);
}

}  // namespace
}  // namespace quarn::desktop::shell
