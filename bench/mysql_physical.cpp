// One physical full backup as the agent makes it, for bench/mysql_physical.sh: XtrabackupFull
// backs the database up with mariabackup into <folder>/bench-full, keeps its copy in <keep>, and
// the folder is zipped to <folder>/bench-full.zip; the run's copy is removed, as the pipeline does.
//   mysql_physical <port> <user> <database> <data folder> <folder> <keep> <store.db> <agent work>
// The password is read from DORVEX_BENCH_PASSWORD (never from argv).
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "config/agent_settings.h"
#include "dbms/dbms.h"
#include "native/compression.h"
#include "store/local_db.h"

int main(int argc, char** argv) {
  if (argc != 9) {
    std::cerr << "usage: mysql_physical <port> <user> <database> <data folder> <folder> <keep> <store.db> <agent work>\n";
    return 2;
  }
  try {
    const char* password = std::getenv("DORVEX_BENCH_PASSWORD");
    const nlohmann::json record{{"ServerType", "xtrabackup"},
                                {"Host", "127.0.0.1"},
                                {"Port", argv[1]},
                                {"User", argv[2]},
                                {"Password", password ? password : ""},
                                {"JobId", 1},
                                {"BackupId", 1},
                                {"BackupType", "FULL"},
                                {"UtilsPath", nlohmann::json{{"mysql-lib", argv[4]}}.dump()}};
    dorvex::agent_settings().working_directory = argv[8];
    dorvex::LocalDB store(argv[7]);
    store.create_db_tables_and_update_db_version();
    const std::string folder = std::string(argv[5]) + "/";
    dorvex::DatabaseEntry entry{argv[3], "bench-full", "", "FULL", false};
    entry.backup_working_dir = argv[6];
    const std::string backup =
        dorvex::DBMS(dorvex::read_dbms_settings(record)).backup(entry, folder, dorvex::BackupContext{store});
    dorvex::CompressionRequest request;
    request.archive_path = folder + "bench-full.zip";
    request.source_path = backup;
    request.backup_name = "bench-full";
    request.backup_folder = folder;
    dorvex::Compressor().compress_backup(request);
    std::filesystem::remove_all(backup);
    std::cout << request.archive_path << '\n';
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
}
