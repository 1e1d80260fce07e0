// Reading members of the service's agent data (the Data of a reply) without trusting its shape:
// a missing member, or one of another type, reads as absent (or false) rather than failing.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace dorvex::reply_data {

// The member, or a JSON null when object is not an object or has no such member.
const nlohmann::json& member(const nlohmann::json& object, const char* key);

// A text member as it is; a whole number in its decimal form (ids arrive as numbers).
std::optional<std::string> text(const nlohmann::json& object, const char* key);

// A boolean member; also a number (non-zero) or the texts "True"/"true". Absent: nothing.
std::optional<bool> flag(const nlohmann::json& object, const char* key);

// The account's down-alert interval in seconds: Plan.CheckTimeout (also accepted inside Profile).
std::optional<std::int64_t> check_timeout(const nlohmann::json& data);

}  // namespace dorvex::reply_data
