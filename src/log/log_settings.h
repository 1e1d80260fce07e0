// The per-process diagnostic settings read from the dynamic settings file (log/dynamic_settings.h).
//
// Each process holds its own copy. It is read when the program starts (init_logging_at_start) and
// again at the start of every job run; forked children inherit the values of their parent. A
// change of the file therefore reaches a running process only at its next reload.
#pragma once

#include <optional>
#include <string>

namespace dorvex {

struct LogSettings {
  bool is_active = false;                      // "is_logging_activated"
  std::optional<std::string> log_level;        // "level": a level name as written, or nothing
  int log_line_size = 120;                     // "debug-size": longest argument or result text at DEBUG
  int base_permissions = 775;                  // "base-permissions": octal digits written as a number
  bool rm_temp_files = true;                   // "rm-temp-files": remove temporary files and old logs
  std::string mysqlbinlog_additional_arguments;  // "mysqlbinlog-additional-arguments"; none until set
};

// This process's values.
const LogSettings& log_settings();

// Replaces this process's values (tests, and code that has just decided them itself).
void set_log_settings(const LogSettings& settings);

// Reads the dynamic settings file into this process's values. Never throws:
//  - "is_logging_activated" is on for JSON true or the texts "True"/"true";
//  - "level" is kept as written (a text; nothing when absent or null);
//  - "debug-size" and "base-permissions" are integers given as numbers or numeric text;
//    "base-permissions" must read as three octal digits (0..777, digits 0-7);
//  - "rm-temp-files" is off only for JSON false or the text "False";
//  - "mysqlbinlog-additional-arguments" is kept as written ("" when absent).
// When the file is missing, unreadable, not a JSON object, or a number does not convert: logging
// off, level "DEBUG", line size 120, permissions 775, and the last two keep their current values.
void reload_log_settings();

// Mode bits for permission digits written as a decimal number (775 -> 0775).
inline unsigned permission_digits_to_mode(int digits) {
  return static_cast<unsigned>((digits / 100 % 10) * 64 + (digits / 10 % 10) * 8 + digits % 10);
}

}  // namespace dorvex
