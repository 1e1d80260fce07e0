/*
 * Implements Clock over the standard steady and system clocks, through one shared instance built
 * on first use.
 */
#include "util/clock.h"

#include <algorithm>
#include <thread>

#include "util/deadline.h"

namespace dorvex {

namespace {

class SystemClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    // With 200 ms left, a 500 ms request sleeps 200 ms; when no time is left, the call returns at
    // once.
    if (auto left = remaining_time()) duration = std::min(duration, *left);
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
  }
};

}  // namespace

Clock& system_clock_instance() {
  static SystemClock clock;
  return clock;
}

}  // namespace dorvex
