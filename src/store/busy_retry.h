// Waiting out a busy database. SQLite's busy time-out already waits inside each call; when a call
// still reports busy, the whole attempt (one statement, or one transaction) is started again after
// a short pause, without limit: a lock held by another process always ends, and callers must never
// see "database is locked". An expired per-attempt deadline (util/deadline.h) ends the wait with
// TimeoutError, so a time-limited operation still regains control.
#pragma once

#include <string_view>
#include <utility>

#include "store/database_error.h"

namespace dorvex {

// Pauses before retry number attempt (0 for the first retry); throws TimeoutError when the
// current deadline has passed. When log_it is set, the busy error's text goes to the method log.
void pause_after_busy(const DatabaseError& error, int attempt, bool log_it);

template <typename Attempt>
auto retry_while_busy(Attempt&& attempt, bool log_retries = false) {
  for (int n = 0;; ++n) {
    try {
      return attempt();
    } catch (const DatabaseError& error) {
      if (!error.is_busy()) throw;
      pause_after_busy(error, n, log_retries);
    }
  }
}

}  // namespace dorvex
