// The interface every DBMS adapter offers the facade. Adapters are built from typed settings
// (dbms/dbms_settings.h) with no server contact and are used for one call. Listing and scripts raise on any failure;
// test_db_connection never raises. Kinds without backup-type rules of their own answer the type
// and name unchanged.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorvex {

struct ConnectionTest {
  bool connection = false;
  std::string connection_error;
};

// The backup-type decision: what will be made, under which name, and the condition to log.
struct BackupDecision {
  std::string backup_type;
  std::string backup_name;
  std::string raise_type;                                   // empty, or a backup_log_raise code
  std::vector<std::pair<std::string, std::string>> raise_data;  // DatabaseName, CurrentBackupType, ...
};

// What the check of a MySQL schema after an incremental backup answers: the backup to make now.
struct SchemaCheck {
  std::string backup_name;
  std::string backup_type;
  bool is_schema_changed = false;
};

// A database entry of a run (DatabaseName, BackupName, BackupExtension, CurrentBackupType, ...),
// reduced to what the adapters read.
struct DatabaseEntry {
  std::string database_name;
  std::string backup_name;
  std::string backup_extension;
  std::string current_backup_type;
  bool is_inc_backup_enabled = false;
  // Physical (XtraBackup) backups only: the agent's working folder, where the copy of each
  // database's last backup is kept, and the kept copy of the job's last successful backup.
  std::string backup_working_dir = {};
  std::optional<std::string> path_to_previous_backup = {};
};

// What a restore of one backup of a chain needs: the names, the dump file, and where the backup
// stands in its chain (a chain starts with its full backup; a lone full backup is first and last).
struct RestoreRequest {
  RestoreRequest() = default;
  RestoreRequest(std::string new_name, std::string old_name, std::string path)
      : new_database_name(std::move(new_name)), old_database_name(std::move(old_name)), path_to_backup(std::move(path)) {}

  std::string new_database_name;
  std::string old_database_name;
  std::string path_to_backup;
  std::vector<std::string> path_to_full_backup;  // the local files of the chain's full backup
  bool is_first_backup = true;
  bool is_second_backup = false;
  bool is_last_backup = true;
};

class LocalDB;

// What a backup uses besides its settings: the agent's store (the binary log chains, the schema
// checksums) and, when given, a listener told of each binary log an incremental backup copied
// (its name and size), so that the run's log can show it.
struct BackupContext {
  LocalDB& local_db;
  std::function<void(const std::string& file, std::int64_t size)> binlog_copied = {};
};

class DbmsAdapter {
 public:
  virtual ~DbmsAdapter() = default;

  virtual std::string class_name() const = 0;  // "MySqlFull", "PostgreSql", ...
  virtual std::vector<std::string> get_databases_names() = 0;
  virtual std::vector<std::string> get_non_system_databases();
  virtual ConnectionTest test_db_connection();
  virtual std::string handle_scripts(const std::vector<std::string>& lines, int timeout_seconds) = 0;
  // local_db: the job's earlier results and the binary log chains the decision reads.
  virtual std::string get_current_backup_type(const std::string& database, const std::string& backup_type,
                                              LocalDB& local_db);
  virtual BackupDecision get_name_and_type_for_backup(const std::string& database, const std::string& backup_type,
                                                      const std::string& backup_name, LocalDB& local_db);
  // Writes the dump under folder (a path ending in "/"); returns the dump's path. Raises on failure.
  virtual std::string backup_database(const DatabaseEntry& entry, const std::string& folder,
                                      const BackupContext& context);
  // local_db: the agent's store, for the state a restore makes stale (the binary log chains).
  virtual std::string restore(const RestoreRequest& request, LocalDB& local_db);
  // The stored connection's settings as the kind's one XML element (passwords in stored form).
  virtual std::string get_connection_settings_as_xml() const;

 protected:
  virtual std::vector<std::string> system_databases() const = 0;
};

}  // namespace dorvex
