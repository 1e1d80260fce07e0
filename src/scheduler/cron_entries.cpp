#include "scheduler/cron_entries.h"

#include <chrono>

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "platform/subprocess.h"
#include "store/local_db.h"
#include "util/deadline.h"

namespace dorvex {
namespace {

// crontab answers at once; a hung one must not hold up the daemon's start.
constexpr std::chrono::seconds CRONTAB_TIME_OUT{60};

bool is_comment(std::string_view line) {
  const auto first = line.find_first_not_of(" \t");
  return first != std::string_view::npos && line[first] == '#';
}

bool starts_a_job(std::string_view line) {
  return !is_comment(line) && line.find(CRON_JOB_COMMAND) != std::string_view::npos;
}

// The program's reason for a failure: its error output, else its exit status.
std::string failure_reason(const CommandResult& result) {
  std::string reason = result.error.empty() ? result.output : result.error;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  if (reason.empty()) reason = "exit status " + std::to_string(result.exit_code);
  return reason;
}

CommandResult run_crontab(const std::string& program, const std::string& argument, CommandInput input) {
  Command command;
  command.argv = {program, argument};
  command.input = std::move(input);
  DeadlineScope time_out(CRONTAB_TIME_OUT);
  return default_process_runner().run(command);
}

}  // namespace

std::string remove_job_lines_from_crontab(std::string_view crontab, bool* removed) {
  std::string kept;
  bool any_removed = false;
  std::size_t begin = 0;
  while (begin < crontab.size()) {
    const auto end = crontab.find('\n', begin);
    const std::size_t stop = end == std::string_view::npos ? crontab.size() : end + 1;
    const std::string_view line = crontab.substr(begin, stop - begin);
    if (starts_a_job(line)) {
      any_removed = true;
    } else {
      kept += line;
    }
    begin = stop;
  }
  if (!kept.empty() && kept.back() != '\n') kept += '\n';
  if (removed) *removed = any_removed;
  return kept;
}

void remove_cron_taks(LocalDB& db, bool in_container, const std::string& crontab_program) {
  log_call_without_raising(LogContract::WithoutRaising, "PlainJob.remove_cron_taks", [&] {
    // The table and the crontab are independent: a failure with one does not keep the other.
    log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "PlainJob.remove_job_schedules",
                             [&] { db.remove_job_schedules(); });
    if (in_container) return;

    const CommandResult listed = run_crontab(crontab_program, "-l", CommandInput::null());
    if (!listed.success()) {
      // Usually "no crontab for root": there is nothing to remove, and nothing may be written.
      log_data(app_output("CRONTAB_NOT_READ", failure_reason(listed)));
      return;
    }
    if (listed.output_truncated) throw Error(app_output("CRONTAB_NOT_READ", "the crontab is too large"));
    bool removed = false;
    const std::string filtered = remove_job_lines_from_crontab(listed.output, &removed);
    if (!removed) return;

    const CommandResult written = run_crontab(crontab_program, "-", CommandInput::text(filtered));
    if (!written.success()) throw Error(app_output("CRONTAB_NOT_WRITTEN", failure_reason(written)));
  }, in_container, crontab_program);
}

}  // namespace dorvex
