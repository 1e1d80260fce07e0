// Reaching into the service's agent data (the Data of a reply) without trusting its shape: a
// missing member, or one of another type, reads as absent rather than failing. Single members are
// read with the rules of core/outside_values.h (text_or_integer, flag_or_true_word).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace dorvex::reply_data {

// The member, or a JSON null when object is not an object or has no such member.
const nlohmann::json& member(const nlohmann::json& object, const char* key);

// The account's down-alert interval in seconds: Plan.CheckTimeout (also accepted inside Profile).
std::optional<std::int64_t> check_timeout(const nlohmann::json& data);

}  // namespace dorvex::reply_data
