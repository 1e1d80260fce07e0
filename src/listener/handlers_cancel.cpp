// Handler of CANCEL_JOB: stops a running backup run found by the service's run id. A failed
// cancel is reported to the service as a client error; the message is still answered.
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "jobs/database_planner.h"
#include "jobs/job.h"
#include "jobs/run_environment.h"
#include "listener/message_params.h"
#include "listener/server_message.h"
#include "log/log.h"
#include "service/trace_event.h"

namespace dorvex {

void ServerMessage::cancel_job(const nlohmann::json& params) {
  auto agent = db_.get_current_agent();
  auto key = agent ? agent->text("AgentKey") : std::nullopt;
  if (!key || key->empty()) throw Error(std::string(app_output("UNREGISTERED_COMP")));
  if (auto backup_id = optional_integer_param(params, "BackupId")) {
    try {
      SystemRunEnvironment environment(db_, clock_);
      // Cancelling needs no backup-type decision: a planner that refuses every call is enough.
      UnavailableDatabasePlanner planner;
      Job(db_, service_, environment, planner).cancel_job(*backup_id);
    } catch (const std::exception& error) {
      log_error(error, "ServerMessage.cancel_job");
      trace_app_error(error, app_output("FAILED_CANCELATION_JOB"));
    }
  }
  mark_message_as_read(params, success_answer());
}

}  // namespace dorvex
