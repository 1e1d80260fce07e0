// A clock for destination tests: the real time shifted by a chosen offset, and sleeps that only
// count (so guarded retries run without waiting).
#pragma once

#include <chrono>

#include "util/clock.h"

namespace dorvex::testing {

class ShiftedClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now() + offset; }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now() + offset; }
  void sleep_for(std::chrono::milliseconds duration) override {
    ++sleeps;
    slept += duration;
  }

  std::chrono::milliseconds offset{0};
  int sleeps = 0;
  std::chrono::milliseconds slept{0};
};

}  // namespace dorvex::testing
