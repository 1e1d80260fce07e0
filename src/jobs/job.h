// Job: the lifecycle of one run, the base of the run kinds (BackupJob runs the backup pipeline).
// A run is one process: it opens a run row and a process registry row, announces the run to the
// service (begin_job), does its kind's work, and always ends with send_unsend_backup_logs,
// set_object_backup_result (backup runs) and end_job. Errors of the work are counted with
// catch_job_error; the run succeeded when its totals count no error. cancel_job runs in another process
// (a message handler or the daemon's stop) and kills the run found by the service's run id.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/job_log.h"
#include "jobs/job_request.h"
#include "jobs/job_settings.h"
#include "jobs/run_results.h"
#include "jobs/run_settings.h"
#include "jobs/run_state.h"

namespace dorvex {

class LocalDB;
class RemoteServerRequest;
class RunEnvironment;
class DatabasePlanner;
class Row;

// What closes a run found unfinished or cancelled from outside: its identity, its job's e-mail
// settings, and the totals it is closed with (one error, the sizes its run row holds).
struct ClosingRun {
  RunState state;
  RunSettings settings;
  RunTotals totals;
};

class Job {
 public:
  Job(LocalDB& db, RemoteServerRequest& service, RunEnvironment& environment, DatabasePlanner& planner);
  virtual ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Acknowledges the run-job message (IsSuccess true) when the request carries a reply function.
  void callback(const JobRequest& request);
  // Phase 1 of the job settings: run row, process registry row, run folder.
  void get_initial_settings(const JobRequest& request);
  // Learns the service's run id (intensive mode or a run that is not silent) and moves the
  // registry row's MainRunnerId to it; on any failure the run goes on with the local id.
  void begin_job();
  // Phase 2 of the job settings merged into the record.
  void set_job_settings();

  // Counts and logs an error (Job_RunError1 at severity Error; a knowledge-base code is put in
  // front of texts of known missing-tool failures). Never raises.
  void catch_job_error(std::string_view error);
  // Logs a warning, not counted. Never raises.
  void catch_job_warning(std::string_view warning);

  void send_unsend_backup_logs(std::int64_t backup_id, int run_mode);
  void cleanup_backup_job_logs();
  void set_object_backup_result();
  void reset_object_backup_result();
  // Closes the run: run row, registry rows, EndJob to the service, confirmed history removed.
  // Raises when the service refuses EndJob (after the run row is closed and the registry cleared).
  void end_job(const ClosingRun* closing = nullptr);

  // Kills the run whose service run id is remote_backup_id, logs Job_JobCancelled1 and ends it as
  // failed. A quiet run the service does not know yet is found by the local id its registry row
  // carries. Raises "Backup was not found by a remote id - "{0}". " for an unknown id.
  void cancel_job(std::int64_t remote_backup_id);
  void stop_job_processes(std::int64_t remote_backup_id);
  // The closing record of a run found unfinished (the lost-run collector).
  ClosingRun get_backup_settings(const Row& backup_row, std::string_view agent_key);

  // "f", "d", "l", "f", "i", "u", "f" for the object type codes 1, 2, 3, 4, 5, 0, 6.
  static std::string get_backup_type(std::int64_t object_type);
  bool is_backup_result_success() const;

  nlohmann::json& record();
  const nlohmann::json& record() const;
  // Replaces the run's record and reads its settings from it (what the settings phases do with
  // the record they build). The run's state is read from it too when read_state says so (the
  // first phase); later phases keep the state the run has reached.
  void set_record(nlohmann::json record, bool read_state = false);
  // The settings read when the record was last set; fixed for the stages of the run.
  const RunSettings& run_settings() const { return run_settings_; }
  // The run's identity and what changes while it runs.
  RunState& state() { return state_; }
  const RunState& state() const { return state_; }
  // Closes the run described by closing from here on: its state, settings and totals.
  void take_over(const ClosingRun& closing);
  // The run's identity: the local run id, the service's (once learnt) and the job's id.
  std::int64_t backup_id() const { return state_.required_backup_id(); }
  std::optional<std::int64_t> backup_remote_id() const { return state_.backup_remote_id; }
  std::int64_t job_id() const { return state_.required_job_id(); }
  int job_mode() const { return state_.job_mode; }  // a run mode of backup_job_mode
  RunTotals& totals() { return totals_; }
  const RunTotals& totals() const { return totals_; }
  // One result per object backed up, in the order the stages made them.
  std::vector<ObjectResult>& results() { return results_; }
  JobLog& log() { return log_; }
  JobSettings& settings() { return settings_; }

 protected:
  LocalDB& db_;
  RemoteServerRequest& service_;
  RunEnvironment& environment_;
  JobLog log_;
  JobSettings settings_;
  std::unique_ptr<nlohmann::json> record_;
  RunSettings run_settings_;
  RunState state_;
  RunTotals totals_;
  std::vector<ObjectResult> results_;
};

}  // namespace dorvex
