#include "engine/run_dbms_settings.h"

#include <nlohmann/json.hpp>

#include "jobs/job.h"

namespace dorvex {

DbmsSettings dbms_settings_of(const Job& job) {
  nlohmann::json record = job.record();
  // What the run has reached so far: the object's backup type and the errors counted.
  record["BackupType"] = job.state().backup_type;
  record["CountJobErrors"] = job.totals().count_job_errors;
  return read_dbms_settings(record);
}

}  // namespace dorvex
