/*
 * Turns times, levels, names and field values into the text of log lines and into the name of the
 * day's file. A caller first joins the fields with format_message, then passes the result to
 * format_line, which puts level and time in front and ends the line. Nothing here keeps state, but
 * local times depend on the process's time zone. Masking of secrets has to happen before text
 * arrives here.
 */
#include "log/log_line.h"

#include <ctime>

namespace dorvex::log_detail {

namespace {

std::tm local_time(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

// Widths are minimums counted in bytes: a longer text is kept whole and shifts the columns after
// it.
void pad_left(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

void pad_right(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::DEBUG: return "DEBUG";
    case LogLevel::INFO: return "INFO";
    case LogLevel::WARNING: return "WARNING";
    case LogLevel::ERROR: return "ERROR";
  }
  return "INFO";
}

// Comparing with level_name() keeps both directions in step; "debug" or an empty name gives
// nothing, and effective_log_level() then picks its default.
std::optional<LogLevel> parse_level(std::string_view name) {
  for (LogLevel level : {LogLevel::DEBUG, LogLevel::INFO, LogLevel::WARNING, LogLevel::ERROR}) {
    if (name == level_name(level)) return level;
  }
  return std::nullopt;
}

std::string format_log_time(std::chrono::system_clock::time_point time) {
  std::tm parts = local_time(time);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  // The remainder is negative for times before 1970; -1 becomes 999, so the field stays within
  // three digits.
  if (millis < 0) millis += 1000;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d,%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
  return text;
}

std::string log_file_name(std::chrono::system_clock::time_point time) {
  std::tm parts = local_time(time);
  char text[24];
  std::snprintf(text, sizeof text, "%04d%02d%02d.log", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
  return text;
}

std::string_view base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view plain_function_name(std::string_view signature) {
  // Everything from the first "(" on is parameters, lambda markers or template notes.
  std::string_view name = signature.substr(0, signature.find('('));
  // What precedes the last blank is the return type.
  if (auto blank = name.rfind(' '); blank != std::string_view::npos) name.remove_prefix(blank + 1);
  if (auto scope = name.rfind("::"); scope != std::string_view::npos) name.remove_prefix(scope + 2);
  // The result is a view into signature, so it is valid only as long as that text.
  return name.empty() ? signature : name;
}

std::string cut_text(std::string text, int size) {
  if (size < 0) size = 0;
  std::size_t limit = static_cast<std::size_t>(size);
  if (text.size() <= limit) return text;  // bytes >= characters
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (continuation) continue;
    // Tested only at the first byte of a character, so the cut falls between characters: "aéb" (4
    // bytes) with size 2 reaches "b" at i = 3 and keeps "aé".
    if (characters == limit) {
      text.resize(i);
      break;
    }
    ++characters;
  }
  return text;
}

std::string format_message(const LineFields& fields, std::optional<std::string_view> data) {
  std::string out;
  out.reserve(96 + (data ? data->size() : 0));
  pad_left(out, std::to_string(fields.pid), 4);
  out += '|';
  pad_right(out, fields.file, 25);
  out += '|';
  pad_left(out, std::to_string(fields.line), 4);
  out += '|';
  pad_right(out, fields.function, 45);
  out += '|';
  out += fields.tag;
  // Empty data still adds the closing "|"; only absent data leaves it out.
  if (data) {
    out += '|';
    out += *data;
  }
  return out;
}

std::string format_line(LogLevel level, std::chrono::system_clock::time_point time, std::string_view message) {
  std::string out;
  out.reserve(40 + message.size());
  out += level_name(level);
  out += '|';
  out += format_log_time(time);
  out += '|';
  out += message;
  // The break is part of the text, so the single write() in append_to_log_file() carries the
  // complete line.
  out += '\n';
  return out;
}

}  // namespace dorvex::log_detail
