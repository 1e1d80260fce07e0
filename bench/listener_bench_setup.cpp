// Set-up step of bench/listener_bench.sh: registers an agent with the emulator named in the
// application directory's deployment.json, stores it locally, and puts the agent in intensive
// mode (a 1-second poll for ten minutes). Prints the agent id.
//   listener_bench_setup <secret key>
#include <iostream>
#include <nlohmann/json.hpp>

#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "util/date_time.h"
#include "util/dates.h"
#include "util/names.h"

int main(int argc, char** argv) {
  using nlohmann::json;
  if (argc != 2) {
    std::cerr << "usage: listener_bench_setup <secret key>\n";
    return 2;
  }
  try {
    dorvex::LocalDB db;
    db.create_db_tables_and_update_db_version();
    const std::string session = dorvex::get_guid();
    const json paths{{"mysql-path", "/usr/bin/mysql"}};
    dorvex::ReplyEnvelope reply =
        dorvex::RemoteServerRequest().register_agent(argv[1], "bench", paths, dorvex::AgentVersion{1, 11, 4}, session);
    if (!reply.is_success) throw std::runtime_error(reply.error_message);
    db.add_new_agent(reply.data(), paths, json{{"major_version", 1}, {"minor_version", 11}, {"patch_version", 4}},
                     session);
    db.save_request_params(dorvex::format_full(dorvex::add_seconds(dorvex::local_now(), 600)), 1000);
    std::cout << reply.data().at("AgentId").get<long long>() << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "set-up failed: " << error.what() << "\n";
    return 1;
  }
}
