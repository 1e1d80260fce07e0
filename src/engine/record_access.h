// Counting into the run's record: the totals a backup adds up as its objects finish.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace dorvex {

// Adds amount to an integer member; a member that is absent or not a number counts as 0, and a
// real counts as its whole part.
void record_add(nlohmann::json& object, const char* key, std::int64_t amount);

}  // namespace dorvex
