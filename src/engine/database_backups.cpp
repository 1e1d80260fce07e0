#include "engine/database_backups.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/run_codes.h"
#include "core/server_kinds.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "engine/backup_paths.h"
#include "engine/compression_settings.h"
#include "engine/object_results.h"
#include "engine/run_dbms_settings.h"
#include "log/log.h"
#include "native/compression.h"
#include "native/split_files.h"
#include "store/local_db.h"
#include "util/sizes.h"

namespace dorvex {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool is_mysql_kind(const std::string& server_type) { return server_type == MYSQL_CONST || server_type == MARIADB_CONST; }

bool is_mongo_kind(const std::string& server_type) { return server_type == MONGO_CONST || server_type == MONGODB_CONST; }

// A value of the decision's data: several spellings are accepted, absent reads "".
std::string decision_data(const RunDatabaseBackup& entry, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    for (const auto& [name, value] : entry.backup_type_raise_data) {
      if (name == key && !value.empty()) return value;
    }
  }
  return {};
}

}  // namespace

DBMS DatabaseBackups::dbms() const { return DBMS(dbms_settings_of(run_.job), run_.options.the_runner()); }

void DatabaseBackups::apply_decision(const RunDatabaseBackup& entry) {
  RunState& state = run_.state();
  JobLog& log = run_.log();
  const std::string& code = entry.backup_type_raise_type;
  const std::string& database = entry.database_name;
  const std::string& current = entry.current_backup_type;
  const std::string& job_type = run_.settings().job_backup_type;
  const std::string chain_code = decision_data(entry, {"Code", "code"});
  using namespace backup_log_raise;
  if (code == PREVIOUS_BACKUP_HAS_FAILED || code == MSSQL_DOUBLE_LOG_SAME_MINUTE) {
    log.backup_type_changed(state, database, job_type, current, severity_params::Warning);
  } else if (code == MSSQL_BACKUP_CHAIN_BROKEN_RAISE_ERROR) {
    log.broken_chain_error(state, chain_code, database, current, severity_params::Error);
    throw Error(std::string(app_output("BACKUP_CHAIN_BROKEN")));
  } else if (code == MSSQL_BACKUP_CHAIN_BROKEN_RAISE_WARNINIG) {
    log.broken_chain_warning(state, chain_code, database, current, severity_params::Warning);
  } else if (code == MSSQL_BACKUP_CHAIN_BROKEN_MAKE_FULL) {
    log.broken_chain_change_backup_type(state, chain_code, database, current, severity_params::Warning);
  } else if (code == MYSQL_DATA_SCHEMA_HAS_CHANGED) {
    log.data_schema_has_changed(state, severity_params::Warning);
  } else if (code == BACKUP_TYPE_CHANGED) {
    log.data_schema_has_changed_with_reason(state, current, decision_data(entry, {"Reason", "Error", "reason"}),
                                            database, severity_params::Warning);
  } else if (code == PREVIOUS_BACKUP_DOES_NOT_EXISTS) {
    log.backup_type_changed(state, database, job_type, current, severity_params::Error);
  }
}

void DatabaseBackups::check_mysql_schemas(std::vector<RunDatabaseBackup>& entries) {
  if (!is_mysql_kind(run_.settings().server_type)) return;
  // A schema changed since the chain's full dump (after the run was planned) makes the entry a
  // full one. Asked for every entry before any backup, so that those full dumps run after the
  // incremental ones: a full dump made first would move the chain's recorded binary log on, and
  // the shared copy of the others would miss the logs before it.
  for (RunDatabaseBackup& entry : entries) {
    if (entry.current_backup_type != INC_BACKUP_CONST) continue;
    try {
      const SchemaCheck check =
          dbms().check_if_mysql_schema_has_changed(dump_entry(entry), run_.settings().path_to_backup, run_.db);
      if (!check.is_schema_changed) continue;
      entry.backup_name = check.backup_name;
      entry.current_backup_type = check.backup_type;
      entry.backup_extension = ".sql";
      run_.state().backup_type = check.backup_type;
    } catch (const std::exception& error) {
      schema_check_errors_[entry.database_name] = error.what();
    }
  }
}

void DatabaseBackups::run(std::vector<ObjectResult>& results) {
  RunState& state = run_.state();
  const RunSettings& settings = run_.settings();
  run_.log().start_backup_log(state, settings);
  run_.log().working_folders_log(state, settings.path_to_backup, settings.free_folder_space);

  std::vector<RunDatabaseBackup> entries = run_.settings().database_backups;
  for (const RunDatabaseBackup& entry : entries) {
    apply_decision(entry);
    state.backup_type = entry.current_backup_type;
    state.backup_type_for_trigger = entry.current_backup_type;
  }
  check_mysql_schemas(entries);
  // Incremental entries first: the first of them makes the binary-log copy the others share.
  std::stable_sort(entries.begin(), entries.end(), [](const RunDatabaseBackup& a, const RunDatabaseBackup& b) {
    return a.current_backup_type == INC_BACKUP_CONST && b.current_backup_type != INC_BACKUP_CONST;
  });

  const bool one_and_send = run_.settings().backup_one_and_send;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RunDatabaseBackup& entry = entries[i];
    const std::string& database = entry.database_name;
    const std::string& type = entry.current_backup_type;
    // A type word outside the catalog leaves the object type unknown (0); the dump of such an
    // entry fails on its own and is counted there.
    std::int64_t object_type = 0;
    try {
      object_type = backup_type_code(type);
    } catch (const std::exception& error) {
      log_error(error, "DatabaseBackups.run: backup type of " + database);
    }
    ObjectResult result = make_object_result(type, object_type, database, database);
    try {
      backup_database(entry, i, result);
    } catch (const std::exception& error) {
      result.set_success(false);
      run_.job.catch_job_error(error.what());
    }
    if (one_and_send) store_object_result(run_, result);
    results.push_back(std::move(result));
  }
}

void DatabaseBackups::backup_database(const RunDatabaseBackup& entry, std::size_t index, ObjectResult& result) {
  RunState& state = run_.state();
  JobLog& log = run_.log();
  const std::string& database = entry.database_name;
  const RunSettings& settings = run_.settings();
  const std::string& server_type = settings.server_type;
  const std::string& temp = settings.path_to_backup;
  const std::int64_t backup_id = run_.job.backup_id();
  RunTotals& totals = run_.job.totals();

  if (settings.all_non_system_databases) {
    if (!server_databases_) server_databases_ = dbms().get_databases_names();
    if (std::find(server_databases_->begin(), server_databases_->end(), database) == server_databases_->end()) {
      log.skip_backup_database(state, database, std::string(app_output("DATABASE_DOES_NOT_EXIST")));
      result.set_success(true);
      return;
    }
  }

  const bool mysql_incremental = entry.current_backup_type == INC_BACKUP_CONST && is_mysql_kind(server_type);
  const bool is_double = mysql_incremental && first_incremental_files_.has_value();
  result.is_not_double_backup = !is_double;

  if (auto failed = schema_check_errors_.find(database); failed != schema_check_errors_.end())
    throw Error(failed->second);
  std::string dump_path;
  if (!is_double) {
    if (entry.should_get_dump_checksum) {
      const std::int64_t job_id = run_.job.job_id();
      const std::string checksum = dbms().calculate_and_return_checksum_for_file(database, std::to_string(job_id), temp);
      run_.db.save_checksum_for_dump_file(checksum, database, job_id);
    }
    dump_path = make_dump(entry);
    const std::int64_t size = size_on_disk(dump_path);
    totals.add_size(size);
    run_.db.update_backup_size(backup_id, totals.general_size);
    result.size = size;
  }
  // A shared incremental backup names the size of the last dump made.
  log.backup_complete_log(state, database, entry.backup_name + entry.backup_extension,
                          totals.size);

  if (is_double) {
    result.backup_files = *first_incremental_files_;
  } else {
    result.backup_files = compress_backup(entry.backup_name, index, dump_path, mysql_incremental);
    result.archive_size = totals.archive_size;
  }
  result.set_success(true);

  if (settings.backup_one_and_send) {
    sender_.send_object_result(result);
    if (!is_double) {
      for (const BackupFile& file : result.backup_files) run_.folders.remove_temp_resource(file.path_to_file + file.name);
    }
  }
  if (mysql_incremental && !is_double && result.is_success) first_incremental_files_ = result.backup_files;
}

DatabaseEntry DatabaseBackups::dump_entry(const RunDatabaseBackup& entry) {
  DatabaseEntry dump;
  dump.database_name = entry.database_name;
  dump.backup_name = entry.backup_name;
  dump.backup_extension = entry.backup_extension;
  dump.current_backup_type = entry.current_backup_type;
  dump.is_inc_backup_enabled = entry.is_inc_backup_enabled;
  dump.backup_working_dir = entry.backup_working_dir;
  dump.path_to_previous_backup = entry.path_to_previous_backup;
  return dump;
}

std::string DatabaseBackups::make_dump(const RunDatabaseBackup& entry) {
  const std::string& temp = run_.settings().path_to_backup;
  const DatabaseEntry dump = dump_entry(entry);
  // The backup name comes from the database name: it must name one file of the run's folder.
  path_inside(temp, dump.backup_name + dump.backup_extension);
  // Each binary log an incremental backup copies gets its line in the run's log.
  BackupContext context{run_.db, [this](const std::string& file, std::int64_t size) {
                          run_.log().job_log(run_.state(), "Sql_BinLogBackuped2",
                                             {{"File", file}, {"Size", approximate_size(static_cast<double>(size))}});
                        }};
  const std::string path = dbms().backup(dump, temp, context);
  check_path_inside(temp, path);
  return path;
}

std::vector<BackupFile> DatabaseBackups::compress_backup(const std::string& base_name, std::size_t index, const std::string& dump_path,
                                      bool is_mysql_incremental) {
  RunState& state = run_.state();
  const RunSettings& settings = run_.settings();
  const std::string& temp = settings.path_to_backup;
  const std::int64_t backup_id = run_.job.backup_id();
  const RunCompression& compression = settings.compression;
  // Folders (binary logs, physical backups, MongoDB dumps) are always sent as archives.
  const bool compress = compression.is_compression_enabled || is_mongo_kind(settings.server_type) || is_mysql_incremental ||
                        settings.server_type == XTRABACKUP_CONST;
  RunTotals& totals = run_.job.totals();

  if (!compress) {
    const std::int64_t size = size_on_disk(dump_path);
    totals.add_archive_size(size);
    run_.db.update_backup_archive_size(backup_id, totals.general_archive_size);
    const fs::path path(dump_path);
    return {BackupFile{path.filename().string(), size, path.parent_path().string() + "/", std::nullopt}};
  }

  try {
    // The request is made first: the log line names the encryption it applies.
    const fs::path dump(dump_path);
    CompressionRequest request = compression_settings(compression, compression.compression_engine);
    run_.log().compress_backup_log(state, dump_path, applied_encryption(request),
                                   run_.settings().compression.compression_engine);
    const std::string folder = run_.folders.create_sub_directory(temp, std::to_string(index)) + "/";
    std::string extension = compression.compressed_backup_extension;
    if (extension.empty()) extension = ".zip";
    const std::string archive = path_inside(folder, base_name + extension);
    request.archive_path = archive;
    request.source_path = dump_path;
    request.backup_name = dump.filename().string();
    request.backup_folder = dump.parent_path().string() + "/";
    Compressor(run_.options.the_runner()).compress_backup(request);

    const std::int64_t archive_size = size_on_disk(archive);
    totals.add_archive_size(archive_size);
    const std::int64_t max_size = compression.compression_max_file_size;
    if (max_size > 0 && archive_size > max_size) {
      split_resource(static_cast<std::uint64_t>(max_size), archive, archive);
      fs::remove(archive);
    }
    run_.folders.remove_temp_resource(dump_path);
    run_.db.update_backup_archive_size(backup_id, totals.general_archive_size);

    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
      const std::string name = item.path().filename().string();
      if (item.is_regular_file() && name.find(base_name) != std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) throw Error(app_output("BACKUP_LEFT_NO_FILES", base_name));
    std::vector<BackupFile> files;
    std::string joined;
    for (const std::string& name : names) {
      files.push_back(BackupFile{name, size_on_disk(folder + name), folder, std::nullopt});
      joined += (joined.empty() ? "" : ",") + name;
    }
    run_.log().compress_backup_complete_log(state, joined, totals.archive_size);
    return files;
  } catch (const CompressError&) {
    throw;
  } catch (const std::exception& error) {
    throw CompressError(error.what());
  }
}

}  // namespace dorvex
