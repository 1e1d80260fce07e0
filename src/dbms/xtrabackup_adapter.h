// The XtraBackup kind: physical backups of a local MySQL or MariaDB server's data files, one
// database at a time, made and prepared with the physical backup program (xtrabackup_tool.h).
// Listing, connection tests and scripts are MySql's.
//
// Every backup also stays in the agent's working folder as the kept copy (working folder + backup
// name, hard-linked to the run's copy where possible), recorded as the database's result path;
// the next incremental backup is taken against it, and after each backup only the newest kept copy
// of the database remains. An incremental run whose kept copy is gone makes a full backup.
//
// A restore prepares the backup (with --export, so that every InnoDB table has its .cfg), then
// swaps the database's folder in the data folder while the MySQL service is stopped
// (mysql_data_swap.h) and checks that every restored table opens, importing the tablespace of a
// table the server does not know (InnoDB keeps a dictionary of its own; each backup folder holds
// the definitions of its tables for this); a restore that fails after the stop leaves the data and
// the service as they were. A physical backup restores only under its
// own database name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dbms/mysql_adapter.h"
#include "dbms/xtrabackup_tool.h"

namespace dorvex {

class XtrabackupMain : public MySql {
 public:
  XtrabackupMain(DbmsSettings settings, ProcessRunner& runner);
  std::string class_name() const override { return "XtrabackupMain"; }
  // INC stays INC when the job's last successful result for the database has its kept copy on
  // disk, named to the second (database, YYYYMMDDHHMMSS, "inc"); otherwise FULL under the full
  // backup's name with PREVIOUS_BACKUP_DOES_NOT_EXISTS.
  BackupDecision get_name_and_type_for_backup(const std::string& database, const std::string& backup_type,
                                              const std::string& backup_name, LocalDB& local_db) override;
  // After the restored folder of database came into the data folder (folder) and the server started:
  // raises unless every base table opens. A table the server does not know at all (a fresh server,
  // a table dropped since the backup) is made again from the backup's definitions (definitions:
  // the file of table_definitions.h) and its tablespace imported, the files passing through
  // staging; a failure afterwards drops the tables so made, leaving the dictionary as it was.
  void check_restored_tables(const std::string& database, const std::string& folder, const std::string& definitions,
                             const std::string& staging);

 protected:
  // Runs the backup into folder + BackupName with options added, keeps the copy, deletes the
  // previous one and records the result; returns the backup folder.
  std::string make_backup(const DatabaseEntry& entry, const std::string& folder, LocalDB& local_db,
                          const std::vector<std::string>& options, const std::string& backup_type);
  // Prepares target (with the incremental folder when given); export on the last prepare.
  void prepare(const std::string& target, const std::string& incremental, bool last);
  // The prepared backup folder's database folder swapped into the data folder, then checked with
  // the table definitions of the backup folder newest (the chain's last backup).
  void swap_in(const RestoreRequest& request, const std::string& prepared, const std::string& newest);
  // The database's folder name; raises when the data folder has no such folder.
  std::string database_folder(const std::string& database) const;

  // The failure text of reading the tables, or nothing when all of them open.
  std::optional<std::string> unreadable(const std::string& database, const std::vector<std::string>& tables);
  void import_tablespace(const std::string& database, const std::string& table, const std::string& create,
                         const std::string& folder, const std::string& staging);
  std::string run_sql(const std::string& database, const std::string& statements);

  XtrabackupTool tool_;
  ProcessRunner& runner_;
};

class XtrabackupFull : public XtrabackupMain {
 public:
  using XtrabackupMain::XtrabackupMain;
  std::string class_name() const override { return "XtrabackupFull"; }
  std::string backup_database(const DatabaseEntry& entry, const std::string& folder,
                              const BackupContext& context) override;
  // request.path_to_backup: the unpacked backup folder.
  std::string restore(const RestoreRequest& request, LocalDB& local_db) override;
};

class XtrabackupInc : public XtrabackupMain {
 public:
  using XtrabackupMain::XtrabackupMain;
  std::string class_name() const override { return "XtrabackupInc"; }
  std::string backup_database(const DatabaseEntry& entry, const std::string& folder,
                              const BackupContext& context) override;
  // Called for each backup of a chain in order, the full one first (is_first_backup): each
  // incremental backup is applied to the full one (path_to_full_backup), and the last one's
  // call restores the result.
  std::string restore(const RestoreRequest& request, LocalDB& local_db) override;
};

}  // namespace dorvex
