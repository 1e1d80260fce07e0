// Time source and sleep, behind an interface so retries and loops can be tested without waiting.
#pragma once

#include <chrono>

namespace dorvex {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  // Sleeps; ends early (without error) when the current deadline (util/deadline.h) passes first.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real clock.
Clock& system_clock_instance();

}  // namespace dorvex
