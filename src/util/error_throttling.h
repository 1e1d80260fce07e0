// Throttled reporting of a repeating error: one report per distinct error text per window, each
// report carrying how often the text occurred since the previous one. Counters live in this
// object (one per loop process); time comes from a Clock so tests need not wait.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "util/clock.h"

namespace dorvex {

class ErrorThrottling {
 public:
  static constexpr std::chrono::seconds DEFAULT_WINDOW{300};

  explicit ErrorThrottling(Clock& clock) : clock_(clock) {}

  // Counts one more occurrence of error; true when it may be reported now, that is when the same
  // text was last reported at least window ago, or never (now then becomes its last report).
  bool check_error_throttling(const std::string& error, std::chrono::seconds window = DEFAULT_WINDOW);

  // The occurrences counted since the last report, this one included; resets the count to 0
  // unless told otherwise.
  int get_error_count(const std::string& error, bool reset = true);

 private:
  struct Entry {
    int count = 0;
    bool reported = false;
    std::chrono::steady_clock::time_point last_report;
  };
  Clock& clock_;
  std::map<std::string, Entry> entries_;
};

}  // namespace dorvex
