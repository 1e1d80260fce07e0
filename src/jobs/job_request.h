// The job request map: the one shape in which the scheduler, the run-job message and the console
// ask for a run. job_request_from_json reads it from the JSON form a message or a test carries and
// refuses values that cannot start a run.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace dorvex {

struct JobRequest {
  std::int64_t job_id = 0;                 // JobId
  std::string job_backup_type;             // JobBackupType: FULL, DIFF, LOG or INC
  int job_mode = 0;                        // JobMode: backup_job_mode::MANUAL, SCHEDULE or CLI
  std::optional<std::string> job_info;     // JobInfo: the job settings document; nothing reads the stored one
  std::optional<std::int64_t> message_id;  // MessageId: the message that ordered the run
  std::optional<bool> is_console_mode;     // IsConsoleMode
  bool is_maintenance_job = false;         // IsMaintenanceJob (set by the runner)
  // SendMessage and Message: answers the ordering message before the work starts (the message
  // travels inside the function); empty when nothing orders the run by message.
  std::function<void(bool is_success, const std::string& message)> send_message;
};

// Reads the keys JobId, JobBackupType, JobMode, JobInfo, MessageId (a number or a decimal text),
// IsConsoleMode and IsMaintenanceJob. Throws Error (JOB_BAD_REQUEST) for a missing or wrong job
// id, a backup type other than FULL, DIFF, LOG and INC, a run mode other than 1, 2 and 3, or a
// message id that is not a whole number.
JobRequest job_request_from_json(const nlohmann::json& map);

// True for FULL, DIFF, LOG and INC: the types a job can be asked to run.
bool is_job_backup_type(std::string_view word);

}  // namespace dorvex
