/*
 * Works on a copy of the record, so setting the error count leaves the job's own record unchanged.
 */
#include "engine/run_dbms_record.h"

#include <nlohmann/json.hpp>

#include "jobs/job.h"

namespace dorvex {

DbmsRecord dbms_record_of(const Job& job) {
  nlohmann::json record = job.record();
  record["CountJobErrors"] = job.totals().count_job_errors;
  return DbmsRecord(record);
}

}  // namespace dorvex
