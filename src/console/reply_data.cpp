/*
 * Walks nested JSON by reference, with a shared null standing in for whatever is absent, so
 * lookups can be chained without checks between them.
 */
#include "console/reply_data.h"

#include <nlohmann/json.hpp>

#include "core/outside_values.h"

namespace dorvex::reply_data {

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  // Static because the function returns a reference to it.
  static const nlohmann::json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

std::optional<std::int64_t> check_timeout(const nlohmann::json& data) {
  // The account's plan sits in the agent's profile.
  return integer_or_real_whole_part(member(member(data, "Profile"), "Plan"), "CheckTimeout");
}

}  // namespace dorvex::reply_data
