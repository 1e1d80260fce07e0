#include "support/message_handling.h"

#include "listener/server_message.h"

namespace dorvex::testing {

std::vector<nlohmann::json> handle(RegisteredAgent& agent, std::int64_t type, const nlohmann::json& data) {
  const std::int64_t id = agent.push(type, data);
  InlineLauncher launcher;
  ServerMessage(agent.seams(launcher.launcher())).pin_remote_server();
  return agent.answers_of(id);
}

}  // namespace dorvex::testing
