// Retrying an operation with a per-attempt time-out and growing pauses.
//
// run_method_with_number_attempts_and_timeout(operation, attempts, time_out, sleep_between_attempts)
// calls operation() up to `attempts` times and returns its first result. With time_out > 0 seconds
// each attempt runs inside a DeadlineScope: blocking calls inside it give up at the deadline, and an
// attempt that ends after its deadline (by throwing, or by returning late) ends with TimeoutError
// ("Timeout exception! ") and counts as failed. After the last attempt the error propagates; a
// DestinationFileDoesNotExist is raised afresh. When a deadline of an enclosing scope has passed,
// no further attempt is made: that scope's time-out bounds all of ours.
//
// Pauses between attempts (whole seconds, taken through the Clock): 1 after
// DestinationFileDoesNotExist; otherwise base * 2^(i-1) plus a random 0..half of that (both
// included), where i is the failed attempt's number and base is sleep_between_attempts, or four
// times it after an HTTP 500 or 503.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/errors.h"
#include "util/clock.h"
#include "util/deadline.h"
#include "util/random_source.h"

namespace dorvex {

namespace retry_detail {

// Seconds to pause after attempt number `attempt` (1-based) failed with `error`.
std::int64_t pause_seconds(std::exception_ptr error, int attempt, int sleep_between_attempts, RandomSource& random);

// True when a deadline set outside the current attempt's own scope has passed.
bool outer_deadline_passed(const std::optional<Deadline>& outer);

// Writes a data line about a failed attempt to the diagnostic log.
void note_failed_attempt(std::exception_ptr error, int attempt, int attempts);

// Rethrows the error of the last attempt (a fresh DestinationFileDoesNotExist for that type).
[[noreturn]] void rethrow_final(std::exception_ptr error);

template <typename Operation>
auto run_attempt(Operation& operation, int time_out) {
  if (time_out <= 0) return operation();
  DeadlineScope scope{std::chrono::seconds(time_out)};
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Operation&>>) {
      operation();
      if (scope.expired()) throw TimeoutError();
    } else {
      auto result = operation();
      if (scope.expired()) throw TimeoutError();
      return result;
    }
  } catch (const TimeoutError&) {
    throw;
  } catch (...) {
    // The operation gave up because its time ran out (a refused connection, a killed child):
    // what the caller must see is the time-out.
    if (scope.expired()) throw TimeoutError();
    throw;
  }
}

}  // namespace retry_detail

template <typename Operation>
auto run_method_with_number_attempts_and_timeout(Operation&& operation, int attempts = 1, int time_out = 0,
                                                 int sleep_between_attempts = 1,
                                                 Clock& clock = system_clock_instance(),
                                                 RandomSource& random = system_random_source()) {
  const std::optional<Deadline> outer = current_deadline();
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr error;
    try {
      return retry_detail::run_attempt(operation, time_out);
    } catch (...) {
      error = std::current_exception();
    }
    retry_detail::note_failed_attempt(error, attempt, attempts);
    if (attempt >= attempts) retry_detail::rethrow_final(error);
    if (retry_detail::outer_deadline_passed(outer)) throw TimeoutError();
    clock.sleep_for(std::chrono::seconds(retry_detail::pause_seconds(error, attempt, sleep_between_attempts, random)));
    if (retry_detail::outer_deadline_passed(outer)) throw TimeoutError();
  }
}

}  // namespace dorvex
