#include "engine/run_dbms_settings.h"

#include <nlohmann/json.hpp>

#include "jobs/job.h"

namespace dorvex {

DbmsSettings dbms_settings_of(const Job& job) {
  nlohmann::json record = job.record();
  record["CountJobErrors"] = job.totals().count_job_errors;
  return read_dbms_settings(record);
}

}  // namespace dorvex
