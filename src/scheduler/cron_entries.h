// Removal of the cron entries through which jobs used to be started from the command line
// ("dorvex -rjs -ji <job>"). The daemon's scheduler starts every job itself, so at each daemon
// start those entries go, together with the JobSchedule table that recorded them.
//
// The crontab is read with "crontab -l", filtered here line by line and written back with
// "crontab -" only when a line was removed; no shell is involved. When the crontab cannot be read
// (the user has none, or the program fails) nothing is written: an empty crontab must never
// replace one that could not be read. Inside a container the crontab is left alone.
#pragma once

#include <string>
#include <string_view>

namespace dorvex {

class LocalDB;

// The command whose cron lines start jobs.
inline constexpr std::string_view CRON_JOB_COMMAND = "dorvex -rjs -ji";

// The crontab text without the lines that start jobs (a comment that merely mentions the command
// is kept). Every other line is kept byte for byte; a kept last line without a line break gets
// one, as crontab refuses to install a file that lacks it.
std::string remove_job_lines_from_crontab(std::string_view crontab, bool* removed = nullptr);

// Empties JobSchedule, then (outside a container) removes the job lines from the crontab of the
// calling user. crontab_program is the crontab executable (a path or a name looked up in PATH).
// Failures are logged, never raised.
void remove_cron_taks(LocalDB& db, bool in_container, const std::string& crontab_program = "crontab");

}  // namespace dorvex
