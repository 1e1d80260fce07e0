/*
 * Makes one pass over the log directory and removes old logs, judging age by the date in the file
 * name and not by modification time.
 */
#include "util/log_retention.h"

#include <sys/stat.h>

#include "core/app_names.h"
#include "core/deployment.h"
#include "log/log.h"
#include "util/dates.h"
#include "util/files.h"

namespace dorvex {

namespace {

constexpr std::int64_t kRetentionSeconds = 7 * 86'400;

}  // namespace

void delete_log_files_older_then_seven_days(std::optional<DateTime> now) {
  log_call(LogContract::Method, "Helper.delete_log_files_older_then_seven_days", [&] {
    const std::string directory = app_path(config::PATH_TO_LOGS);
    struct stat st {};
    // Returning here matters because get_files_in_directory throws for a directory that cannot be
    // read.
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    const DateTime current = now ? *now : local_now();
    const DateTime limit = add_seconds(current, -kRetentionSeconds);
    for (const std::string& name : get_files_in_directory(directory)) {
      auto date = parse_known_date_time(std::string_view(name).substr(0, name.find('.')));
      // With now at 2024-05-10 12:00 the limit is 2024-05-03 12:00: a log dated 2024-05-03 counts
      // from midnight and goes, one dated 2024-05-04 stays.
      if (date && date->midnight() < limit) remove_log_file(directory + name);
    }
  });
}

void remove_log_file(const std::string& path) {
  log_call(LogContract::Method, "Helper.remove_log_file", [&] { remove_file_or_dir({path}); }, path);
}

}  // namespace dorvex
