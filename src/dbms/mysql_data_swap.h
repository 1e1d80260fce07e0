// The last step of a physical restore: a database's folder in the MySQL data folder replaced by
// the prepared backup's, while the MySQL service is stopped.
//
//   1. The old-data folder is made when missing (mode 0700, user and group "mysql"); an earlier
//      copy of this database there is deleted.
//   2. The MySQL service is stopped (native/mysql_service.h); a failed stop changes nothing.
//   3. The database's current folder moves to the old-data folder, the backup's folder moves in,
//      and the restored folder is given to "mysql" (mode 0700 for folders, 0600 for files).
//   4. The service is started and check() is called, which raises when the restored tables
//      cannot be used.
//
// Any failure after the stop puts the data back as it was: the restored folder is removed, the
// old folder moves back, the service is started again; then the failure is raised with its own
// text (a failed put-back is logged). After a success the old folder stays in the old-data folder.
//
// The old-data folder is "/var/lib/mysql.old/" unless deployment.json names another
// ("mysql_old_data_folder").
#pragma once

#include <functional>
#include <string>

#include "platform/subprocess.h"

namespace dorvex {

struct DataFolderSwap {
  std::string data_folder;       // the MySQL data folder
  std::string old_data_folder;   // where the replaced folder is kept
  std::string folder_name;       // the database's folder name (mysql_folder_name)
  std::string restored_folder;   // the prepared backup's folder of the database
};

void swap_database_folder(const DataFolderSwap& swap, const std::function<void()>& check,
                          ProcessRunner& runner = default_process_runner());

// The old-data folder of this installation, ending in "/".
std::string mysql_old_data_folder();

// Gives one file (never a link) to the user and group "mysql", mode 0600.
void give_file_to_mysql(const std::string& path);

}  // namespace dorvex
