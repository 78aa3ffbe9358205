/*
 * Gives each command call at most one answer, from whichever thread comes first. The sink sits in
 * a slot behind a mutex; the first resolve or reject takes it out, and later ones find it empty. A
 * responder that is destroyed or overwritten while still unanswered rejects the call itself, so
 * the page is not left waiting.
 */
#include "quarn/desktop/shell/invoke.hpp"

namespace quarn::desktop::shell {

Responder::Responder(AnswerSink sink) : slot_(std::make_shared<Slot>()) {
  slot_->sink = std::move(sink);
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call this responder was holding would otherwise never settle.
    if (slot_) answer(false, std::string(UNANSWERED_MESSAGE));
    slot_ = std::move(other.slot_);
  }
  return *this;
}

Responder::~Responder() {
  if (slot_) answer(false, std::string(UNANSWERED_MESSAGE));
}

void Responder::resolve(nlohmann::json value) { answer(true, std::move(value)); }

void Responder::reject(nlohmann::json error) { answer(false, std::move(error)); }

// A responder whose slot was moved away counts as answered, since the duty to answer went with the
// slot.
bool Responder::answered() const {
  if (!slot_) return true;
  std::lock_guard lock(slot_->mutex);
  return !slot_->sink;
}

void Responder::answer(bool ok, nlohmann::json value) {
  if (!slot_) return;
  AnswerSink sink;
  {
    std::lock_guard lock(slot_->mutex);
    sink = std::move(slot_->sink);
    // A moved-from std::function is in an unspecified state, so it is cleared explicitly for the
    // emptiness checks.
    slot_->sink = nullptr;
  }
  // Runs outside the lock, so a sink may call back into the responder without deadlocking.
  if (sink) sink(ok, std::move(value));
}

std::string command_not_found_message(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string invalid_argument_message(std::string_view command, std::string_view key,
                                     std::string_view expected) {
  return "invalid argument `" + std::string(key) + "` for command " + std::string(command) +
         ": expected " + std::string(expected);
}

std::string state_missing_message(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " needs the state `" + std::string(key) +
         "`, which the application never registered";
}

}  // namespace quarn::desktop::shell
