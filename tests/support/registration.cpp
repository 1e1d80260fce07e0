#include "support/registration.h"

#include <stdexcept>

#include "service/remote_server_request.h"

namespace dorvex::testing {

nlohmann::json register_agent(LocalDB& db, const std::string& secret_key, const AgentRegistration& options) {
  const std::string session = "5f0c1d2e3a4b5c6d7e8f901234567890";
  const nlohmann::json version = {{"major_version", 1}, {"minor_version", 11}, {"patch_version", 4}};
  RemoteServerRequest service;
  ReplyEnvelope reply = service.register_agent(secret_key, "db 1", options.utility_paths, AgentVersion{1, 11, 4}, session);
  if (!reply.is_success) throw std::runtime_error("registration failed: " + reply.error_message);
  nlohmann::json agent = reply.data();
  if (!options.working_dir.empty()) agent["Profile"] = {{"WorkingDir", options.working_dir}};
  db.add_new_agent(agent, options.utility_paths, version, session);
  if (!options.working_dir.empty()) db.execute("UPDATE Agent SET WorkingDir = ?", {options.working_dir});
  return reply.data();
}

}  // namespace dorvex::testing
