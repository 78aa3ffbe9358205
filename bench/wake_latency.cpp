// How long a sleeping thread takes to run once another thread wakes it, against how long it slept:
// each hand-off of a run between threads pays this. The waking thread spins through the pause, so
// only the woken one sleeps; the time is from the notify to the woken thread's first instruction.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void measure(std::chrono::microseconds asleep, int wakes) {
  std::mutex mutex;
  std::condition_variable changed;
  bool go = false, stop = false;
  Clock::time_point sent;
  std::vector<double> latencies;
  std::thread sleeper([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return go || stop; });
      if (stop) return;
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      go = false;
    }
  });
  for (int i = 0; i < wakes; ++i) {
    for (const auto until = Clock::now() + asleep; Clock::now() < until;) {
    }
    {
      std::lock_guard lock(mutex);
      go = true;
      sent = Clock::now();
    }
    changed.notify_one();
    for (;;) {
      std::lock_guard lock(mutex);
      if (!go) break;
    }
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  changed.notify_one();
  sleeper.join();
  std::sort(latencies.begin(), latencies.end());
  std::printf("asleep %5lld us: wake-up median %6.1f us, p90 %6.1f us\n", static_cast<long long>(asleep.count()),
              latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10]);
}

}  // namespace

int main() {
  for (int us : {20, 100, 200, 500, 1000, 2000}) measure(std::chrono::microseconds(us), 1500);
}
