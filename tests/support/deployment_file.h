// Points the agent of the current application directory at test servers: adds or replaces
// members of its deployment.json and keeps the others. Throws std::runtime_error when the file
// cannot be written.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace dorvex::testing {

void merge_deployment_keys(const nlohmann::json& keys);

}  // namespace dorvex::testing
