// MySqlInc: incremental backups of a MySQL or MariaDB server from its binary logs, and their
// restore. An incremental backup covers the whole server: it rotates the binary log and copies,
// into a folder named after the backup, every binary log written since the one recorded for the
// job (by the chain's full dump or the previous incremental backup), then records the last one
// copied. A restore decodes the copied logs with mysqlbinlog, keeping the events of one database
// (renamed when the restore asks for a new name), and replays them with foreign key checks off.
//
// The decoded statements reach the client on standard input, never through a "source" command
// naming a path; a client that knows --sandbox replays in it. After any restore, successful or
// not, the server's binary log chains are forgotten (BinlogChainReset).
#pragma once

#include <string>
#include <vector>

#include "dbms/mysql_adapter.h"

namespace dorvex {

class MySqlInc : public MySql {
 public:
  using MySql::MySql;
  std::string class_name() const override { return "MySqlInc"; }
  // Returns the folder of copied binary logs (folder + BackupName). Failures raise Error; a run
  // with no binary log to copy fails with the code #[DBMS-MYSQL:100004].
  std::string backup_database(const DatabaseEntry& entry, const std::string& folder,
                              const BackupContext& context) override;
  // request.path_to_backup: the unpacked folder of binary logs; path_to_full_backup: the files of
  // the chain's full backup (read for the first incremental backup, is_second_backup).
  std::string restore(const RestoreRequest& request, LocalDB& local_db) override;

 private:
  // Closes the current binary log and starts a new one: mysqladmin flush-logs, else the
  // statement FLUSH BINARY LOGS through the client.
  void flush_binary_logs();
  // mysqlbinlog's arguments besides the file and the database filter.
  std::vector<std::string> mysqlbinlog_extra_arguments();
  // Decodes each file into decoded (appending); returns nothing, raises the tool's failure.
  void decode_binlog(const std::string& path, const std::vector<std::string>& extra,
                     const std::vector<std::string>& filter, const std::string& decoded);
};

}  // namespace dorvex
