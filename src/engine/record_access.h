// Tolerant reads of the job settings record's members: a member that is absent, null or of
// another kind reads as the fallback, so a record built from an incomplete job document never
// crashes the run with a JSON type error.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace dorvex {

std::string record_text(const nlohmann::json& object, const char* key, const std::string& fallback = "");
std::int64_t record_integer(const nlohmann::json& object, const char* key, std::int64_t fallback = 0);
// JSON booleans, non-zero numbers and the text "true" (any case).
bool record_flag(const nlohmann::json& object, const char* key, bool fallback = false);
// Adds amount to an integer member (absent counts as 0).
void record_add(nlohmann::json& object, const char* key, std::int64_t amount);

}  // namespace dorvex
