// RunSettings: the settings of one run in typed form, read from the job settings record once the
// record's builders (phase 1 and phase 2 of JobSettings) have made it, and fixed from then on.
// The fields keep the record's words. Each field is read with the rule its stages always used:
// texts that may come as numbers read as their text, flags read leniently ("true", "1", non-zero),
// sizes as whole numbers. A record that lacks a key gives the field's default, so a phase-1
// record reads as well as a complete one.
// What changes during the run (the service's run id, the current backup type, the silent mode)
// is run state and stays out of here.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/run_codes.h"

namespace dorvex {

// One database of the run, as phase 2 planned it (an entry of DatabaseBackups).
struct RunDatabaseBackup {
  std::string database_name;
  std::string backup_name;
  std::string backup_extension;
  std::string current_backup_type;
  std::string backup_type_raise_type;  // empty, or the code of the planner's backup-type decision
  // The decision's data, each value as text; values of other kinds are left out.
  std::vector<std::pair<std::string, std::string>> backup_type_raise_data;
  bool should_get_dump_checksum = false;
  bool is_inc_backup_enabled = false;
  std::optional<std::string> path_to_previous_backup;  // xtrabackup chains only
  std::string backup_working_dir;                       // where xtrabackup keeps its copies
  std::optional<std::int64_t> previous_backup_type;
};

// One folder of the run (an entry of FolderBackups).
struct RunFolderBackup {
  std::string path;
  std::string name;
  std::string file_name;  // the archive's name without extension
};

// One trigger of the job (an entry of JobTriggers).
struct RunTrigger {
  std::int64_t trigger_id = 0;
  std::int64_t job_id = 0;
  std::int64_t trigger_type_id = 0;
  std::optional<std::string> destination_id;
  std::vector<std::string> databases;
  std::vector<std::string> backup_types;
  std::string agent_id;
  std::string job_credentials_id;
  std::string wait_for_complete;
};

// The job's e-mail keys, as the service is told them at the run's start and end.
struct RunEmail {
  bool email_info_enabled = false;
  std::optional<std::vector<std::string>> success_backup_types;  // only the texts of the list
  std::optional<std::string> success_mail_address_to;
  std::optional<std::string> failure_mail_address_to;
  bool failure_mail_condition_enable = false;
  std::optional<std::string> failure_mail_condition_interval;  // "HH:MM:SS"
};

// The job's compression and encryption settings.
struct RunCompression {
  bool is_compression_enabled = false;
  std::string compression_engine;         // for database dumps
  std::string compression_engine_folder;  // for folders, which are archived even with compression off
  std::string compression_level = "Normal";
  std::string compression_priority = "Normal";
  std::string compression_password;
  bool is_encryption_enabled = false;
  std::string encryption_method;
  std::string encryption_strength;
  std::string compression_command_line_options;
  std::string compressed_backup_extension;  // empty when the job names none
  std::int64_t compression_max_file_size = 0;  // 0: archives are not split
};

struct RunSettings {
  // Identity and naming.
  std::string agent_key;
  std::int64_t job_id = 0;
  int job_mode = backup_job_mode::MANUAL;  // when the record names none
  std::string backup_key;
  std::optional<std::int64_t> message_id;  // none for a scheduled run
  std::optional<std::int64_t> job_credentials_id;
  std::string job_name;
  std::string job_backup_type;
  std::string path_to_backup;  // the run's temporary folder
  std::string backup_at;       // when the run began, as the record's date-time text
  std::string server_type;
  std::optional<std::string> file_name_format;
  // The agent and the account as the run's start record names them.
  std::string client_name;
  std::string client_version;
  std::string user_full_name;
  std::int64_t free_folder_space = 0;  // bytes free in path_to_backup when the run began
  // The databases the run backs up (only the texts of the list).
  std::vector<std::string> databases;
  // Options of the job document.
  bool backup_one_and_send = false;
  bool all_non_system_databases = false;
  bool is_folder_backup_enabled = false;
  // The object type codes, as text, that folder backups run for; none listed: every type.
  std::optional<std::vector<std::string>> folder_backup_types;
  std::vector<RunDatabaseBackup> database_backups;
  std::vector<RunFolderBackup> folder_backups;
  std::vector<RunTrigger> job_triggers;
  // Scripts.
  bool is_job_script_enabled = false;
  // Encryption as the service is told it: only a JSON boolean counts, anything else is unknown.
  std::optional<bool> is_encryption_enabled;
  RunCompression compression;
  RunEmail email;
};

// Never throws: a key that is absent or of another kind gives the field's default.
RunSettings read_run_settings(const nlohmann::json& record);

}  // namespace dorvex
