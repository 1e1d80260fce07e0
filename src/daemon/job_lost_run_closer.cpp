#include "daemon/job_lost_run_closer.h"

#include "core/app_output.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "jobs/database_planner.h"
#include "jobs/job.h"
#include "log/log.h"
#include "store/local_db.h"
#include "store/row.h"

namespace dorvex {

namespace {
constexpr std::string_view kRunErrorAction = "Job_RunError1";
}  // namespace

// An earlier attempt that wrote the record but could not deliver it leaves it as the run's only
// unsent record (everything older was delivered before it was written), so the first page of
// unsent records always shows it.
bool JobLostRunCloser::has_unsent_interrupted_record(std::int64_t backup_id) {
  const std::string interrupted(app_output("INTERRUPTED_JOB"));
  for (const Row& log : db_.get_backup_logs(backup_id)) {
    if (log.text("ActionType") != std::optional<std::string>(kRunErrorAction)) continue;
    auto log_id = log.integer("Id");
    if (!log_id) continue;
    for (const Row& param : db_.get_backup_log_params(*log_id)) {
      if (param.text("ParamValue") == std::optional<std::string>(interrupted)) return true;
    }
  }
  return false;
}

void JobLostRunCloser::require_all_delivered(std::int64_t backup_id) {
  if (!db_.get_backup_logs(backup_id).empty()) throw Error(app_output("LOST_RUN_LOG_NOT_DELIVERED", backup_id));
}

void JobLostRunCloser::close(const Row& backup, std::string_view agent_key) {
  log_call(LogContract::Method, "JobLostRunCloser.close", [&] {
    // Closing a run needs no backup-type decision: a planner that refuses every call is enough.
    UnavailableDatabasePlanner planner;
    Job job(db_, service_, environment_, planner);
    const ClosingRun closing = job.get_backup_settings(backup, agent_key);
    job.take_over(closing);
    const std::int64_t backup_id = job.backup_id();
    const int run_mode = job.job_mode();

    // What the dead run left first: proves the service is reachable before anything is added.
    const bool interrupted_written = has_unsent_interrupted_record(backup_id);
    job.send_unsend_backup_logs(backup_id, run_mode);
    require_all_delivered(backup_id);

    if (!interrupted_written) {
      RunState interrupted;
      interrupted.backup_remote_id = job.backup_remote_id();
      interrupted.backup_id = backup_id;
      interrupted.job_id = closing.state.job_id;
      interrupted.is_console_mode = false;
      interrupted.is_silent_mode = true;
      interrupted.agent_key = std::string(agent_key);
      job.log().send_error_log_local(interrupted, std::string(app_output("INTERRUPTED_JOB")), severity_params::Error);
      job.send_unsend_backup_logs(backup_id, run_mode);
      require_all_delivered(backup_id);
    }
    job.end_job();
  }, backup.integer("Id"));
}

}  // namespace dorvex
