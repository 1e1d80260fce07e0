/*
 * Turns stored rows into JSON by mapping each column's value through value_to_json(), which tests
 * the variant's alternatives in turn.
 */
#include "store/row_json.h"

#include <variant>

namespace dorvex {

nlohmann::json value_to_json(const Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* blob = std::get_if<Blob>(&value)) return blob->bytes;
  return nullptr;
}

nlohmann::json row_to_json(const Row& row) {
  // Starting from object() makes a row without columns give {} instead of null.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [column, value] : row.columns()) out[column] = value_to_json(value);
  return out;
}

}  // namespace dorvex
