// RunState: who a run is and what changes while it runs. The job log files its records under it,
// the run's service calls name it, and the stages update it: the service's run id once learnt,
// the backup type of the object being backed up, the silent mode given up when the agent syncs.
// The first settings phase fills it from the record it builds; a run closed from outside gets
// one built from its run row.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/run_codes.h"

namespace dorvex {

struct RunState {
  std::optional<std::int64_t> backup_id;         // the local run id
  std::optional<std::int64_t> backup_remote_id;  // the service's run id, once learnt
  std::optional<std::int64_t> job_id;
  std::string agent_key;
  int job_mode = backup_job_mode::MANUAL;
  bool is_console_mode = false;  // records are also printed
  bool is_silent_mode = false;   // the service hears of the run only from the bulk upload
  std::string backup_type;       // the object being backed up now ("FULL", "FOLDER"...)
  // The database backup type the job's triggers are told; none before the first database.
  std::optional<std::string> backup_type_for_trigger;

  // backup_id, or Error MISSING_RUN_VALUE naming "BackupId" when the run has none.
  std::int64_t required_backup_id() const;
  // job_id, or Error MISSING_RUN_VALUE naming "JobId".
  std::int64_t required_job_id() const;
};

// Never throws: absent keys give the defaults. Flags count only as JSON true.
RunState read_run_state(const nlohmann::json& record);

}  // namespace dorvex
