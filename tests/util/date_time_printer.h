// Lets GoogleTest print DateTime values in failure messages.
#pragma once

#include <ostream>

#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {

inline void PrintTo(const DateTime& dt, std::ostream* out) { *out << format_full(dt); }

}  // namespace dorvex
