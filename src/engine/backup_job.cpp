#include "engine/backup_job.h"

#include <nlohmann/json.hpp>

#include "config/permissions.h"
#include "core/app_output.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "dbms/dbms.h"
#include "engine/cleanup.h"
#include "engine/database_backups.h"
#include "engine/folder_backups.h"
#include "engine/object_results.h"
#include "engine/object_tracing.h"
#include "engine/run_dbms_settings.h"
#include "engine/run_context.h"
#include "engine/send_to_destinations.h"
#include "jobs/job_log.h"
#include "jobs/run_environment.h"
#include "log/log.h"
#include "store/local_db.h"

namespace dorvex {

using nlohmann::json;

namespace {

// The job scripts' entries in the run's log: the start of each script and its output.
class ScriptLog : public ScriptRunObserver {
 public:
  ScriptLog(JobLog& log, RunState& state) : log_(log), state_(state) {}
  void script_started(bool before_backup, const std::string& kind) override {
    if (before_backup) log_.run_script_before_backup(state_, kind);
    else log_.run_script_after_backup(state_, kind);
  }
  void script_finished(bool is_sql, const std::string& output) override {
    if (is_sql) log_.run_job_sql_script_output(state_, output);
    else log_.run_job_bash_script_output(state_, output);
  }

 private:
  JobLog& log_;
  RunState& state_;
};

}  // namespace

BackupJob::BackupJob(LocalDB& db, RemoteServerRequest& service, RunEnvironment& environment, DatabasePlanner& planner,
                     PipelineOptions options)
    : Job(db, service, environment, planner), options_(std::move(options)) {}

BackupJob::~BackupJob() = default;

void BackupJob::clean_old_backups(RunContext& run) { Cleanup(run, service_).clean_old_backups(); }

std::int64_t BackupJob::count_job_errors() { return totals().count_job_errors; }

bool BackupJob::run_backup_job(const JobRequest& request) {
  return log_call(
      LogContract::Method, "BackupJob.run_backup_job",
      [&] {
        Permissions permissions(options_.the_runner());
        WorkingFoldersOptions folder_options = options_.folders;
        if (folder_options.working_folder.empty()) folder_options.working_folder = db_.get_working_dir();
        WorkingFolders folders(permissions, options_.the_clock(), folder_options);
        RunContext run{*this, db_, folders, options_,
                       DestinationCalls(options_.limits, options_.the_clock(), options_.the_random())};

        try {
          callback(request);
          get_initial_settings(request);
        } catch (const std::exception& error) {
          // Nothing was opened that could be closed: no run row to end, no folder of ours.
          log_error(error, "BackupJob.run_backup_job: the run could not be opened");
          return false;
        }
        try {
          begin_job();
          set_job_settings();
          run_pipeline(run);
        } catch (const std::exception& error) {
          catch_job_error(error.what());
        }
        const bool ended = finish_run(run);
        return ended && count_job_errors() == 0;
      },
      request.job_id, request.job_backup_type, request.job_mode);
}

void BackupJob::run_pipeline(RunContext& run) {
  RunState& current = state();
  const RunSettings& settings = run_settings();
  run.folders.create_directory(settings.path_to_backup);

  if (settings.is_job_script_enabled) {
    try {
      ScriptLog script_log(log(), current);
      DBMS(dbms_settings_of(*this), options_.the_runner()).run_scripts_before_backup(&script_log);
    } catch (const std::exception& error) {
      catch_job_error(app_output("FAILED_SCRIPT_BEFORE_BACKUP", error.what()));
    }
  }

  BackupSender sender(run);
  DatabaseBackups(run, sender).run(results());
  reset_object_backup_result();
  FolderBackups(run, sender).run(results());
  if (!settings.backup_one_and_send) send_all_results(run);

  const std::int64_t backup_id = this->backup_id();
  db_.update_backup(backup_id, count_job_errors() == 0);

  if (log().check_and_synk_intensive_mode(current) && current.backup_remote_id) {
    ObjectTracing tracing(run, service_);
    tracing.trace_backup_object_results();
    tracing.trace_backup_objects();
  }

  clean_old_backups(run);

  if (settings.is_job_script_enabled) {
    try {
      ScriptLog script_log(log(), current);
      DBMS(dbms_settings_of(*this), options_.the_runner()).run_scripts_after_backup(&script_log);
    } catch (const std::exception& error) {
      catch_job_error(app_output("FAILED_SCRIPT_AFTER_BACKUP", error.what()));
    }
  }

  if (current.is_silent_mode && count_job_errors() == 0) cleanup_backup_job_logs();

  if (!settings.job_triggers.empty()) {
    send_unsend_backup_logs(backup_id, job_mode());
    catch_job_error(app_output("NOT_AVAILABLE_YET", "Running job triggers"));
  }
}

// With BackupOneAndSend off, every backup waits in the temporary folder until all are made; the
// local object results are written only now, so that a backup no destination received is not
// recorded as a success.
void BackupJob::send_all_results(RunContext& run) {
  BackupSender sender(run);
  for (ObjectResult& result : results()) {
    if (result.is_success) {
      try {
        sender.send_object_result(result);
      } catch (const std::exception& error) {
        result.set_success(false);
        catch_job_error(error.what());
      }
    }
    store_object_result(run, result);
  }
}

bool BackupJob::finish_run(RunContext& run) {
  const std::int64_t backup_id = this->backup_id();
  const int job_mode = this->job_mode();
  const std::string temp = run_settings().path_to_backup;
  if (!temp.empty()) {
    try {
      run.folders.remove_temp_resource(temp);
    } catch (const std::exception& error) {
      catch_job_error(error.what());
    }
  }
  try {
    send_unsend_backup_logs(backup_id, job_mode);
  } catch (const std::exception& error) {
    log_error(error, "BackupJob.finish_run: send_unsend_backup_logs");
  }
  try {
    set_object_backup_result();
  } catch (const std::exception& error) {
    log_error(error, "BackupJob.finish_run: set_object_backup_result");
  }
  try {
    end_job();
  } catch (const std::exception& error) {
    // The run row is closed already; the service never learnt the outcome, so this is no success.
    log_error(error, "BackupJob.finish_run: end_job");
    return false;
  }
  return true;
}

}  // namespace dorvex
