// The time limit of one script run: a time-out above 0 seconds bounds the run (util/deadline.h);
// 0 or less means no limit, never a limit that has already passed.
#pragma once

#include <chrono>
#include <optional>

#include "util/deadline.h"

namespace dorvex {

class ScriptDeadline {
 public:
  explicit ScriptDeadline(int timeout_seconds) {
    if (timeout_seconds > 0) scope_.emplace(std::chrono::seconds(timeout_seconds));
  }

 private:
  std::optional<DeadlineScope> scope_;
};

}  // namespace dorvex
