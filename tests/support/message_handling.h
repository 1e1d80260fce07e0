// One message through the agent's handlers, start to end: the service holds the message, the agent
// polls once with every child's work run in the test's own process, and the answers the service
// received for the message come back.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "support/registered_agent.h"

namespace dorvex::testing {

// Pushes a message of the type with the data, polls once and returns its answers (parsed), in order.
std::vector<nlohmann::json> handle(RegisteredAgent& agent, std::int64_t type, const nlohmann::json& data);

}  // namespace dorvex::testing
