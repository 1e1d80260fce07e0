#include "jobs/record_values.h"

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

using nlohmann::json;

std::string text_of(const json& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::optional<std::string> optional_text_of(const json& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> integer_of(const json& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::int64_t required_integer(const json& record, std::string_view key) {
  auto value = integer_of(record, key);
  if (!value) throw Error(app_output("MISSING_RUN_VALUE", key));
  return *value;
}

bool is_true(const json& record, std::string_view key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace dorvex
