// Codes of runs and their records: job modes and types, the kinds of registered processes, script
// kinds, update sources, job-log severities and system-event codes.
#pragma once

#include <string_view>

namespace dorvex {

namespace backup_job_mode {
inline constexpr int MANUAL = 1;
inline constexpr int SCHEDULE = 2;
inline constexpr int CLI = 3;
}  // namespace backup_job_mode

namespace job_types {
inline constexpr std::string_view MAINTENANCE = "Maintenance";
inline constexpr std::string_view BACKUP = "Backup";
}  // namespace job_types

namespace process_types {
inline constexpr int BACKUP = 0;
inline constexpr int RESTORE_BACKUP = 1;
inline constexpr int DOWNLOAD_BACKUP = 2;
inline constexpr int DOWNLOAD_FOLDER = 3;
}  // namespace process_types

inline constexpr std::string_view OPERATION_SHORT_CODE_JOB = "b";
inline constexpr std::string_view OPERATION_SHORT_CODE_RESTORE = "r";

namespace run_script_types {
inline constexpr std::string_view BEFORE_BACKUP = "BEFORE_BACKUP";
inline constexpr std::string_view AFTER_BACKUP = "AFTER_BACKUP";
inline constexpr std::string_view MAINTENANCE = "MAINTENANCE";
}  // namespace run_script_types

inline constexpr int CMD_SCRIPT_TYPE = 0;
inline constexpr int SQL_SCRIPT_TYPE = 1;

namespace update_app_sources {
inline constexpr int AUTO = 0;
inline constexpr int MANUALLY = 1;
}  // namespace update_app_sources

// Severity of a job-log record.
namespace severity_params {
inline constexpr int Debug = 1;
inline constexpr int Info = 2;
inline constexpr int Warning = 3;
inline constexpr int Error = 4;
}  // namespace severity_params

namespace event_types {
inline constexpr int UNKNOWN = 0;
inline constexpr int ERROR = 1;
inline constexpr int WARNING = 2;
inline constexpr int INFO = 3;
inline constexpr int SUCCESS_AUDIT = 4;
inline constexpr int FAILED_AUDIT = 5;
}  // namespace event_types

namespace events_id {
inline constexpr int ERROR = 1;
inline constexpr int FORCE_UPDATE = 2006;
}  // namespace events_id

}  // namespace dorvex
