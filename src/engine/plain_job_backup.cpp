// The backup pipeline as PlainJob runs it by default: BackupJob over the real store, service
// client, run environment and DBMS planner, all living for the one run.
#include "engine/backup_job.h"
#include "engine/dbms_database_planner.h"
#include "engine/plain_job.h"
#include "jobs/run_environment.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"

namespace dorvex {

bool run_backup_job_in_this_process(const JobRequest& request) {
  LocalDB db;
  RemoteServerRequest service;
  SystemRunEnvironment environment(db);
  DbmsDatabasePlanner planner(db);
  BackupJob job(db, service, environment, planner);
  return job.run_backup_job(request);
}

}  // namespace dorvex
