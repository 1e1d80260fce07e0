// Set-up step of bench/backup_bench.sh and bench/bookkeeping_bench.sh: registers an agent with the
// emulator named in the application directory's deployment.json, stores a MariaDB connection
// (password from DORVEX_BENCH_PASSWORD) and job 7, which backs up the given databases with zip at
// Normal (or without compression) into a folder destination. Prints the agent id.
// DORVEX_BENCH_INTENSIVE=1 puts the agent in intensive mode for an hour.
//   backup_bench_setup <secret key> <port> <user> <destination folder> <zip|none> <database>...
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "util/catalog_lookup.h"
#include "util/date_time.h"
#include "util/dates.h"
#include "util/names.h"

int main(int argc, char** argv) {
  using nlohmann::json;
  if (argc < 7) {
    std::cerr << "usage: backup_bench_setup <secret key> <port> <user> <destination folder> <zip|none> <database>...\n";
    return 2;
  }
  const char* password = std::getenv("DORVEX_BENCH_PASSWORD");
  try {
    dorvex::LocalDB db;
    db.create_db_tables_and_update_db_version();
    const std::string session = dorvex::get_guid();
    const json paths{{"mysql-path", "/usr/bin/mysql"}, {"mysqldump-path", "/usr/bin/mysqldump"}};
    dorvex::ReplyEnvelope reply =
        dorvex::RemoteServerRequest().register_agent(argv[1], "bench", paths, dorvex::AgentVersion{1, 11, 4}, session);
    if (!reply.is_success) throw std::runtime_error(reply.error_message);
    db.add_new_agent(reply.data(), paths, json{{"major_version", 1}, {"minor_version", 11}, {"patch_version", 4}},
                     session);

    dorvex::NewConnection connection;
    connection.server_type = "mysql";
    connection.connection_type = "tcp/ip";
    connection.host = "127.0.0.1";
    connection.port = std::stoll(argv[2]);
    connection.user = argv[3];
    connection.password = password ? password : "";
    connection.connection_name = "bench";
    connection.credential_id = 3;
    db.add_connection(connection);
    db.save_job_credential(3, "bench", dorvex::get_dbms_type_by_name("mysql", "tcp/ip"));

    std::string databases;
    for (int i = 6; i < argc; ++i) databases += std::string("<Database>") + argv[i] + "</Database>";
    const bool zip = std::string(argv[5]) == "zip";
    const std::string info =
        "<JobInfo JobType=\"Backup\"><DatabaseBackupInfo><Databases>" + databases +
        "</Databases></DatabaseBackupInfo><FolderBackupInfo Enabled=\"false\"/><CompressionInfo IsCompressionEnabled=\"" +
        (zip ? "true" : "false") + "\" CompressionLevel=\"Normal\" Password=\"\" EncryptionMethod=\"\"/><JobScripts/></JobInfo>";
    db.add_job(json{{"JobId", 7}, {"JobName", "bench"}, {"JobInfo", info}, {"JobCredentialsId", 3}, {"IsScheduled", false}});
    db.add_destination(json{{"DestinationId", 5},
                            {"DestinationName", "folder"},
                            {"DestinationType", 1},
                            {"DestinationSettings", std::string("<S Path=\"") + argv[4] + "\"/>"},
                            {"AccessInfo", nullptr}});
    db.add_job_destination(7, 5, std::nullopt, 1);
    // DORVEX_BENCH_INTENSIVE=1: the service's faster-poll terms in force, so the log goes out live.
    if (const char* intensive = std::getenv("DORVEX_BENCH_INTENSIVE"); intensive && std::string(intensive) == "1") {
      db.save_request_params(dorvex::format_full(dorvex::add_seconds(dorvex::local_now(), 3600)), 1000);
    }
    std::cout << reply.data().at("AgentId").get<long long>() << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "set-up failed: " << error.what() << "\n";
    return 1;
  }
}
