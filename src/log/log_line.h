// Building the text of one log line. Pure functions: no settings, no files.
//
// A line is the level name, "|", the local time "YYYY-MM-DD HH:MM:SS,mmm", "|", and a message.
// The message of entry, exit, error and data lines is made of fields joined by "|": the process
// id (right-aligned, width 4), the source file's base name (left, 25), the line (right, 4), the
// function name (left, 45), the tag ("ENTER", "EXIT ", "INFO ", "ERROR") and, when present, the data.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "log/log.h"

namespace dorvex::log_detail {

inline constexpr std::string_view TAG_ENTER = "ENTER";
inline constexpr std::string_view TAG_EXIT = "EXIT ";
inline constexpr std::string_view TAG_INFO = "INFO ";
inline constexpr std::string_view TAG_ERROR = "ERROR";

std::string_view level_name(LogLevel level);

// The level a name stands for ("DEBUG", "INFO", "WARNING", "ERROR" exactly), or nothing.
std::optional<LogLevel> parse_level(std::string_view name);

// Local time as "YYYY-MM-DD HH:MM:SS,mmm".
std::string format_log_time(std::chrono::system_clock::time_point time);

// The day's file name, "YYYYMMDD.log", by the local date.
std::string log_file_name(std::chrono::system_clock::time_point time);

// "/a/b/c.cpp" -> "c.cpp".
std::string_view base_name(std::string_view path);

// The plain name of a function from its signature as the compiler spells it
// ("std::string dorvex::Job::run(int)" -> "run"; a lambda counts as the function it is in).
std::string_view plain_function_name(std::string_view signature);

// text cut to at most size characters (UTF-8 sequences are never split).
std::string cut_text(std::string text, int size);

struct LineFields {
  long pid;
  std::string_view file;  // base name
  unsigned line;
  std::string_view function;
  std::string_view tag;
};

// The fields joined by "|", then "|" and data when there is data.
std::string format_message(const LineFields& fields, std::optional<std::string_view> data);

// The full line with its line break.
std::string format_line(LogLevel level, std::chrono::system_clock::time_point time, std::string_view message);

}  // namespace dorvex::log_detail
