// Turning members of JSON maps (messages, records of a run) into statement parameters. Private
// to the store's .cpp files (it pulls in nlohmann/json.hpp).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "store/value.h"

namespace dorvex {

// The member, or null when map is not an object or has no such member.
const nlohmann::json& member(const nlohmann::json& map, std::string_view key);

// A value as stored: null -> NULL, booleans -> 1/0, numbers as numbers, texts as texts, objects
// and arrays as their JSON text.
Param json_param(const nlohmann::json& value);

// A value as text (numbers in decimal form); NULL for null.
Param json_text_param(const nlohmann::json& value);

// map[key] as an id or number (the integer_like rule of core/outside_values.h); nothing when it
// is absent or null. Throws Error (STORE_BAD_NUMBER) for a value that rule does not read.
// (Flags are read with trimmed_boolean_ish.)
std::optional<std::int64_t> json_integer(const nlohmann::json& map, std::string_view key);

// json_integer, or Error STORE_MISSING_KEY naming key and record (what map is) when it gives nothing.
std::int64_t required_integer(const nlohmann::json& map, std::string_view key, std::string_view record);

}  // namespace dorvex
