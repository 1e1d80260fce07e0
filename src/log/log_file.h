// The day's log file, <app dir>/logs/YYYYMMDD.log, shared by every process of the agent.
//
// Each process keeps one descriptor, opened with O_APPEND (and O_CLOEXEC, so programs the agent
// runs do not inherit it; forked children do, which O_APPEND makes safe). Every append is one
// write() of whole lines, so lines of processes writing at once never interleave. Before each
// append the file name is computed anew; when it changed (a new day, another application
// directory) or the open file was removed, the new file is opened. Files are created with mode
// 0600 and the logs directory, when missing, with 0700.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace dorvex {

using LogTimeSource = std::function<std::chrono::system_clock::time_point()>;

// Replaces the clock that dates log lines and chooses the day's file (tests); an empty function
// restores the system clock.
void set_log_time_source(LogTimeSource source);

namespace log_detail {

std::chrono::system_clock::time_point log_now();

// <app dir>/logs/
std::string log_directory();

// <app dir>/logs/YYYYMMDD.log for the local date of time.
std::string log_file_path_for(std::chrono::system_clock::time_point time);

// Appends text (whole lines) to the file of time's day with one write(). Throws Error on failure.
void append_to_log_file(std::string_view text, std::chrono::system_clock::time_point time);

// Closes this process's descriptor (the next append opens the file again).
void close_log_file();

}  // namespace log_detail
}  // namespace dorvex
