// BackupJob: one backup run from start to end inside the job's own process. Job (jobs/job.h)
// owns the run's opening and closing, its error counting and its announcements to the service;
// BackupJob adds the pipeline: scripts before the backup, the databases (dump, compress, split,
// send), the folders, the local records of every object and file, their report to the service in
// intensive mode, the cleanup of old backups (engine/cleanup.h), scripts after the backup and the
// job's triggers.
//
// run_backup_job never stops at a failed unit (a database, a folder, a destination): the failure
// is counted and logged and the run goes on. Whatever happens, the run's temporary folder is
// removed (unless "rm-temp-files" is off), its log is sent, its per-object results are stored
// and the run is ended. It returns true when the run ended with no counted error.
#pragma once

#include "engine/pipeline_options.h"
#include "jobs/job.h"
#include "jobs/job_request.h"

namespace dorvex {

struct RunContext;

class BackupJob : public Job {
 public:
  BackupJob(LocalDB& db, RemoteServerRequest& service, RunEnvironment& environment, DatabasePlanner& planner,
            PipelineOptions options = {});
  ~BackupJob() override;

  bool run_backup_job(const JobRequest& request);

 protected:
  // Deleting the job's backups that are past their retention at each destination (Cleanup).
  // Virtual so that tests can look at the run at this step instead.
  virtual void clean_old_backups(RunContext& run);

 private:
  void run_pipeline(RunContext& run);
  void send_all_results(RunContext& run);
  // The end of the run: removes the temporary folder, sends the unsent log records and the object
  // results, and tells the service the run ended; false when the service refused the end.
  bool finish_run(RunContext& run);
  std::int64_t count_job_errors();

  PipelineOptions options_;
};

}  // namespace dorvex
