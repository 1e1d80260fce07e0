#include "daemon/job_lost_run_closer.h"

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/definitions.h"
#include "jobs/database_planner.h"
#include "jobs/job.h"
#include "log/log.h"
#include "store/row.h"

namespace dorvex {

void JobLostRunCloser::close(const Row& backup, std::string_view agent_key) {
  log_call(LogContract::Method, "JobLostRunCloser.close", [&] {
    // Closing a run needs no backup-type decision: a planner that refuses every call is enough.
    UnavailableDatabasePlanner planner;
    Job job(db_, service_, environment_, planner);
    nlohmann::json settings = job.get_backup_settings(backup, agent_key);

    nlohmann::json error_record = nlohmann::json::object();
    auto remote_id = backup.integer("RemoteId");
    error_record["BackupRemoteId"] = remote_id ? nlohmann::json(*remote_id) : nlohmann::json(nullptr);
    error_record["BackupId"] = settings["BackupId"];
    error_record["Severity"] = severity_params::Error;
    error_record["IsConsoleMode"] = false;
    error_record["IsSilentMode"] = true;
    error_record["AgentKey"] = std::string(agent_key);
    job.log().send_error_log_local(error_record, std::string(app_output("INTERRUPTED_JOB")));

    job.record() = settings;
    job.send_unsend_backup_logs(settings["BackupId"].get<std::int64_t>(), settings["JobMode"].get<int>());
    job.end_job();
  }, backup.integer("Id"));
}

}  // namespace dorvex
