// A Clock for tests: time stands still except when the code under test sleeps, and every sleep is
// recorded instead of waited for.
#pragma once

#include <chrono>
#include <vector>

#include "util/clock.h"

namespace dorvex::testing {

class RecordingClock : public Clock {
 public:
  explicit RecordingClock(std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point{})
      : wall_(wall) {}

  std::chrono::steady_clock::time_point now() override { return steady_; }
  std::chrono::system_clock::time_point wall_now() override { return wall_; }
  void sleep_for(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    steady_ += duration;
    wall_ += duration;
  }

  std::vector<std::chrono::milliseconds> sleeps;

 private:
  std::chrono::steady_clock::time_point steady_{};
  std::chrono::system_clock::time_point wall_;
};

// A wall time given in milliseconds since the epoch.
inline std::chrono::system_clock::time_point wall_at(std::int64_t epoch_milliseconds) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(epoch_milliseconds));
}

}  // namespace dorvex::testing
