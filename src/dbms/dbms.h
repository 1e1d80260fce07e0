// DBMS: the single entry point through which the agent talks to a database server. Built from
// typed settings (dbms/dbms_settings.h), it picks the adapter class for their ServerType and a backup type,
// builds a fresh adapter for every call and forwards to it. It also runs a job's scripts before
// and after a backup (shell scripts as a private script file, SQL scripts through the adapter;
// a time-out of 0 or less is no limit) and dispatches the MySQL checksum operations.
//
// Not in this build yet (they fail with NOT_AVAILABLE_YET): the kinds other than MySQL/MariaDB
// (with their physical backups, XtraBackup) and PostgreSQL.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbms/dbms_adapter.h"
#include "dbms/dbms_settings.h"
#include "platform/subprocess.h"
#include "store/local_db.h"

namespace dorvex {

struct DbConnectionTest {
  bool is_success = false;
  std::string error;
};

// Told about each job script of a phase as it runs, so that the run's log shows it (the job log
// lives above this layer).
class ScriptRunObserver {
 public:
  virtual ~ScriptRunObserver() = default;
  // Before a script runs: its phase and its kind, "SQL" or "cmd".
  virtual void script_started(bool before_backup, const std::string& kind) = 0;
  // After it ran without failing: its output.
  virtual void script_finished(bool is_sql, const std::string& output) = 0;
};

class DBMS {
 public:
  explicit DBMS(DbmsSettings settings = {}, ProcessRunner& runner = default_process_runner());

  // The adapter class name for the settings' ServerType and backup type (empty: the general class).
  // Throws WRONG_DBMS_TYPE for an unknown type, DBMS_NO_BACKUP_TYPE_CLASS for a type the kind lacks.
  std::string get_db_class(const std::string& backup_type = "") const;
  std::unique_ptr<DbmsAdapter> get_db_server_class_instance(const std::string& backup_type = "") const;

  std::vector<std::string> get_databases_names() const;
  std::vector<std::string> get_non_system_databases() const;
  DbConnectionTest test_db_connection() const;  // never raises

  // Runs one script: SQL through the adapter, shell lines as a script file; output text.
  std::string handle_scripts(const std::vector<std::string>& lines, int timeout_seconds, bool is_sql) const;
  // The job's scripts of that phase, in order; their outputs. Failures: FAILED_RUN_JOB_SCRIPT (the
  // scripts after the failed one do not run). observer, when given, hears of each script.
  std::vector<std::string> run_scripts_before_backup(ScriptRunObserver* observer = nullptr) const;
  std::vector<std::string> run_scripts_after_backup(ScriptRunObserver* observer = nullptr) const;
  // The shell lines actually run for a script: the variable lines, then the script.
  std::vector<std::string> shell_script_lines(const std::vector<std::string>& script) const;
  std::vector<JobScript> job_scripts() const;

  // Dumps one database into folder; the adapter follows the entry's CurrentBackupType, else BackupType.
  std::string backup(const DatabaseEntry& entry, const std::string& folder, const BackupContext& context) const;
  // Restores one backup of a chain with the adapter of the settings' BackupType; local_db keeps
  // the state the adapter resets after a restore (the binary log chains).
  std::string restore_backup(const RestoreRequest& request, LocalDB& local_db) const;

  std::string calculate_and_return_checksum_for_file(const std::string& database, const std::string& job_id,
                                                     const std::string& work_folder) const;
  // After an incremental MySQL backup of entry was made in folder: whether the schema changed
  // (then the backup is deleted and a full one named); the adapter of the run's JobBackupType.
  SchemaCheck check_if_mysql_schema_has_changed(const DatabaseEntry& entry, const std::string& folder,
                                                      LocalDB& local_db) const;

  // The shared half of the backup-type decision: the adapter's current type, the name, and whether
  // this is the job's first full backup of the database (results read from local_db).
  BackupDecision get_backup_settings(const std::string& database, const std::string& job_backup_type,
                                     LocalDB& local_db) const;
  // The settings (of a stored connection) as their kind's settings element for the service.
  std::string get_dbms_settings_as_xml() const;

 private:
  std::vector<std::string> run_scripts(bool before, ScriptRunObserver* observer) const;
  std::string backup_type() const;  // the settings' BackupType, "" when absent

  DbmsSettings settings_;
  ProcessRunner& runner_;
};

}  // namespace dorvex
