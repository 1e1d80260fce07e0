/*
 * Turns registry rows into a PID and a time and asks the process identity check whether that PID
 * is still the run. The alive test and the stop both go through recorded_run, so a row it cannot
 * read is neither alive nor killed. The queries over BACKUP rows end at the first live one, while
 * the cleanup judges all rows before it deletes any.
 */
#include "platform/process_registry.h"

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_output.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "log/log.h"
#include "platform/process_identity.h"
#include "store/local_db.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {

namespace {

struct RecordedRun {
  pid_t pid;
  std::chrono::system_clock::time_point recorded_at;
};

// The row's PID and the moment the row was written (stored as local time).
std::optional<RecordedRun> recorded_run(const Row& row) {
  auto pid = row.integer("Pid");
  auto created = row.text("CreatedAt");
  if (!pid || *pid <= 0 || !created) return std::nullopt;
  auto local = parse_known_date_time(*created);
  if (!local) return std::nullopt;
  // A local time that parses but cannot be converted makes the row unreadable too, instead of
  // failing the caller.
  try {
    return RecordedRun{static_cast<pid_t>(*pid),
                       std::chrono::system_clock::time_point(std::chrono::seconds(local_to_epoch_seconds(*local)))};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool any_running(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    if (is_registered_run_alive(row)) return true;
  }
  return false;
}

}  // namespace

bool is_registered_run_alive(const Row& row) {
  auto run = recorded_run(row);
  if (!run) return false;
  try {
    return is_live_service_run(run->pid, run->recorded_at);
  } catch (const std::exception& error) {
    throw Error(app_output("FAILED_CHECK_JOB_RUN", error.what()));
  }
}

RunStop stop_registered_run(const Row& row, std::chrono::milliseconds wait, Clock& clock) {
  auto run = recorded_run(row);
  if (!run) return RunStop::not_ours;
  // No alive test is needed first: stop_service_run makes the same identity check itself, after
  // opening its pidfd.
  return stop_service_run(run->pid, run->recorded_at, wait, clock);
}

bool is_process_running(std::int64_t item_id, LocalDB& db) {
  return log_call(LogContract::ModuleMethod, "is_process_running", [&] {
    return any_running(db.get_process(item_id, process_types::BACKUP));
  }, item_id);
}

bool is_process_with_main_id_running(std::int64_t item_id, LocalDB& db) {
  try {
    return any_running(db.get_process_by_main_id(item_id, process_types::BACKUP));
  } catch (const std::exception& error) {
    log_error(error, "is_process_with_main_id_running");
    return false;
  }
}

void delete_all_stopped_process(LocalDB& db) {
  log_call(LogContract::ModuleMethod, "delete_all_stopped_process", [&] {
    // Rows are deleted by PID: a PID that an older, dead run also recorded stays while any of
    // its rows is a live run.
    const std::vector<Row> rows = db.get_all_process();
    std::set<std::int64_t> live, stopped;
    // PID 700 with one dead and one live row lands in both sets, so the second loop keeps it. A
    // row without a PID enters neither set and stays. A check that throws ends the cleanup before
    // the first delete.
    for (const Row& row : rows) {
      auto pid = row.integer("Pid");
      if (pid) (is_registered_run_alive(row) ? live : stopped).insert(*pid);
    }
    for (std::int64_t pid : stopped) {
      if (!live.contains(pid)) db.delete_process_by_pid(pid);
    }
  });
}

}  // namespace dorvex
