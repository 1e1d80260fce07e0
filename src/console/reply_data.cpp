#include "console/reply_data.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace dorvex::reply_data {

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = member(object, key);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<bool> flag(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = member(object, key);
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_string()) return value.get<std::string>() == "True" || value.get<std::string>() == "true";
  return std::nullopt;
}

std::optional<std::int64_t> check_timeout(const nlohmann::json& data) {
  // The account's plan sits in the agent's profile.
  const nlohmann::json& value = member(member(member(data, "Profile"), "Plan"), "CheckTimeout");
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float() && std::isfinite(value.get<double>()) && value.get<double>() >= 0 &&
      value.get<double>() < 9.0e18) {
    return static_cast<std::int64_t>(value.get<double>());
  }
  return std::nullopt;
}

}  // namespace dorvex::reply_data
