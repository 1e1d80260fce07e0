#include "engine/run_dbms_settings.h"

#include "jobs/job.h"

namespace dorvex {

DbmsSettings dbms_settings_of(const Job& job) {
  DbmsSettings settings = read_dbms_settings(job.record());
  // What the run has reached so far: the object's backup type and the errors counted.
  settings.run.backup_type = job.state().backup_type;
  settings.run.count_job_errors = job.totals().count_job_errors;
  return settings;
}

}  // namespace dorvex
