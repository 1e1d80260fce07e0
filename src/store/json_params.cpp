/*
 * Converts JSON values into statement parameters, keeping JSON null as SQL NULL, and reads integer
 * members so that an absent one stays distinct from an unreadable one.
 */
#include "store/json_params.h"

#include "core/app_output.h"
#include "core/errors.h"
#include "core/outside_values.h"

namespace dorvex {

namespace {

// The static object outlives every call, so member can return a reference to it when nothing is
// found.
const nlohmann::json& null_json() {
  static const nlohmann::json null;
  return null;
}

}  // namespace

// The result may point into map, so it must not be used after map is changed or destroyed.
const nlohmann::json& member(const nlohmann::json& map, std::string_view key) {
  if (!map.is_object()) return null_json();
  auto it = map.find(key);
  return it == map.end() ? null_json() : *it;
}

Param json_param(const nlohmann::json& value) {
  if (value.is_null()) return Param();
  if (value.is_boolean()) return Param(value.get<bool>());
  if (value.is_number_integer()) return Param(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return Param(static_cast<std::int64_t>(value.get<std::uint64_t>()));
  if (value.is_number_float()) return Param(value.get<double>());
  if (value.is_string()) return Param(value.get<std::string>());
  return Param(value.dump());
}

Param json_text_param(const nlohmann::json& value) {
  if (value.is_null()) return Param();
  // Taken directly because dump() would add JSON quotes; true becomes the text "true" here, but 1
  // through json_param.
  if (value.is_string()) return Param(value.get<std::string>());
  return Param(value.dump());
}

std::optional<std::int64_t> json_integer(const nlohmann::json& map, std::string_view key) {
  if (!has_value(map, key)) return std::nullopt;
  if (auto number = integer_like(map, key)) return number;
  throw Error(app_output("STORE_BAD_NUMBER", key, member(map, key).dump()));
}

std::int64_t required_integer(const nlohmann::json& map, std::string_view key, std::string_view record) {
  auto value = json_integer(map, key);
  // Tests presence, not the number, so a stored 0 is accepted.
  if (!value) throw Error(app_output("STORE_MISSING_KEY", key, record));
  return *value;
}

}  // namespace dorvex
