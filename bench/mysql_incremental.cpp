// One incremental MySQL backup as the agent makes it, for bench/mysql_incremental.sh: the chain is
// set to continue after <start> (a line of the server's binary log index), then MySqlInc rotates
// the log, copies the newer logs into <folder>/bench-inc and the folder is zipped to
// <folder>/bench-inc.zip; the copies are removed, as the pipeline does.
//   mysql_incremental <port> <user> <index> <start> <folder> <store.db>
// The password is read from DORVEX_BENCH_PASSWORD (never from argv).
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "dbms/dbms.h"
#include "native/compression.h"
#include "store/local_db.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: mysql_incremental <port> <user> <index> <start> <folder> <store.db>\n";
    return 2;
  }
  try {
    const char* password = std::getenv("DORVEX_BENCH_PASSWORD");
    const nlohmann::json record{{"ServerType", "mariadb"}, {"Host", "127.0.0.1"}, {"Port", argv[1]},
                                {"User", argv[2]},        {"Password", password ? password : ""},
                                {"JobId", 1},             {"BackupId", 2}, {"BackupType", "INC"}};
    dorvex::LocalDB store(argv[6]);
    store.create_db_tables_and_update_db_version();
    store.save_backuped_binlog(argv[3], 1, argv[4], 1);
    const std::string folder = std::string(argv[5]) + "/";
    const std::string copies = dorvex::DBMS(dorvex::read_dbms_settings(record))
                                   .backup({"any", "bench-inc", "", "INC", true}, folder, dorvex::BackupContext{store});
    dorvex::CompressionRequest request;
    request.archive_path = folder + "bench-inc.zip";
    request.source_path = copies;
    request.backup_name = "bench-inc";
    request.backup_folder = folder;
    dorvex::Compressor().compress_backup(request);
    std::filesystem::remove_all(copies);
    std::cout << request.archive_path << '\n';
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
}
