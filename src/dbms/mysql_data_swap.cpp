#include "dbms/mysql_data_swap.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/app_output.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "dbms/folder_tree_copy.h"
#include "log/log.h"
#include "native/mysql_service.h"
#include "util/files.h"

namespace dorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DEFAULT_OLD_DATA_FOLDER = "/var/lib/mysql.old/";

std::string with_slash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

bool exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

struct MysqlOwner {
  uid_t uid;
  gid_t gid;
};

MysqlOwner mysql_owner() {
  const passwd* user = ::getpwnam("mysql");
  if (!user) throw Error(app_output("MYSQL_USER_MISSING", "mysql"));
  const group* group = ::getgrnam("mysql");
  return {user->pw_uid, group ? group->gr_gid : user->pw_gid};
}

// Gives path to mysql without following links (a link inside is left as it is).
void give_to_mysql(const std::string& path, const MysqlOwner& owner, mode_t mode) {
  if (::lchown(path.c_str(), owner.uid, owner.gid) != 0) throw Error(app_output("MYSQL_DATA_OWNER_FAILED", path, std::strerror(errno)));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && ::chmod(path.c_str(), mode) != 0)
    throw Error(app_output("MYSQL_DATA_OWNER_FAILED", path, std::strerror(errno)));
}

void give_tree_to_mysql(const std::string& folder, const MysqlOwner& owner) {
  give_to_mysql(folder, owner, 0700);
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    const bool is_folder = fs::is_directory(it->symlink_status());
    give_to_mysql(it->path().string(), owner, is_folder ? 0700 : 0600);
  }
  if (error) throw Error(app_output("MYSQL_DATA_OWNER_FAILED", folder, error.message()));
}

void prepare_old_data_folder(const std::string& folder, const MysqlOwner& owner) {
  const std::string clean = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
  if (!exists(clean)) {
    if (::mkdir(clean.c_str(), 0700) != 0 && errno != EEXIST)
      throw Error(app_output("CREATE_DIRECTORY_FAILED", clean, std::strerror(errno)));
    give_to_mysql(clean, owner, 0700);
  }
  struct stat st {};
  if (::lstat(clean.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Error(app_output("CREATE_DIRECTORY_FAILED", clean, "it is not a folder"));
}

}  // namespace

std::string mysql_old_data_folder() {
  return with_slash(deployment_setting("mysql_old_data_folder").value_or(std::string(DEFAULT_OLD_DATA_FOLDER)));
}

void give_file_to_mysql(const std::string& path) { give_to_mysql(path, mysql_owner(), 0600); }

void swap_database_folder(const DataFolderSwap& swap, const std::function<void()>& check, ProcessRunner& runner) {
  log_call(LogContract::Method, "MySql.swap_database_folder", [&] {
    if (swap.folder_name.empty() || swap.folder_name.find('/') != std::string::npos || swap.folder_name == "." ||
        swap.folder_name == "..")
      throw Error(app_output("DBMS_BAD_BACKUP_NAME", swap.folder_name));
    const MysqlOwner owner = mysql_owner();
    const std::string old_root = with_slash(swap.old_data_folder);
    prepare_old_data_folder(old_root, owner);
    const std::string current = with_slash(swap.data_folder) + swap.folder_name;
    const std::string kept = old_root + swap.folder_name;
    if (exists(kept)) remove_path(kept);

    if (stop_mysql_service(runner) != 0) throw Error(std::string(app_output("MYSQL_SERVICE_STOP_FAILED")));
    bool moved_old = false;
    bool moved_new = false;
    try {
      if (exists(current)) {
        move_folder(current, kept);
        moved_old = true;
      }
      move_folder(swap.restored_folder, current);
      moved_new = true;
      give_tree_to_mysql(current, owner);
      if (start_mysql_service(runner) != 0) throw Error(std::string(app_output("MYSQL_SERVICE_START_FAILED")));
      check();
    } catch (...) {
      log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "MySql.put_back_database_folder", [&] {
        stop_mysql_service(runner);
        if (moved_new) remove_path(current);
        if (moved_old) move_folder(kept, current);
        if (start_mysql_service(runner) != 0) throw Error(std::string(app_output("MYSQL_SERVICE_START_FAILED")));
      });
      throw;
    }
  }, swap.folder_name);
}

}  // namespace dorvex
