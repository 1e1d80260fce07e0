// Names of backup files made from a database name, the run's start time and the backup type.
#pragma once

#include <string>
#include <string_view>

#include "util/date_time.h"

namespace dorvex {

// get_backup_file_name: database name, then by format word "Date" YYYYMMDD, "DayOfMonth" DD,
// "DayOfWeek" the English weekday name, "NameOnly" nothing, anything else YYYYMMDDHHMM; then the
// type suffix "diff", "log" or "inc" for DIFF, LOG and INC (nothing for other types).
// backup_time is the run's local start time.
std::string get_backup_file_name(std::string_view format, std::string_view database_name,
                                 const DateTime& backup_time, std::string_view backup_type);

// replace_colon_sign_in_file_name: every ":" replaced by "_".
std::string replace_colon_sign_in_file_name(std::string_view name);

}  // namespace dorvex
