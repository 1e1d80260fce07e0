/*
 * Builds a backup file name by joining database name, date part and type suffix without
 * separators, and replaces colons in names.
 */
#include "util/backup_names.h"

#include <algorithm>

#include "core/backup_types.h"
#include "util/dates.h"

namespace dorvex {

namespace {

std::string_view type_suffix(std::string_view backup_type) {
  if (backup_type == DIFF_BACKUP_CONST) return DIFF_BACKUP_SUFFIX;
  if (backup_type == LOG_BACKUP_CONST) return TRANS_LOG_BACKUP_SUFFIX;
  if (backup_type == INC_BACKUP_CONST) return INC_BACKUP_SUFFIX;
  return {};
}

// Format words are matched exactly, including case, so "date" falls through to the full timestamp.
std::string date_part(std::string_view format, const DateTime& time) {
  if (format == "Date") return format_date_time(time, "%Y%m%d");
  if (format == "DayOfMonth") return format_date_time(time, "%d");
  if (format == "DayOfWeek") return weekday_name(time);
  if (format == "NameOnly") return {};
  return format_date_time(time, "%Y%m%d%H%M");
}

}  // namespace

std::string get_backup_file_name(std::string_view format, std::string_view database_name,
                                 const DateTime& backup_time, std::string_view backup_type) {
  // For "shop", "Date", 5 March 2024 and DIFF the result is "shop20240305diff".
  std::string name(database_name);
  name += date_part(format, backup_time);
  name += type_suffix(backup_type);
  return name;
}

// Changes a copy, one character for one, so the length stays the same.
std::string replace_colon_sign_in_file_name(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), ':', '_');
  return out;
}

}  // namespace dorvex
