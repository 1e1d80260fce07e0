// The outcome codes the service and the local store share for the end of a run and for the
// result of one backed-up object (the Status members of EndJob and TraceBackupObjectResult, the
// ObjectStatus column).
#pragma once

#include <cstdint>

namespace dorvex {

inline constexpr std::int64_t RESULT_STATUS_SUCCESS = 1;
inline constexpr std::int64_t RESULT_STATUS_FAILURE = 3;

}  // namespace dorvex
