// The database stage of a backup run: for every database entry of the record, the backup-type
// decision's log entry, the dump through the DBMS facade, its size, compression (and splitting)
// into the run's temporary folder, and, when the job sends each backup as soon as it is made,
// the upload to the destinations. Each database is one unit: its failure is a counted job error
// and the next database still runs. Only a decision that forbids the whole run (a broken backup
// chain with the Error behaviour) raises, before any database is dumped.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dbms/dbms.h"
#include "engine/run_context.h"
#include "jobs/run_results.h"
#include "engine/send_to_destinations.h"

namespace dorvex {

class DatabaseBackups {
 public:
  DatabaseBackups(RunContext& run, BackupSender& sender) : run_(run), sender_(sender) {}

  // Appends one object result per database entry to results.
  void run(std::vector<ObjectResult>& results);

  // Archives one dump into PathToBackup + index and returns its files, parts when the archive is larger than CompressionMaxFileSize. Without
  // compression (and for a dump that is not a folder of many files) the dump itself is the
  // entry. Failures raise CompressError.
  std::vector<BackupFile> compress_backup(const std::string& base_name, std::size_t index, const std::string& dump_path,
                                 bool is_mysql_incremental);

 private:
  void apply_decision(const RunDatabaseBackup& entry);
  void check_mysql_schemas(std::vector<RunDatabaseBackup>& entries);
  void backup_database(const RunDatabaseBackup& entry, std::size_t index, ObjectResult& result);
  std::string make_dump(const RunDatabaseBackup& entry);
  static DatabaseEntry dump_entry(const RunDatabaseBackup& entry);
  DBMS dbms() const;

  RunContext& run_;
  BackupSender& sender_;
  std::optional<std::vector<std::string>> server_databases_;
  // The file entries of the run's first incremental MySQL backup, which later ones share.
  std::optional<std::vector<BackupFile>> first_incremental_files_;
  // The failure of the schema check of a database's incremental entry, raised as its backup's.
  std::map<std::string, std::string> schema_check_errors_;
};

}  // namespace dorvex
