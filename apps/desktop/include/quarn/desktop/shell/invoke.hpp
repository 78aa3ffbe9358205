#pragma once
// Command calls of the page as the window shell hands them to native code.
//
// The page calls `invoke(name, args)`; the shell turns that into an InvokeCall and gives it to the
// application's handler on the GUI thread. The handler either takes the call (moves it out and
// returns true) or leaves it (returns false), in which case the shell rejects it with
// command_not_found_message(). A taken call is answered through its Responder exactly once, from
// any thread; the answer travels back to the GUI thread by itself.
//
// Header-only, so the command code and its tests need no GUI library.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include <nlohmann/json.hpp>

namespace quarn::desktop::shell {

// Sends one answer of a call to the page: `ok` resolves the page's promise with `value`,
// otherwise it rejects with `value`. Called at most once, on any thread.
using AnswerSink = std::function<void(bool ok, nlohmann::json value)>;

// The text a call is rejected with when its task ends without answering.
inline constexpr std::string_view UNANSWERED_MESSAGE = "the command ended without an answer";

// Answers one call exactly once. Movable, not copyable; resolve/reject may run on any thread.
// Only the first answer counts. A responder destroyed unanswered rejects with
// UNANSWERED_MESSAGE, so the page's promise always settles.
class Responder {
 public:
  Responder() = default;  // answers nowhere
  explicit Responder(AnswerSink sink) : slot_(std::make_shared<Slot>()) {
    slot_->sink = std::move(sink);
  }
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      // The call this responder was holding would otherwise never settle.
      if (slot_) answer(false, std::string(UNANSWERED_MESSAGE));
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() {
    if (slot_) answer(false, std::string(UNANSWERED_MESSAGE));
  }

  void resolve(nlohmann::json value) { answer(true, std::move(value)); }
  void reject(nlohmann::json error) { answer(false, std::move(error)); }
  bool answered() const {
    if (!slot_) return true;
    std::lock_guard lock(slot_->mutex);
    return !slot_->sink;
  }

 private:
  void answer(bool ok, nlohmann::json value) {
    if (!slot_) return;
    AnswerSink sink;
    {
      std::lock_guard lock(slot_->mutex);
      sink = std::move(slot_->sink);
      slot_->sink = nullptr;
    }
    if (sink) sink(ok, std::move(value));
  }
  struct Slot {
    std::mutex mutex;
    AnswerSink sink;  // emptied by the first answer
  };
  std::shared_ptr<Slot> slot_;
};

// The states that native code registered with the shell, one per type.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::shared_ptr<void>(std::move(state));
  }
  // The registered state of type T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// One command call of the page.
struct InvokeCall {
  std::string command;           // the name the page called, e.g. "api"
  nlohmann::json args;           // always a JSON object
  Responder responder;           // answers the page's promise
  const StateRegistry* states{};  // lives as long as the process
};

// The application's command handler: moves the call out and returns true when it takes it.
using InvokeHandler = std::function<bool(InvokeCall& call)>;

// The shell's own rejection texts.
inline std::string command_not_found_message(std::string_view command) {
  return "command " + std::string(command) + " not found";
}
// An argument that is missing or has the wrong type.
inline std::string invalid_argument_message(std::string_view command, std::string_view key,
                                            std::string_view expected) {
  return "invalid argument `" + std::string(key) + "` for command " + std::string(command) +
         ": expected " + std::string(expected);
}
// A registered state the command needs but the application never registered.
inline std::string state_missing_message(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " needs the state `" + std::string(key) +
         "`, which the application never registered";
}

}  // namespace quarn::desktop::shell
