// Shared fixture of the log tests: a private application directory, a settings file written on
// demand, a fixed clock, and readers for the day's log lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "log/log_file.h"
#include "log/log_settings.h"
#include "support/temp_app_dir.h"

namespace dorvex::testing {

// A local wall-clock time.
inline std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute,
                                                        int second, int millis) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(millis);
}

inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

class LogFixture : public ::testing::Test {
 protected:
  static inline std::chrono::system_clock::time_point now_;

  LogFixture() {
    now_ = local_time(2024, 1, 31, 13, 45, 7, 89);
    set_log_time_source([] { return now_; });
  }
  ~LogFixture() override {
    set_log_time_source({});
    set_log_settings(LogSettings{});
    log_detail::close_log_file();
    std::filesystem::remove(app_.file("dynamic_settings.json"));
    init_logging_at_start();  // no settings file any more: back to "off at start"
  }

  // Writes the settings file (nothing when text is empty) and starts logging as a program would.
  void start_with(const std::string& settings_text) {
    if (!settings_text.empty()) app_.write_file("dynamic_settings.json", settings_text);
    init_logging_at_start();
  }

  std::string log_text() const { return read(current_log_file_path()); }
  std::vector<std::string> log_lines() const {
    auto lines = split(log_text(), '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  bool log_dir_is_empty() const { return std::filesystem::is_empty(app_.file("logs")); }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempAppDir app_;
};

}  // namespace dorvex::testing
