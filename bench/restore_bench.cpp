// The restoring process of bench/restore_bench.sh: the restore entry point the RESTORE_BACKUP handler
// calls, run for one backup object of a folder destination into a new database, in the application
// directory that DORVEX_APP_DIR names (an agent registered with the service, with the connection the
// restore uses). At the end it prints its own peak resident memory (VmHWM) and the largest child
// process's (mysql, unzip, 7z), and exits non-zero when the restore failed.
//   restore_bench <message id> <backup object id> <credential id> <destination folder> <new database>
// The archive password, when the backup has one, comes from DORVEX_BENCH_ARCHIVE_PASSWORD.
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "config/agent_settings.h"
#include "platform/process_title.h"
#include "restore/backup_restore.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"

namespace {

std::string own_peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  }
  return " unknown";
}

}  // namespace

int main(int argc, char** argv) {
  using nlohmann::json;
  dorvex::init_process_title(argc, argv);
  if (argc != 6) {
    std::cerr << "usage: restore_bench <message id> <backup object id> <credential id> <destination folder> "
                 "<new database>\n";
    return 2;
  }
  const char* password = std::getenv("DORVEX_BENCH_ARCHIVE_PASSWORD");
  const json params{{"MessageId", std::stoll(argv[1])},
                    {"BackupObjectId", std::stoll(argv[2])},
                    {"JobCredentialsId", std::stoll(argv[3])},
                    {"ObjectName", argv[5]},
                    {"ArchivesPassword", password ? password : ""},
                    {"DestinationInfo",
                     {{"DestinationId", 5},
                      {"DestinationName", "folder"},
                      {"DestinationType", 1},
                      {"DestinationSettings", std::string("<S Path=\"") + argv[4] + "\"/>"},
                      {"AccessInfo", "{}"}}}};
  int status = 0;
  try {
    dorvex::LocalDB db;
    // The agent's key and working folder, as every service process loads them before its work.
    dorvex::reload_global_config(db);
    dorvex::RemoteServerRequest service;
    dorvex::BackupRestore(db, service).handle_restore_message(params);
  } catch (const std::exception& error) {
    std::cerr << "restore failed: " << error.what() << "\n";
    status = 1;
  }
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::cout << "VmHWM:" << own_peak_memory() << "\n"
            << "largest child process: " << children.ru_maxrss << " kB\n";
  return status;
}
