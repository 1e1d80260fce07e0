/*
 * Adds to a member of a JSON object in place, creating it when absent.
 */
#include "engine/record_access.h"

#include <nlohmann/json.hpp>

#include "core/outside_values.h"

namespace dorvex {

void record_add(nlohmann::json& object, const char* key, std::int64_t amount) {
  object[key] = truncated_number(object, key) + amount;
}

}  // namespace dorvex
