#include "dbms/mysql_inc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "dbms/binlog_files.h"
#include "dbms/binlog_replay.h"
#include "log/log.h"
#include "log/log_settings.h"
#include "native/native_command.h"
#include "native/shell_words.h"
#include "store/local_db.h"
#include "util/files.h"
#include "util/working_area.h"

namespace dorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DECODED_PREFIX = "binlogs.";

void append_text(const std::string& path, const std::string& text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) throw Error(app_output("MYSQL_DECODED_FILE_FAILED", path, std::strerror(errno)));
  write_all(fd.get(), text, path);
}

// The decoded file's name holds the new database name: kept to one plain file name.
std::string decoded_file_name(const std::string& new_name) {
  std::string safe = new_name;
  for (char& c : safe)
    if (c == '/' || c == '\0') c = '_';
  return std::string(DECODED_PREFIX) + safe + ".decoded.sql";
}

// Removes a file when it goes out of scope, also after a failure.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(std::string path) : path_(std::move(path)) {}
  ~RemovedAtEnd() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  std::string path_;
};

}  // namespace

void MySqlInc::flush_binary_logs() {
  const std::string admin = (fs::path(client_path()).parent_path() / "mysqladmin").string();
  try {
    client_.run(admin, {"flush-logs"});
  } catch (const std::exception& error) {
    log_error(error, "Can't flush log by mysqladmin. Try Flush log by FLUSH BINARY LOGS comand");
    client_.run(client_path(), {}, CommandInput::text("FLUSH BINARY LOGS;"));
  }
}

std::string MySqlInc::backup_database(const DatabaseEntry& entry, const std::string& folder,
                                      const BackupContext& context) {
  return log_call(LogContract::Method, "MySqlInc.backup_database", [&] {
    check_incremental_readiness();
    LocalDB& local_db = context.local_db;
    const DbmsRunSettings& run = settings_.run;
    const BinlogLocation location = get_binlog_location();
    std::string recorded;
    for (const Row& row : local_db.get_last_backuped_binlog(location.index_path, run.job_id))
      recorded = row.text("LastSavedBinlog").value_or("");
    if (recorded.empty()) throw Error(std::string(app_output("MYSQL_BINLOG_FOLDER_NOT_FOUND")));
    const std::string recorded_path = binlog_file_path(location.folder, recorded);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(recorded_path, error)))
      throw Error(app_output("MYSQL_LAST_BINLOG_NOT_FOUND", recorded_path));

    // Logs written after the rotation belong to the next run.
    const std::string current = last_binlog_in_index(location.index_path).value_or("");
    flush_binary_logs();

    const std::string target = backup_path_in_folder(folder, entry.backup_name);
    if (::mkdir(target.c_str(), 0700) != 0)
      throw Error(app_output("MYSQL_BINLOG_COPY_FOLDER_FAILED", target, std::strerror(errno)));
    try {
      const std::vector<std::string> lines = read_binlog_index(location.index_path);
      std::size_t start = lines.size();
      for (std::size_t i = lines.size(); i-- > 0;) {
        if (lines[i] == recorded) {
          start = i;
          break;
        }
      }
      if (start == lines.size()) throw Error(std::string(app_output("MYSQL_LATEST_BINLOG_NOT_IN_INDEX")));
      std::vector<std::string> to_copy;
      for (std::size_t i = start + 1; i < lines.size(); ++i) {
        to_copy.push_back(lines[i]);
        if (lines[i] == current) break;
      }
      // Nothing was written before the rotation: the only newer log is the one just started.
      if (to_copy.empty() || current == recorded) throw Error(std::string(app_output("MYSQL_NO_NEW_BINLOGS")));
      for (const std::string& listed : to_copy) {
        const std::string source = binlog_file_path(location.folder, listed);
        const std::string name = fs::path(source).filename().string();
        const std::int64_t size = copy_binlog_file(source, target + "/" + name);
        if (context.binlog_copied) context.binlog_copied(name, size);
      }
      local_db.save_backuped_binlog(location.index_path, run.job_id, to_copy.back(), run.backup_id);
    } catch (...) {
      remove_path(target);
      throw;
    }
    return target;
  }, entry.backup_name, folder);
}

std::vector<std::string> MySqlInc::mysqlbinlog_extra_arguments() {
  std::vector<std::string> extra = split_shell_words(log_settings().mysqlbinlog_additional_arguments);
  // mysqlbinlog reads --no-defaults only as its first argument; the caller puts it there.
  if (is_galera()) extra.push_back("--disable-log-bin");
  return extra;
}

void MySqlInc::decode_binlog(const std::string& path, const std::vector<std::string>& extra,
                             const std::vector<std::string>& filter, const std::string& decoded) {
  auto argv_for = [&](bool no_defaults) {
    std::vector<std::string> argv{"mysqlbinlog"};
    if (no_defaults) argv.push_back("--no-defaults");
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), filter.begin(), filter.end());
    argv.push_back(path);
    return argv;
  };
  const bool no_defaults = mysqlbinlog_is_support_parameter("no-defaults");
  log_data("Try to decode binlog file " + path);
  try {
    client_.run_local(argv_for(no_defaults), CommandOutput::append_to_file(decoded));
  } catch (const CommandFailed& failure) {
    log_data("Can't decode binlog file " + path);
    if (!no_defaults || std::string(failure.what()).find("no-defaults") == std::string::npos) throw;
    log_data("Try to decode binlog file " + path + " without --no-defaults parameter");
    client_.run_local(argv_for(false), CommandOutput::append_to_file(decoded));
  }
  log_data("Binlog file " + path + " decoded");
}

std::string MySqlInc::restore(const RestoreRequest& request, LocalDB& local_db) {
  return log_call(LogContract::Method, "MySqlInc.restore", [&] {
    BinlogChainReset reset(*this, local_db);
    const std::string& folder = request.path_to_backup;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)))
      throw Error(app_output("MYSQL_INC_BACKUP_NOT_A_FOLDER", folder));

    // The first incremental backup after the full one starts at the log the full dump began.
    std::optional<std::string> first;
    if (request.is_second_backup) {
      for (const std::string& file : request.path_to_full_backup) {
        if ((first = first_binlog_of_full_dump(file))) break;
      }
    }
    const std::vector<std::string> files = binlogs_to_decode(folder, first, std::string(DECODED_PREFIX));
    const std::vector<std::string> filter =
        binlog_database_filter(request.old_database_name, request.new_database_name, is_maria_db());
    const std::vector<std::string> extra = mysqlbinlog_extra_arguments();

    const std::string decoded = folder + "/" + decoded_file_name(request.new_database_name);
    UniqueFd created = create_new_file(decoded, 0600);
    RemovedAtEnd removed(decoded);
    write_all(created.get(), "/*!40101 SET FOREIGN_KEY_CHECKS=0 */;\n", decoded);
    created.reset();
    for (const std::string& name : files) decode_binlog(folder + "/" + name, extra, filter, decoded);
    append_text(decoded, "\n/*!40101 SET FOREIGN_KEY_CHECKS=1 */;\n");

    // One session reads the whole file on standard input; no path is ever put into a statement.
    std::vector<std::string> options{"--local-infile=0", "--binary-mode"};
    if (client_has_sandbox()) options.push_back("--sandbox");
    return client_.run(client_path(), options, CommandInput::file(decoded));
  }, request.new_database_name, request.path_to_backup);
}

}  // namespace dorvex
