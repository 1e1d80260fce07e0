// Plain inputs of the service client's operations, with the members the request bodies need.
// The callers that own these records (the job run, the backup log, the backup pipeline, the
// cleanup, the connection watchdog) fill them from their own state; each member names the key of
// that state it comes from. Times are milliseconds since the epoch unless named otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/run_codes.h"
#include "util/date_time.h"

namespace dorvex {

// The agent's version as sent at registration (three whole numbers).
struct AgentVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
};

// The run parameters of a job run (the job settings record) that BeginJob, EndJob and the mail
// rule read.
struct JobRunParameters {
  std::string agent_key;                              // AgentKey: the query of BeginJob
  std::optional<std::int64_t> message_id;             // MessageId; none for a scheduled run
  std::int64_t job_id = 0;                            // JobId
  std::string backup_type;                            // BackupType: a BACKUP_TYPES word (FULL, DIFF, ...)
  std::string backup_key;                             // BackupKey
  int job_mode = backup_job_mode::MANUAL;             // JobMode (BACKUP_JOB_MODE)
  std::optional<std::int64_t> job_credentials_id;     // JobCredentialsId of the job's connection
  std::optional<bool> is_encryption_enabled;          // IsEncryptionEnabled
  // EndJob:
  std::optional<std::int64_t> backup_remote_id;       // BackupRemoteId
  std::int64_t count_job_errors = 0;                  // CountJobErrors
  std::optional<std::int64_t> general_size;           // GeneralSize
  std::optional<std::int64_t> general_archive_size;   // GeneralArchiveSize
  // E-mail keys of the job:
  bool email_info_enabled = false;                              // EmailInfoEnabled
  std::optional<std::vector<std::string>> success_backup_types; // SuccessBackupTypes (service words)
  std::optional<std::string> success_mail_address_to;           // SuccessMailAddressTo
  std::optional<std::string> failure_mail_address_to;           // FailureMailAddressTo
  bool failure_mail_condition_enable = false;                   // FailureMailConditionEnable
  std::optional<std::string> failure_mail_condition_interval;   // FailureMailConditionInterval, "HH:MM:SS"
};

// The local run row that EndJob reads (table Backup).
struct LocalBackupRecord {
  std::optional<std::int64_t> remote_id;  // RemoteId
  std::string backup_type;                // BackupType: a BACKUP_TYPES word
};

struct BackupObjectFile {
  std::string file_name;               // FileName
  std::optional<std::string> out_id;   // OutId: the destination's identifier of the file
  std::int64_t file_size = 0;          // FileSize
};

// A backup object sent to one destination (TraceBackupObject), built by the backup pipeline.
struct BackupObjectRecord {
  std::int64_t backup_id = 0;          // the service's run id
  std::int64_t destination_id = 0;
  std::int64_t object_type = 0;        // BACKUP_TYPES code
  std::string object_name;
  bool is_success = false;
  std::string folder;                  // the destination folder
  std::int64_t backup_at = 0;          // milliseconds
  std::vector<BackupObjectFile> files;
  std::string backup_object_key;
  std::int64_t size = 0;
  std::int64_t archive_size = 0;
  bool is_cleanup_allowed = false;
};

// The result of one object of a run (TraceBackupObjectResult).
struct BackupObjectResultRecord {
  std::int64_t backup_id = 0;          // the service's run id
  std::int64_t object_type = 0;
  std::string object_name;
  std::string full_object_name;
  std::int64_t backup_at = 0;          // milliseconds
  bool is_success = false;
  std::int64_t status = 0;
  std::string backup_object_result_key;
};

struct LogParameter {
  std::string name;
  std::optional<std::string> value;  // ParamValue; none is sent as null
};

// One job-log record as AppendLogRecords carries it.
struct BackupLogRecord {
  std::string action_type;             // ActionType: the LOG_ACTIONS key
  std::int64_t created_time = 0;       // milliseconds
  std::int64_t severity = 0;           // SEVERITY_PARAMS
  std::string backup_log_key;
  std::vector<LogParameter> params;    // BackupLogParamRecords, in order
};

struct AppendLogRecordsBody {
  std::int64_t backup_id = 0;          // the service's run id
  std::vector<BackupLogRecord> records;
};

// The log parameters of TraceBackupLog.
struct TraceBackupLogParameters {
  std::string agent_key;
  std::int64_t backup_id = 0;
  std::string action_type;
  std::vector<LogParameter> log_params;  // LogParams, sent as one object
  std::int64_t severity = 0;
  std::string backup_log_key;
};

// The overdue query of the cleanup (GetBackupsForCleanup); keep periods in days.
struct CleanupQuery {
  std::int64_t job_id = 0;
  std::int64_t destination_id = 0;
  std::int64_t backup_object_type = 0;
  std::string object_name;
  std::int64_t keep_full_days = 0;     // KeepMonths * 30 + KeepDays
  std::int64_t keep_inc_days = 0;      // IncKeepMonths * 30 + IncKeepDays
};

// A message to the service (an answer, or a new message).
struct OutgoingMessage {
  std::optional<std::int64_t> message_id;  // the answered message's id; none for a new message
  std::int64_t message_type = 0;
  std::string data;                        // MessageData: JSON text
  bool is_to_server = true;
  bool is_response_expected = false;
};

// One change of a DBMS connection's state, found by the connection watchdog.
struct ConnectionStateChange {
  std::string server_name;     // the connection's name
  DateTime state_date;         // local time of this check
  DateTime previous_date;      // local time of the previous change
  std::int64_t activity = 0;   // 1 when the test failed, 0 when it succeeded
  std::int64_t server_type = 0;
  std::string error;           // "" on success
};

}  // namespace dorvex
