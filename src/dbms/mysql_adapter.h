// MySql: the adapter of MySQL and MariaDB servers (general class), and MySqlFull (full dumps with
// mysqldump and their restore through the mysql client). Every call runs a client tool through
// the ProcessRunner given at construction; nothing is run through a shell. Scripts and the
// restore's statements reach the client on standard input, never in its argv.
//
// A restore never lets the dump run the client's own commands: a client that knows --sandbox
// (MariaDB's) runs with it, and for any other client the dump is checked first and again on its
// way (client_command_check.h). The client runs with --local-infile=0, so no statement of the dump
// can make it read a file of this machine.
//
// Database names are read back hex-encoded, so names holding tabs, line breaks, backslashes or
// any other character survive the client's output escaping. A dump counts only when mysqldump
// exited 0 and the file ends with mysqldump's "-- Dump completed" trailer (or, with comments
// switched off by the user's extra parameters, is at least not empty).
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dbms/db_client.h"
#include "dbms/dbms_adapter.h"
#include "dbms/dump_file_edits.h"
#include "platform/subprocess.h"

namespace dorvex {

// Where the server keeps its binary logs: the folder (ending in "/") and the index file's path.
struct BinlogLocation {
  std::string folder;
  std::string index_path;
};

class MySql : public DbmsAdapter {
 public:
  MySql(DbmsSettings settings, ProcessRunner& runner);

  std::string class_name() const override { return "MySql"; }
  std::vector<std::string> get_databases_names() override;
  std::string handle_scripts(const std::vector<std::string>& lines, int timeout_seconds) override;
  std::string get_connection_settings_as_xml() const override;

  // The script text handle_scripts gives the client on standard input: the variable assignments,
  // the non-empty lines joined with no separator, and a final ";".
  std::string script_text(const std::vector<std::string>& lines) const;

  std::optional<std::string> get_variable_value(const std::string& name);
  bool is_bin_log_enabled();
  bool is_row_format_enabled();
  bool is_galera();
  bool is_maria_db();
  // Whether the client knows --sandbox (MariaDB's client: it then refuses its shell and file
  // commands, "\!", "system", "source", "tee", ...).
  bool client_has_sandbox();
  bool mysqldump_is_support_parameter(const std::string& name);
  std::optional<std::string> get_path_to_log_bin_index();
  // Whether the server can keep a chain of incremental (binary log) backups: the binary log on,
  // in ROW format, and on a Galera node log_slave_updates on. Throws Error with the message that
  // tells the user what to change (MYSQL_BINLOG_DISABLED, MYSQL_BINLOG_NOT_ROW,
  // MYSQL_GALERA_NO_SLAVE_UPDATES).
  void check_incremental_readiness();
  std::optional<std::string> get_path_to_logs_lib();
  // Both binary log paths; the index file must exist on this machine (incremental backups copy
  // the logs from its folder). Throws Error with the message that names what is missing.
  BinlogLocation get_binlog_location();
  bool mysqlbinlog_is_support_parameter(const std::string& name);

  // The binary log set-up after the user answered its prompt: only "y" (any case, blanks around
  // ignored) goes on. Keeps the first copy of the configuration file (mysql_config_file() + ".old"),
  // makes the binary log parameter set effective in it (the Galera set on a Galera node), restarts
  // the MySQL service and prints the outcome on out. Throws Error when the file cannot be edited.
  void handle_user_enter(const std::string& answer, std::ostream& out);

  // INC stays INC when the job's newest database result is a success for this database; else FULL.
  std::string get_current_backup_type(const std::string& database, const std::string& backup_type,
                                      LocalDB& local_db) override;
  // Whether an incremental backup can continue the chain (binary log on, schema unchanged, a
  // recorded binary log, the previous result of this database the job's newest and a success);
  // otherwise FULL with the reason.
  BackupDecision get_name_and_type_for_backup(const std::string& database, const std::string& backup_type,
                                              const std::string& backup_name, LocalDB& local_db) override;
  // After an incremental backup was made: when the schema changed since the stored checksum, the
  // new checksum is stored, the backup (folder + backup name + extension) deleted, and FULL
  // answered with the full backup's name; else the entry's own name and type.
  SchemaCheck check_if_mysql_schema_has_changed(const DatabaseEntry& entry, const std::string& folder,
                                                LocalDB& local_db);

  // MD5 (lower-case hex) of a schema-only dump of database, AUTO_INCREMENT values removed; the dump
  // is written to "dump_<database>_<job>.sql" in work_folder and deleted. Empty when no dump could
  // be read.
  std::string calculate_and_return_checksum_for_file(const std::string& database, const std::string& job_id,
                                                     const std::string& work_folder);

 protected:
  std::vector<std::string> system_databases() const override;
  std::string client_path() const;
  std::string dump_path() const;
  // Whether the schema differs from the stored checksum; a changed, non-empty checksum is stored.
  bool schema_has_changed(const std::string& database, LocalDB& local_db);
  DbmsSettings settings_;
  DbClient client_;

 private:
  const std::string& client_help();
  std::optional<std::string> dump_help_;
  std::optional<std::string> client_help_;
  std::optional<std::string> binlog_help_;
};

class MySqlFull : public MySql {
 public:
  using MySql::MySql;
  std::string class_name() const override { return "MySqlFull"; }
  std::string backup_database(const DatabaseEntry& entry, const std::string& folder,
                              const BackupContext& context) override;
  std::string restore(const RestoreRequest& request, LocalDB& local_db) override;

 private:
  std::string dump(const DatabaseEntry& entry, const std::string& folder, LocalDB& local_db);
  void record_chain_start(LocalDB& local_db, const std::string& index_path, const std::string& last_binlog);
  void dump_through_create_table_filter(const std::vector<std::string>& options, const std::string& database,
                                        const std::string& target, const std::vector<std::string>& header);
  std::string restore_through_edit_filter(const RestoreRequest& request, const std::vector<std::string>& options,
                                          const RestoreStreamEdits& edits);
};

// After any restore, successful or not, the server's binary log no longer continues the chains
// recorded for it: the destructor forgets them (every job's, for the server's index file), so every
// job's next incremental backup starts with a full one.
class BinlogChainReset {
 public:
  BinlogChainReset(MySql& mysql, LocalDB& local_db) : mysql_(mysql), local_db_(local_db) {}
  ~BinlogChainReset();
  BinlogChainReset(const BinlogChainReset&) = delete;
  BinlogChainReset& operator=(const BinlogChainReset&) = delete;

 private:
  MySql& mysql_;
  LocalDB& local_db_;
};

// folder + name for a backup named name: one file or folder directly inside folder (a path ending
// in "/"). Throws Error DBMS_BAD_BACKUP_NAME for an empty name, ".", ".." or a name with a "/".
std::string backup_path_in_folder(const std::string& folder, const std::string& name);

// Whether a finished mysqldump output file is a whole dump: more than the written_before bytes the
// agent put at its top (a header comment), and ending with the "-- Dump completed" trailer unless
// comments_expected is false. Throws Error naming the fault.
void check_mysqldump_file(const std::string& path, bool comments_expected, std::size_t written_before = 0);

}  // namespace dorvex
