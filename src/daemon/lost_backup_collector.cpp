/*
 * Finds unfinished backup runs whose processes are gone and has a LostRunCloser close them. Each
 * run passes two tests, no live process and sufficient age, before it is reported and closed.
 */
#include "daemon/lost_backup_collector.h"

#include <sstream>
#include <string>

#include "core/app_output.h"
#include "core/errors.h"
#include "daemon/not_available_yet.h"
#include "log/log.h"
#include "platform/process_registry.h"
#include "store/local_db.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {

void PendingLostRunCloser::close(const Row&, std::string_view) {
  throw NotAvailableYet("Closing an interrupted backup run");
}

// One live process under any of the three ids keeps the run; null ids are ignored, so a row with
// none counts as lost.
bool LostBackupCollector::is_lost(const Row& backup) {
  for (const char* column : {"Id", "RemoteId", "JobId"}) {
    auto id = backup.integer(column);
    if (id && is_process_with_main_id_running(*id, db_)) return false;
  }
  return true;
}

void LostBackupCollector::handle(const Row& backup, std::string_view agent_key) {
  if (!is_lost(backup)) return;
  const std::string start_text = backup.text("StartTime").value_or("");
  // The full pattern is tried first, then the other known formats; a start time that fits none
  // raises, as the age cannot be judged.
  auto start = parse_date_time(start_text, FULL_DATE_TIME_PATTERN);
  if (!start) start = parse_known_date_time(start_text);
  if (!start) throw Error(app_output("FAILED_CONVERT_TO_DATE", start_text, app_output("UNKNOWN_DATE_FORMAT")));
  const DateTime now = local_from_time_point(clock_.wall_now());
  const std::int64_t age_us = naive_microseconds(now) - naive_microseconds(*start);
  // A run exactly MAX_RUN_AGE old is still left alone.
  if (age_us <= std::chrono::duration_cast<std::chrono::microseconds>(MAX_RUN_AGE).count()) return;

  std::ostringstream processes;
  processes << db_.get_all_process();
  events_.send(ClientEvent::TraceAppError,
               app_output("INCOMPLETE_BACKUP_INVALID_PID", backup.text("Id").value_or("None"),
                          backup.text("RemoteId").value_or("None"), processes.str()));
  auto job_id = backup.integer("JobId");
  // When the job no longer exists the run is reported but not closed.
  if (job_id && db_.get_job_by_id(*job_id)) closer_.close(backup, agent_key);
  clock_.sleep_for(PAUSE_AFTER_CLOSE);
}

void LostBackupCollector::cleanup_lost_backup_logs() {
  log_call(LogContract::Method, "LostBackupCollector.cleanup_lost_backup_logs", [&] {
    auto agent = db_.get_current_agent();
    if (!agent) return;
    const std::string agent_key = agent->text("AgentKey").value_or("");
    for (const Row& backup : db_.get_unfinished_backup_job()) {
      // Caught per run, so one failure does not keep the remaining runs from being handled.
      try {
        handle(backup, agent_key);
      } catch (const std::exception& error) {
        events_.send(ClientEvent::FailedRunLogsCollector, app_output("FAILED_HANDLE_UNSENT_BACKUP_LOGS", error.what()));
        clock_.sleep_for(PAUSE_AFTER_FAILURE);
      }
    }
  });
}

}  // namespace dorvex
