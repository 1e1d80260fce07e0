// Helpers shared by the store's tests: a fresh migrated database in a private application
// directory, a clock frozen at a chosen local time, and a compact text form of query results.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "store/local_db.h"
#include "support/temp_app_dir.h"
#include "util/date_time.h"

namespace dorvex::testing {

// A wall clock standing still at a local date-time (microseconds included).
class FrozenClock : public Clock {
 public:
  explicit FrozenClock(const DateTime& local)
      : wall_(std::chrono::system_clock::time_point(std::chrono::seconds(local_to_epoch_seconds(local))) +
              std::chrono::microseconds(local.microsecond)) {}
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() override { return wall_; }
  void sleep_for(std::chrono::milliseconds) override {}

 private:
  std::chrono::system_clock::time_point wall_;
};

// Rows as "a|b|c" lines joined by "\n"; NULL prints as "NULL".
inline std::string dump(const std::vector<Row>& rows) {
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += "\n";
    bool first = true;
    for (const auto& [name, value] : row.columns()) {
      out += first ? "" : "|";
      first = false;
      out += std::holds_alternative<std::monostate>(value) ? std::string("NULL") : value_text(value);
    }
  }
  return out;
}

inline std::string dump(LocalDB& db, std::string_view sql) { return dump(db.fetch_all(sql)); }

// Runs body in a forked child; the child's exit status is 0 when body returned, 1 when it threw
// (the error text goes to stderr). Returns the child's pid.
inline pid_t fork_child(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int status = 0;
    try {
      body();
    } catch (const std::exception& error) {
      fprintf(stderr, "child %d failed: %s\n", getpid(), error.what());
      status = 1;
    }
    fflush(stderr);
    _exit(status);
  }
  return pid;
}

// Waits for a child of fork_child; true when it succeeded.
inline bool child_succeeded(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace dorvex::testing
