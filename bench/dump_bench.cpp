// The adapter's MariaDB dump as the agent runs it, for bench/dump_bench.sh.
//   dump_bench options <port> <user>               mysqldump's options for a default job, one a line
//   dump_bench dump <port> <user> <database> <folder>  dumps through DBMS::backup; prints the dump's
//                                                      path and this process's peak resident memory
// The password is read from DORVEX_BENCH_PASSWORD (never from argv).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "dbms/dbms.h"
#include "dbms/mysql_dump_options.h"
#include "store/local_db.h"

namespace {

nlohmann::json record(const std::string& port, const std::string& user) {
  const char* password = std::getenv("DORVEX_BENCH_PASSWORD");
  return nlohmann::json{{"ServerType", "mariadb"}, {"Host", "127.0.0.1"}, {"Port", port},
                        {"User", user},           {"Password", password ? password : ""}, {"BackupType", "FULL"}};
}

// VmHWM of this process: the agent's own peak, without the dump tool it starts.
std::string peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "options" && argc == 4) {
      for (const std::string& option : dorvex::mysqldump_job_options(dorvex::read_dbms_settings(record(argv[2], argv[3])).mysql))
        std::cout << option << '\n';
      return 0;
    }
    if (mode == "dump" && argc == 6) {
      dorvex::DBMS dbms{dorvex::read_dbms_settings(record(argv[2], argv[3]))};
      const std::string path = dbms.backup({argv[4], "bench", ".sql", "FULL", false}, argv[5], dorvex::BackupContext{dorvex::local_db_instanse()});
      rusage children{};
      ::getrusage(RUSAGE_CHILDREN, &children);
      std::cout << path << "\nVmHWM:" << peak_resident_kib() << "\nlargest child (mysqldump or the dump filter): "
                << children.ru_maxrss << " kB\n";
      return 0;
    }
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  std::cerr << "usage: dump_bench options <port> <user> | dump <port> <user> <database> <folder>\n";
  return 2;
}
