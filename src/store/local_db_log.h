// How LocalDB's operations are logged, for the store's .cpp files: each is a method call.
#pragma once

#include "log/log.h"

namespace dorvex::local_db_log {

inline constexpr LogContract kMethod = LogContract::Method;

}  // namespace dorvex::local_db_log
