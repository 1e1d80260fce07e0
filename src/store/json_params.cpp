#include "store/json_params.h"

#include <charconv>

#include "core/app_output.h"
#include "core/errors.h"
#include "util/strings.h"

namespace dorvex {

namespace {

const nlohmann::json& null_json() {
  static const nlohmann::json null;
  return null;
}

}  // namespace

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
  if (value.is_string()) return Param(value.get<std::string>());
  return Param(value.dump());
}

std::optional<std::int64_t> json_integer(const nlohmann::json& value, std::string_view what) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (number == static_cast<double>(static_cast<std::int64_t>(number))) return static_cast<std::int64_t>(number);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    std::string text = trim_white_space(value.get<std::string>());
    std::int64_t number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return number;
  }
  throw Error(app_output("STORE_BAD_NUMBER", what, value.dump()));
}

bool json_flag(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    std::string text = to_lower_ascii(trim_white_space(value.get<std::string>()));
    return text == "true" || text == "1";
  }
  return false;
}

}  // namespace dorvex
