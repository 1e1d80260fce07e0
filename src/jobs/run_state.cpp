#include "jobs/run_state.h"

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/outside_values.h"

namespace dorvex {

std::int64_t RunState::required_backup_id() const {
  if (!backup_id) throw Error(app_output("MISSING_RUN_VALUE", "BackupId"));
  return *backup_id;
}

std::int64_t RunState::required_job_id() const {
  if (!job_id) throw Error(app_output("MISSING_RUN_VALUE", "JobId"));
  return *job_id;
}

RunState read_run_state(const nlohmann::json& record) {
  RunState state;
  state.backup_id = integer_value(record, "BackupId");
  state.backup_remote_id = integer_value(record, "BackupRemoteId");
  state.job_id = integer_value(record, "JobId");
  state.agent_key = lenient_text(record, "AgentKey");
  state.job_mode = static_cast<int>(integer_value(record, "JobMode").value_or(backup_job_mode::MANUAL));
  state.is_console_mode = strict_true(record, "IsConsoleMode");
  state.is_silent_mode = strict_true(record, "IsSilentMode");
  state.backup_type = lenient_text(record, "BackupType");
  state.backup_type_for_trigger = text_value(record, "BackupTypeForTrigger");
  return state;
}

}  // namespace dorvex
