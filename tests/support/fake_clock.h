// Clocks for tests, so that retries, pauses and loops run without waiting:
// - RecordingClock: time stands still except when the code under test sleeps; every sleep is
//   recorded and moves both clocks on instead of being waited for.
// - InstantClock: the real time (the wall time moved by `shift`), every sleep recorded and none
//   waited for.
#pragma once

#include <chrono>
#include <cstdint>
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

class InstantClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override;
  std::chrono::system_clock::time_point wall_now() override;
  void sleep_for(std::chrono::milliseconds duration) override;

  std::vector<std::chrono::milliseconds> sleeps;
  std::chrono::system_clock::duration shift{0};
};

// A wall time given in milliseconds since the epoch.
inline std::chrono::system_clock::time_point wall_at(std::int64_t epoch_milliseconds) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(epoch_milliseconds));
}

}  // namespace dorvex::testing
