// Per-attempt time-outs without signals. A DeadlineScope sets the moment by which the work inside
// it must end; every blocking call of the agent (child processes, HTTP, sockets, SSH) reads the
// nearest deadline and gives up when it passes, and the scope's owner then raises TimeoutError
// ("Timeout exception! "). Scopes nest: the nearest (earliest) deadline applies.
// Deadlines are per process; a forked child inherits the ones active when it was forked.
#pragma once

#include <chrono>
#include <optional>

namespace dorvex {

using Deadline = std::chrono::steady_clock::time_point;

class DeadlineScope {
 public:
  explicit DeadlineScope(std::chrono::milliseconds time_out);
  ~DeadlineScope();
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

  Deadline deadline() const { return deadline_; }
  bool expired() const;

 private:
  Deadline deadline_;
  std::optional<Deadline> previous_;
};

// The earliest active deadline of this process, if any.
std::optional<Deadline> current_deadline();

// Time left before the current deadline (zero when passed); nullopt when there is none.
std::optional<std::chrono::milliseconds> remaining_time();

// Throws TimeoutError when the current deadline has passed.
void check_deadline();

}  // namespace dorvex
