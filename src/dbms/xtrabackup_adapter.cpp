#include "dbms/xtrabackup_adapter.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/errors.h"
#include "core/server_kinds.h"
#include "dbms/folder_tree_copy.h"
#include "dbms/mysql_data_swap.h"
#include "dbms/sql_quoting.h"
#include "dbms/table_definitions.h"
#include "log/log.h"
#include "native/native_command.h"
#include "store/local_db.h"
#include "util/backup_names.h"
#include "util/dates.h"
#include "util/files.h"
#include "util/strings.h"

namespace dorvex {

namespace fs = std::filesystem;

namespace {

// A server that was just started may take a moment before it takes connections.
constexpr int SERVER_READY_ATTEMPTS = 40;
constexpr auto SERVER_READY_PAUSE = std::chrono::milliseconds(500);
// Written by the program into every backup folder it finishes.
constexpr std::string_view CHECKPOINTS_FILE = "xtrabackup_checkpoints";

bool is_folder(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(fs::symlink_status(path, error));
}

std::string with_slash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// Whether path names an entry directly inside folder (the kept copies live nowhere else).
bool directly_inside(const std::string& path, const std::string& folder) {
  const fs::path entry = fs::path(path).lexically_normal();
  return entry.has_filename() && entry.parent_path() == fs::path(with_slash(folder)).lexically_normal().parent_path();
}

}  // namespace

XtrabackupMain::XtrabackupMain(DbmsSettings settings, ProcessRunner& runner)
    : MySql(settings, runner), tool_(settings, runner), runner_(runner) {}

BackupDecision XtrabackupMain::get_name_and_type_for_backup(const std::string& database, const std::string& backup_type,
                                                            const std::string& backup_name, LocalDB& local_db) {
  return log_call(LogContract::Method, "XtrabackupMain.get_name_and_type_for_backup", [&] {
    std::vector<std::pair<std::string, std::string>> data{{"DatabaseName", database}, {"CurrentBackupType", backup_type}};
    if (backup_type != INC_BACKUP_CONST) return BackupDecision{backup_type, backup_name, "", data};
    const DbmsRunSettings& run = settings_.run;
    std::optional<DateTime> at = parse_known_date_time(run.backup_at);
    if (!at) throw Error(app_output("DBMS_UNEXPECTED_OUTPUT", "BackupAt", run.backup_at));
    const std::optional<Row> last = local_db.get_last_success_backup_data(run.job_id, database);
    const std::optional<std::string> kept = last ? last->text("PathToBackup") : std::nullopt;
    // Named to the second: two incremental runs in one minute (or one day, with a date-only name
    // format) must not give their backups one name, or the second would replace the first at the
    // destination and break the chain.
    if (kept && is_folder(*kept))
      return BackupDecision{backup_type, database + format_date_time(*at, "%Y%m%d%H%M%S") + std::string(INC_BACKUP_SUFFIX),
                            "", data};
    const std::string full(FULL_BACKUP_CONST);
    return BackupDecision{full, get_backup_file_name(run.file_name_format, database, *at, full),
                          std::string(backup_log_raise::PREVIOUS_BACKUP_DOES_NOT_EXISTS), data};
  }, database, backup_type);
}

std::string XtrabackupMain::database_folder(const std::string& database) const {
  const std::string name = mysql_folder_name(database);
  if (!is_folder(with_slash(settings_.utils_path.mysql_lib) + name))
    throw Error(app_output("XTRABACKUP_DATABASE_FOLDER_MISSING", database, settings_.utils_path.mysql_lib));
  return name;
}

std::string XtrabackupMain::make_backup(const DatabaseEntry& entry, const std::string& folder, LocalDB& local_db,
                                        const std::vector<std::string>& options, const std::string& backup_type) {
  const std::string target = backup_path_in_folder(folder, entry.backup_name);
  if (entry.backup_working_dir.empty()) throw Error(app_output("XTRABACKUP_NO_WORKING_FOLDER", entry.database_name));
  std::vector<std::string> args{"--backup"};
  const std::string host = trim_white_space(settings_.connection.host);
  const std::string port = trim_white_space(settings_.connection.port);
  if (!host.empty()) args.push_back("--host=" + host);
  if (!port.empty() && port != "0") args.push_back("--port=" + port);
  args.insert(args.end(), {"--databases=" + database_folder(entry.database_name), "--target-dir=" + target,
                           "--datadir=" + settings_.utils_path.mysql_lib});
  args.insert(args.end(), options.begin(), options.end());
  try {
    tool_.run(args);
    if (!fs::is_regular_file(fs::path(target) / CHECKPOINTS_FILE))
      throw Error(app_output("XTRABACKUP_BACKUP_INCOMPLETE", target, CHECKPOINTS_FILE));
    const std::vector<std::string> tables = list_base_tables(client_, client_path(), entry.database_name);
    write_table_definitions(with_slash(target) + std::string(TABLE_DEFINITIONS_FILE),
                            read_table_definitions(client_, client_path(), entry.database_name, tables));
  } catch (...) {
    if (is_folder(target)) remove_path(target);
    throw;
  }

  // The kept copy shares the run copy's files; the run copy goes once it is archived.
  const std::string kept = with_slash(entry.backup_working_dir) + entry.backup_name;
  if (is_folder(kept)) remove_path(kept);
  link_folder_tree(target, kept);
  const std::optional<std::string>& previous = entry.path_to_previous_backup;
  if (previous && *previous != kept && is_folder(*previous)) {
    // A path from the store is deleted only where the kept copies live.
    if (directly_inside(*previous, entry.backup_working_dir)) {
      remove_path(*previous);
    } else {
      log_data("The previous kept copy " + *previous + " is outside the working folder and is left alone");
    }
  }
  const DbmsRunSettings& run = settings_.run;
  const bool full = backup_type == FULL_BACKUP_CONST;
  local_db.save_current_backup_data(run.job_id, kept, backup_type_code(backup_type), entry.database_name, full ? "f" : "i",
                                    XTRABACKUP_CONST, run.backup_id);
  return target;
}

void XtrabackupMain::prepare(const std::string& target, const std::string& incremental, bool last) {
  std::vector<std::string> args{"--prepare"};
  // MariaDB's program has dropped --apply-log-only (its prepare always leaves a backup that takes
  // further incremental backups) and refuses it.
  if (!last && client_.run_local({tool_.program(), "--help"}).find("--apply-log-only") != std::string::npos)
    args.push_back("--apply-log-only");
  if (last) args.push_back("--export");
  args.push_back("--target-dir=" + target);
  if (!incremental.empty()) args.push_back("--incremental-dir=" + incremental);
  tool_.run(args);
}

std::optional<std::string> XtrabackupMain::unreadable(const std::string& database,
                                                     const std::vector<std::string>& tables) {
  std::string reads;
  for (const std::string& table : tables)
    reads += "SELECT 1 FROM " + mysql_identifier(database) + "." + mysql_identifier(table) + " LIMIT 1;\n";
  if (reads.empty()) return std::nullopt;
  try {
    client_.run(client_path(), {"--batch", "--skip-column-names"}, CommandInput::text(reads));
    return std::nullopt;
  } catch (const CommandFailed& failure) {
    return std::string(failure.what());
  }
}

std::string XtrabackupMain::run_sql(const std::string& database, const std::string& statements) {
  std::vector<std::string> options{"--database=" + database, "--local-infile=0"};
  if (client_has_sandbox()) options.push_back("--sandbox");
  return client_.run(client_path(), options, CommandInput::text("SET FOREIGN_KEY_CHECKS=0;\n" + statements));
}

void XtrabackupMain::import_tablespace(const std::string& database, const std::string& table, const std::string& create,
                                       const std::string& folder, const std::string& staging) {
  const std::string file = mysql_folder_name(table);
  const std::string name = mysql_identifier(table);
  constexpr const char* EXTENSIONS[] = {".ibd", ".cfg"};
  // The files in the data folder make way for the new table's own; they come back from staging.
  for (const char* extension : EXTENSIONS) {
    std::error_code ignored;
    fs::remove(folder + "/" + file + extension, ignored);
  }
  run_sql(database, "DROP TABLE IF EXISTS " + name + ";\n" + create + ";\nALTER TABLE " + name + " DISCARD TABLESPACE;\n");
  for (const char* extension : EXTENSIONS) {
    link_file(staging + file + extension, folder + "/" + file + extension);
    give_file_to_mysql(folder + "/" + file + extension);
  }
  run_sql(database, "ALTER TABLE " + name + " IMPORT TABLESPACE;\n");
}

void XtrabackupMain::check_restored_tables(const std::string& database, const std::string& folder,
                                           const std::string& definitions, const std::string& staging) {
  log_call(LogContract::Method, "XtrabackupMain.check_restored_tables", [&] {
    std::vector<std::string> tables;
    for (int attempt = 1;; ++attempt) {
      try {
        tables = list_base_tables(client_, client_path(), database);
        break;
      } catch (const CommandFailed&) {
        if (attempt == SERVER_READY_ATTEMPTS) throw;
        std::this_thread::sleep_for(SERVER_READY_PAUSE);
      }
    }
    if (!unreadable(database, tables)) return;
    // A table dropped before the restore may still have its purge ahead, which deletes the file of
    // its tablespace id, the restored file's too: let it run first (MariaDB; elsewhere, best effort).
    try {
      client_.run(client_path(), {}, CommandInput::text("SET GLOBAL innodb_max_purge_lag_wait = 0;"));
    } catch (const CommandFailed& error) {
      log_error(error, "XtrabackupMain.wait_for_purge");
    }
    const TableDefinitions known = load_table_definitions(definitions);
    std::vector<std::string> imported;
    try {
      for (const std::string& table : tables) {
        const std::optional<std::string> failure = unreadable(database, {table});
        if (!failure) continue;
        // Only a table missing from the server's dictionary is made again: a table the server
        // knows under another tablespace would lose its dictionary entry, which putting the old
        // folder back could not mend.
        const auto definition = known.find(table);
        if (failure->find("ERROR 1932 ") == std::string::npos || definition == known.end() ||
            definition->second.rfind("CREATE TABLE ", 0) != 0)
          throw Error(app_output("XTRABACKUP_TABLES_DO_NOT_OPEN", database, *failure));
        const std::string file = staging + mysql_folder_name(table);
        if (!fs::is_regular_file(file + ".ibd") || !fs::is_regular_file(file + ".cfg"))
          throw Error(app_output("XTRABACKUP_TABLES_DO_NOT_OPEN", database, *failure));
        imported.push_back(table);
        import_tablespace(database, table, definition->second, folder, staging);
      }
      if (std::optional<std::string> failure = unreadable(database, tables))
        throw Error(app_output("XTRABACKUP_TABLES_DO_NOT_OPEN", database, *failure));
    } catch (...) {
      for (const std::string& table : imported) {
        log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "XtrabackupMain.drop_imported_table",
                                 [&] { run_sql(database, "DROP TABLE IF EXISTS " + mysql_identifier(table) + ";\n"); });
      }
      throw;
    }
  }, database, folder);
}

void XtrabackupMain::swap_in(const RestoreRequest& request, const std::string& prepared, const std::string& newest) {
  const std::string name = mysql_folder_name(request.old_database_name);
  const std::string restored = with_slash(prepared) + name;
  if (!is_folder(restored)) throw Error(app_output("XTRABACKUP_BACKUP_HAS_NO_DATABASE", prepared, request.old_database_name));
  // The restored files as they came, for tablespaces that must be imported: once in the data folder
  // they are the server's, which may still delete a file of a dropped table with the same
  // tablespace id as it purges that drop.
  const std::string staging = with_slash(prepared) + "dorvex_import";
  if (is_folder(staging)) remove_path(staging);
  link_folder_tree(restored, staging);
  const DataFolderSwap swap{settings_.utils_path.mysql_lib, mysql_old_data_folder(), name, restored};
  swap_database_folder(swap, [&] {
    check_restored_tables(request.old_database_name, with_slash(settings_.utils_path.mysql_lib) + name,
                          with_slash(newest) + std::string(TABLE_DEFINITIONS_FILE), staging + "/");
  }, runner_);
}

namespace {

// A physical backup is the database's own files: it cannot come back under another name.
void check_same_name(const RestoreRequest& request) {
  if (request.new_database_name != request.old_database_name)
    throw Error(app_output("XTRABACKUP_RESTORE_OTHER_NAME", request.old_database_name, request.new_database_name));
}

void check_backup_folder(const std::string& path) {
  if (!is_folder(path)) throw Error(app_output("XTRABACKUP_BACKUP_NOT_A_FOLDER", path));
}

}  // namespace

std::string XtrabackupFull::backup_database(const DatabaseEntry& entry, const std::string& folder,
                                            const BackupContext& context) {
  return log_call(LogContract::Method, "XtrabackupFull.backup_database", [&] {
    return make_backup(entry, folder, context.local_db, {}, std::string(FULL_BACKUP_CONST));
  }, entry.database_name, folder);
}

std::string XtrabackupFull::restore(const RestoreRequest& request, LocalDB&) {
  return log_call(LogContract::Method, "XtrabackupFull.restore", [&] {
    check_same_name(request);
    check_backup_folder(request.path_to_backup);
    prepare(request.path_to_backup, "", true);
    swap_in(request, request.path_to_backup, request.path_to_backup);
    return std::string();
  }, request.old_database_name, request.path_to_backup);
}

std::string XtrabackupInc::backup_database(const DatabaseEntry& entry, const std::string& folder,
                                           const BackupContext& context) {
  return log_call(LogContract::Method, "XtrabackupInc.backup_database", [&] {
    const std::optional<std::string>& previous = entry.path_to_previous_backup;
    if (!previous || !is_folder(*previous))
      throw Error(app_output("XTRABACKUP_PREVIOUS_COPY_MISSING", entry.database_name, previous.value_or("")));
    return make_backup(entry, folder, context.local_db, {"--incremental-basedir=" + *previous},
                       std::string(INC_BACKUP_CONST));
  }, entry.database_name, folder);
}

std::string XtrabackupInc::restore(const RestoreRequest& request, LocalDB&) {
  return log_call(LogContract::Method, "XtrabackupInc.restore", [&] {
    check_same_name(request);
    check_backup_folder(request.path_to_backup);
    if (request.is_first_backup) {
      prepare(request.path_to_backup, "", false);
      return std::string();
    }
    if (request.path_to_full_backup.empty()) throw Error(app_output("XTRABACKUP_BACKUP_NOT_A_FOLDER", ""));
    const std::string& full = request.path_to_full_backup.front();
    check_backup_folder(full);
    prepare(full, request.path_to_backup, request.is_last_backup);
    if (request.is_last_backup) swap_in(request, full, request.path_to_backup);
    return std::string();
  }, request.old_database_name, request.path_to_backup);
}

}  // namespace dorvex
