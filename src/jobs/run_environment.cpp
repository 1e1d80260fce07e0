#include "jobs/run_environment.h"

#include <unistd.h>


#include "core/app_output.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "log/log.h"
#include "store/local_db.h"
#include "util/dates.h"
#include "util/files.h"
#include "util/names.h"
#include "util/working_area.h"

namespace dorvex {

std::string create_backup_run_folder(const std::string& working_dir, std::int64_t job_id, const DateTime& now) {
  const std::string name =
      std::string(OPERATION_SHORT_CODE_JOB) + "_" + std::to_string(job_id) + "_" + format_date_time(now, "%m%d%H%M%S");
  return make_operation_folder(private_area(parse_working_dir(working_dir)), name);
}

std::int64_t SystemRunEnvironment::process_id() { return ::getpid(); }

bool SystemRunEnvironment::is_intensive_mode() {
  // The same rule as the listener's agent mode; read here so that a run does not pull in the
  // polling code.
  try {
    auto row = db_.get_request_params();
    if (!row) return false;
    auto text = row->text("RequestExpiration");
    auto expiration = text ? parse_known_date_time(*text) : std::nullopt;
    return expiration && *expiration >= dorvex::local_now(clock_);
  } catch (const std::exception& error) {
    log_error(error, app_output("CANNOT_CHECK_AGENT_MODE"));
    return false;
  }
}

std::string SystemRunEnvironment::create_run_folder(const std::string& working_dir, std::int64_t job_id) {
  return create_backup_run_folder(working_dir, job_id, local_now());
}

std::int64_t SystemRunEnvironment::free_space(const std::string& path) { return get_client_free_space(path); }

DateTime SystemRunEnvironment::local_now() { return dorvex::local_now(clock_); }

}  // namespace dorvex
