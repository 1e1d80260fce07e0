#include "store/busy_retry.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "log/log.h"
#include "util/clock.h"
#include "util/deadline.h"

namespace dorvex {

void pause_after_busy(const DatabaseError& error, int attempt, bool log_it) {
  if (log_it) log_data(error.what());
  // 2, 4, 8 ... up to 50 ms, shifted by the pid so that two waiting processes drift apart.
  int base = std::min(50, 2 << std::min(attempt, 5));
  int jitter = static_cast<int>(getpid() % 7);
  system_clock_instance().sleep_for(std::chrono::milliseconds(base + jitter));
  check_deadline();
}

}  // namespace dorvex
