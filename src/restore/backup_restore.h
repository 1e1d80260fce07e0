// BackupRestore: a restore ordered by the service (RESTORE_BACKUP). It announces the restore,
// fetches the chain of backups that ends with the ordered object, downloads every file of every
// backup from the message's destination, decompresses the archives, runs the scripts before,
// restores each backup in chain order through the DBMS adapters into the database the message
// names, runs the scripts after, and reports every stage through its RestoreTracer. Runs in the
// message's own process; its process record lets a CANCEL_RESTORE_BACKUP find and kill it.
//
// Every name and folder the service sends is checked before the first download, so no file lands
// outside the restore folder. Every downloaded file is checked against the digest recorded when
// the agent uploaded it, where it holds one: an altered file fails the restore before anything is
// unpacked or restored. The restore folder is removed at the end, after a failure too
// (while "rm-temp-files" is on).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "platform/subprocess.h"
#include "util/clock.h"

namespace dorvex {

struct DbmsSettings;
class LocalDB;
class RemoteServerRequest;
struct ChainBackup;

// What the DBMS facade is given for one backup of the chain.
struct RestoreStep {
  std::string backup_type;  // FULL, DIFF, LOG, INC (the DBMS settings' BackupType)
  std::string new_database_name;
  std::string old_database_name;
  std::vector<std::string> path_to_backup;       // the backup's local files
  std::vector<std::string> path_to_full_backup;  // those of the first backup of the chain
  std::int64_t restore_id = 0;
  std::int64_t object_id = 0;
  bool is_first_backup = false;
  bool is_second_backup = false;
  bool is_last_backup = false;
};

struct BackupRestoreSeams {
  // Restores one backup; empty: the DBMS facade of the settings.
  std::function<std::string(const DbmsSettings&, const RestoreStep&)> restore_backup;
  // Runs one SQL script; empty: the DBMS facade's handle_scripts.
  std::function<std::string(const DbmsSettings&, const std::vector<std::string>&, int)> run_sql_script;
  // The folder the restore folder is made in; empty: the agent's working folder.
  std::string working_folder;
  ProcessRunner* runner = nullptr;  // for the archivers and the permissions; null: the default
  Clock* clock = nullptr;           // the time of the restore's folders; null: the real clock
};

class BackupRestore {
 public:
  BackupRestore(LocalDB& db, RemoteServerRequest& service, BackupRestoreSeams seams = {});

  // The whole restore for the message's handler parameters. Raises the error that ended it
  // (after reporting it to the service when the restore had been announced).
  void handle_restore_message(const nlohmann::json& params);

  // GetBackupsForRestoreEx with the current agent key; a refusal raises FAILED_GET_BACKUP_OBJECT
  // with the service's text. Returns the chain (the reply's Data).
  nlohmann::json get_backup_for_restore(std::int64_t backup_object_id, std::int64_t destination_id);

  // Runs the SQL scripts (ScriptType 1) of the named list of scripts, in order, skipping the
  // others; the collected output is printed and returned. A script's Text is one text or a list of
  // lines; a script with no text to run is skipped, one whose Text is neither raises
  // RESTORE_SCRIPT_TEXT_INVALID, and a failing script raises (the restore then fails). A Timeout
  // missing, 0 or below is no limit.
  std::string execute_scripts(const DbmsSettings& settings, const nlohmann::json& scripts, const std::string& list_name);

 private:
  void download_backups(std::vector<ChainBackup>& chain, const nlohmann::json& destination,
                        const std::string& download_folder);
  void uncompress_backups(std::vector<ChainBackup>& chain, const std::string& folder, const std::string& password);
  // The message's values a restore of the chain needs, read once where the message is read.
  struct Order {
    std::int64_t backup_object_id = 0;
    std::string object_name;
    std::optional<std::int64_t> credential_id;
    const nlohmann::json* scripts = nullptr;  // the message's Scripts, or none
  };
  void restore_backups(const std::vector<ChainBackup>& chain, const Order& order, std::int64_t restore_id);

  ProcessRunner& runner() const;

  LocalDB& db_;
  RemoteServerRequest& service_;
  BackupRestoreSeams seams_;
  Clock& clock_;
};

}  // namespace dorvex
