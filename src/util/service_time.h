// The service's time stamp form "/Date(<milliseconds since 1970-01-01 00:00 UTC>)/", both ways.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/date_time.h"

namespace dorvex {

// "/Date(<milliseconds>)/".
std::string make_service_time_stamp(std::int64_t milliseconds);

// The stamp of now, rounded to the nearest millisecond.
std::string service_time_stamp_now(Clock& clock = system_clock_instance());

// The stamp of a stored local date-time (read as local time, microseconds dropped).
std::string service_time_stamp_of_local(const DateTime& local);

// The milliseconds of a stamp. Accepts "/Date(<digits>)/" and the same with a zone suffix of a
// sign and four digits before ")/" (the count is UTC either way, so the suffix is ignored).
// Throws Error "Failed to convert {0} to date: Unknow format." for anything else.
std::int64_t parse_service_time_stamp(std::string_view text);

// get_time_from_milliseconds: the UTC date-time of a stamp (1970-01-01 00:00 plus its count).
DateTime get_time_from_milliseconds(std::string_view text);

}  // namespace dorvex
