/*
 * Each distinct error text has its own counter and last report time, and its entry stays for the
 * life of the object.
 */
#include "util/error_throttling.h"

namespace dorvex {

bool ErrorThrottling::check_error_throttling(const std::string& error, std::chrono::seconds window) {
  Entry& entry = entries_[error];
  // Counted before the window test, so suppressed occurrences also show up in the next report's
  // count.
  ++entry.count;
  const auto now = clock_.now();
  if (entry.reported && now - entry.last_report < window) return false;
  entry.reported = true;
  entry.last_report = now;
  return true;
}

int ErrorThrottling::get_error_count(const std::string& error, bool reset) {
  auto it = entries_.find(error);
  if (it == entries_.end()) return 0;
  int count = it->second.count;
  if (reset) it->second.count = 0;
  return count;
}

}  // namespace dorvex
