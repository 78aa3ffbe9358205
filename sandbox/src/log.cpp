/*
 * Routes events to one process-wide sink that can be swapped while other threads log. An event
 * passes two gates: a cached maximum level, then the sink's own test of level and target. Setting
 * a sink also refreshes the cache, and a null sink makes it 0, which stops every level above 0.
 */
#include "quarn/sandbox/log.hpp"

#include <atomic>

namespace quarn::sandbox::log {
namespace {

std::atomic<std::shared_ptr<Sink>>& sink_slot() {
  static std::atomic<std::shared_ptr<Sink>> slot;
  return slot;
}

// Kept beside the sink so that a disabled event costs one relaxed load, not a shared_ptr copy.
std::atomic<std::uint8_t> max_level_cache{0};

void remember_max_level(const std::shared_ptr<Sink>& sink) {
  max_level_cache.store(sink ? static_cast<std::uint8_t>(sink->max_level()) : 0, std::memory_order_relaxed);
}

}  // namespace

// Succeeds only while the slot is empty; otherwise it returns false and leaves the current sink
// and cached level alone.
bool install_sink(std::shared_ptr<Sink> sink) {
  std::shared_ptr<Sink> none;
  auto* raw = sink.get();
  if (!sink_slot().compare_exchange_strong(none, std::move(sink))) return false;
  max_level_cache.store(raw ? static_cast<std::uint8_t>(raw->max_level()) : 0, std::memory_order_relaxed);
  return true;
}

std::shared_ptr<Sink> replace_sink(std::shared_ptr<Sink> sink) {
  remember_max_level(sink);
  return sink_slot().exchange(std::move(sink));
}

bool enabled(Level level, std::string_view target) {
  if (static_cast<std::uint8_t>(level) > max_level_cache.load(std::memory_order_relaxed)) return false;
  auto sink = sink_slot().load();
  return sink && sink->enabled(level, target);
}

void write(const Event& event) {
  if (static_cast<std::uint8_t>(event.level) > max_level_cache.load(std::memory_order_relaxed)) return;
  // This shared copy keeps the sink alive through the call even if another thread replaces it.
  auto sink = sink_slot().load();
  if (sink && sink->enabled(event.level, event.target)) sink->write(event);
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::string optional_int_text(const std::optional<std::int32_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace quarn::sandbox::log
