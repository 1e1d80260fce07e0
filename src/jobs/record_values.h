// Reads of the run's job settings record shared by the job log and the lifecycle. A member that
// is absent or of another kind reads as "no value"; required_integer raises MISSING_RUN_VALUE.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

// The member as text: a string as it is, another value as its JSON text, absent or null as "".
std::string text_of(const nlohmann::json& record, std::string_view key);
std::optional<std::string> optional_text_of(const nlohmann::json& record, std::string_view key);
std::optional<std::int64_t> integer_of(const nlohmann::json& record, std::string_view key);
std::int64_t required_integer(const nlohmann::json& record, std::string_view key);
// True only for a JSON true.
bool is_true(const nlohmann::json& record, std::string_view key);

}  // namespace dorvex
