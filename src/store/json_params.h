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

// An id or number given as a JSON number or a decimal text; nothing for null. Throws Error
// (STORE_BAD_NUMBER) for anything else.
std::optional<std::int64_t> json_integer(const nlohmann::json& value, std::string_view what);

// A boolean given as true/false, a number or a text ("true"/"1" in any case); false for null.
bool json_flag(const nlohmann::json& value);

}  // namespace dorvex
