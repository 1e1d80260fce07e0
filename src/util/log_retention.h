// Retention of the diagnostic logs: files in <app dir>/logs/ whose name dates them more than seven
// days back are removed (through remove_file_or_dir, so only while rm-temp-files is on).
#pragma once

#include <optional>
#include <string>

#include "util/date_time.h"

namespace dorvex {

// delete_log_files_older_then_seven_days: for each entry of the log directory, in name order, the
// part of its name before the first "." is read with the DATE_TIME_FORMATS patterns; an entry
// whose date (its midnight) is earlier than now minus seven days is removed. Names that do not
// read as a date are kept. A missing log directory holds nothing to remove. now defaults to the
// current local time.
void delete_log_files_older_then_seven_days(std::optional<DateTime> now = std::nullopt);

// remove_log_file: one entry of the log directory, removed with remove_file_or_dir.
void remove_log_file(const std::string& path);

}  // namespace dorvex
