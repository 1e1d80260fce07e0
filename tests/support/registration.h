// Registration of a test agent: the agent registers with the service emulator under an account's
// secret key and is recorded in the local store, as the program's own registration does. Fixtures
// of runs, restores, polls and watchdogs start from this.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "store/local_db.h"

namespace dorvex::testing {

struct AgentRegistration {
  // When set, the agent's profile and its local row get this working folder.
  std::string working_dir;
  // The utility paths the agent reports to the service and keeps locally.
  nlohmann::json utility_paths = nlohmann::json::object();
};

// Registers agent "db 1" (version 1.11.4) with the service under secret_key and adds it to db,
// whose tables must exist. Returns the service's data of the agent (AgentKey, AgentId, ...).
// Throws std::runtime_error with the service's message when the registration is refused.
nlohmann::json register_agent(LocalDB& db, const std::string& secret_key, const AgentRegistration& options = {});

}  // namespace dorvex::testing
