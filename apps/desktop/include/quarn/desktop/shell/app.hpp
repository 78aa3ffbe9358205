#pragma once
// The window shell: one GTK window with a WebKit web view showing the embedded pages, the custom
// schemes that serve them and carry command calls, and the GUI loop.

#include <memory>
#include <string>

#include "quarn/desktop/shell/context.hpp"
#include "quarn/desktop/shell/invoke.hpp"
#include "quarn/sandbox/result.hpp"

namespace quarn::desktop::shell {

class App;

class Builder {
 public:
  Builder() : states_(std::make_unique<StateRegistry>()) {}

  // Registers a state that command handlers can ask for by its type.
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states_->manage<T>(std::move(state));
    return *this;
  }
  // The handler of every command call that is not one of the shell's built-in commands.
  Builder& invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  // Lets a WebDriver session drive the window (test builds only).
  Builder& automation(bool enabled) {
    automation_ = enabled;
    return *this;
  }

  // Opens the display and creates the windows of the context. The error is a debug text.
  sandbox::Result<std::unique_ptr<App>, std::string> build(AppContext context);

 private:
  std::unique_ptr<StateRegistry> states_;
  InvokeHandler handler_;
  bool automation_{false};
};

class App {
 public:
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The GUI loop, on the thread that built the application; returns once the window is closed.
  void run();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::desktop::shell
