// PlainJob: the one entry that starts a job run, whoever orders it (the scheduler's child, the
// run-job message, the command line). run_job refuses a second run of a job that is running,
// titles the process "job-<id>" so the registry recognises it, picks the run kind from the job
// document's JobType and reports a run that failed to start to the service.
//
// A run that fails with an error (as opposed to one that ends with counted errors) is reported
// with trace_failed_job and the scheduled-job failure event; manual and command-line runs then
// raise the error again, a scheduled run returns false. The work itself runs in the calling
// process: the caller decides whether that process is a child of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/job_request.h"

namespace dorvex {

class LocalDB;
class RemoteServerRequest;

// Replaceable collaborators; empty members mean the real ones.
struct PlainJobSeams {
  // The backup pipeline over one request; true when the run ended without a counted error.
  // Default: BackupJob with the real store, service client, run environment and DBMS planner.
  std::function<bool(const JobRequest&)> run_backup_job;
  // A maintenance job; default: fails with NOT_AVAILABLE_YET.
  std::function<bool(const JobRequest&)> handle_maintenance_job;
  // The scheduled-job failure event; default: the process's TraceEvent.
  std::function<void(std::string_view text)> failed_to_handle_scheduled_job;
  // The client that reports a failed run; default: one of its own.
  RemoteServerRequest* service = nullptr;
  // Where a command-line run prints; default: standard output.
  std::ostream* out = nullptr;
};

class PlainJob {
 public:
  explicit PlainJob(PlainJobSeams seams = {});
  ~PlainJob();
  PlainJob(const PlainJob&) = delete;
  PlainJob& operator=(const PlainJob&) = delete;

  // The run's success flag; no value when the job was already running (nothing is reported then).
  // Raises JOB_ID_NOT_DEFINED for a request without a job id, and, after reporting it, any error
  // of a manual or command-line run.
  std::optional<bool> run_job(JobRequest request);
  // Reads the job document (the request's, else the stored job's), sets IsMaintenanceJob, stamps
  // the job's LastRunAt and runs the job's kind. Raises for a missing job or an unknown job type.
  bool handle_job(JobRequest& request);
  // "Backup" or "Maintenance" from the document root's JobType attribute; raises
  // JOB_TYPE_INCORRECT for anything else, a missing attribute or a document that is not XML.
  static std::string get_job_type(std::string_view job_document);
  // The AddressTo attribute of the first FailureMail element that has one; "" on any problem.
  static std::string failure_mail_address(std::string_view job_document);

 private:
  void report_failed_run(const JobRequest& request, std::string_view error_text) noexcept;
  void send_failure_event(const std::string& text) noexcept;
  std::optional<std::string> stored_job_document(std::int64_t job_id);

  PlainJobSeams seams_;
  std::unique_ptr<RemoteServerRequest> own_service_;
  RemoteServerRequest* service_;
};

// The default run_backup_job of PlainJobSeams: BackupJob over the real collaborators.
bool run_backup_job_in_this_process(const JobRequest& request);

}  // namespace dorvex
