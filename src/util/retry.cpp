/*
 * Decides how long to wait after a failed attempt and which error finally leaves the retry loop.
 * The loop hands over each caught error as an exception_ptr, and the helpers learn its type by
 * rethrowing it into a matching catch.
 */
#include "util/retry.h"

#include <limits>
#include <string>

#include "log/log.h"

namespace dorvex {

namespace retry_detail {

namespace {

bool is_overloaded_server(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpStatusError& e) {
    return e.status() == 500 || e.status() == 503;
  } catch (...) {
    return false;
  }
}

bool is_missing_destination_file(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const DestinationFileDoesNotExist&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string error_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

std::int64_t pause_seconds(std::exception_ptr error, int attempt, int sleep_between_attempts, RandomSource& random) {
  if (is_missing_destination_file(error)) return 1;
  const std::int64_t initial = sleep_between_attempts;
  try {
    const std::int64_t base = is_overloaded_server(error) ? 4 * initial : initial;
    // With no positive base there is nothing to double, and random is not asked.
    if (base <= 0) return 0;
    // A doubling that leaves the 64-bit range falls back to the initial delay.
    const int doublings = attempt - 1;
    // Halving the maximum leaves room for the random part added below. With a base of 5 and
    // attempt 3, doublings is 2, delay is 20 and the pause is 20 to 30 seconds; after a 503 the
    // base is 20, which gives 80 to 120.
    if (doublings < 0 || doublings >= 62 || base > (std::numeric_limits<std::int64_t>::max() / 2 >> doublings)) {
      return initial;
    }
    const std::int64_t delay = base << doublings;
    return delay + random.between(0, delay / 2);
  } catch (...) {
    // A failing random source costs only the growth of the pause, so its error does not replace
    // the one being retried.
    return initial;
  }
}

bool outer_deadline_passed(const std::optional<Deadline>& outer) {
  return outer && std::chrono::steady_clock::now() >= *outer;
}

void rethrow_final(std::exception_ptr error) {
  if (is_missing_destination_file(error)) throw DestinationFileDoesNotExist();
  std::rethrow_exception(error);
}

void note_failed_attempt(std::exception_ptr error, int attempt, int attempts) {
  log_data("Attempt " + std::to_string(attempt) + " of " + std::to_string(attempts) +
           " failed: " + error_text(error));
}

}  // namespace retry_detail

}  // namespace dorvex
