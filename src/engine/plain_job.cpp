/*
 * Takes a job request from its first checks to a finished or reported run. run_job prepares the
 * process, refuses a double run and calls handle_job, which finds the job document, reads its type
 * and hands the request to the matching function in seams_. Errors from that part come back to
 * run_job, which reports them and then raises or returns false by job mode. The constructor fills
 * every empty seam the run calls, so later code uses them without checking.
 */
#include "engine/plain_job.h"

#include <iostream>
#include <pugixml.hpp>

#include "core/app_output.h"
#include "core/console_color.h"
#include "core/run_codes.h"
#include "config/agent_settings.h"
#include "core/errors.h"
#include "log/log.h"
#include "log/log_settings.h"
#include "platform/process_registry.h"
#include "platform/process_title.h"
#include "service/remote_server_request.h"
#include "service/trace_event.h"
#include "store/local_db.h"
#include "util/console_output.h"
#include "util/xml.h"

namespace dorvex {

namespace {

constexpr LogContract kMethod = LogContract::Method;

// These modes get the error itself; in every other mode run_job turns it into false.
bool raises_to_caller(int job_mode) {
  return job_mode == backup_job_mode::MANUAL || job_mode == backup_job_mode::CLI;
}

}  // namespace

PlainJob::PlainJob(PlainJobSeams seams) : seams_(std::move(seams)), service_(seams_.service) {
  // service_ is the pointer used everywhere; own_service_ only holds the client made here. A
  // client passed in is not owned and must outlive this object.
  if (!service_) {
    own_service_ = std::make_unique<RemoteServerRequest>();
    service_ = own_service_.get();
  }
  if (!seams_.run_backup_job) seams_.run_backup_job = run_backup_job_in_this_process;
  if (!seams_.handle_maintenance_job) {
    // The default raises inside handle_job, so a maintenance job is reported like any other failed
    // run.
    seams_.handle_maintenance_job = [](const JobRequest&) -> bool {
      throw Error(app_output("NOT_AVAILABLE_YET", "Running a maintenance job"));
    };
  }
  if (!seams_.failed_to_handle_scheduled_job) {
    seams_.failed_to_handle_scheduled_job = [](std::string_view text) {
      get_instanse().failed_to_handle_scheduled_job(text);
    };
  }
}

PlainJob::~PlainJob() = default;

std::optional<bool> PlainJob::run_job(JobRequest request) {
  return log_call(
      kMethod, "PlainJob.run_job",
      [&]() -> std::optional<bool> {
        // Raised outside the try below, so it reaches the caller in every mode and
        // report_failed_run is not called.
        if (request.job_id <= 0) throw Error(std::string(app_output("JOB_ID_NOT_DEFINED")));
        reload_log_settings();
        // The run reports under the agent's current key: a command-line process has not read
        // the agent's settings yet, and a long-lived parent may hold old ones.
        reload_global_config();
        // The registry counts a recorded PID as running only while its process carries a service
        // title, so the title must be in place before the run records itself.
        set_subservice_title("job-" + std::to_string(request.job_id));
        try {
          LocalDB db;
          // Comes before handle_job, so a refused start does not change the job's last run time.
          if (is_process_running(request.job_id, db)) throw JobDoubleRun();
          return handle_job(request);
        } catch (const JobDoubleRun&) {
          // A start that falls due while the previous run is going is skipped, not reported.
          if (request.job_mode == backup_job_mode::CLI) {
            print_color_text(app_output("JOB_ALREADY_RUNNING"), ConsoleColor::NONE,
                             seams_.out ? *seams_.out : std::cout);
          }
          return std::nullopt;
        } catch (const std::exception& error) {
          // Reported before the error is raised again, so the report does not depend on the job
          // mode.
          report_failed_run(request, error.what());
          if (raises_to_caller(request.job_mode)) throw;
          return false;
        }
      },
      request.job_id, request.job_backup_type, request.job_mode);
}

bool PlainJob::handle_job(JobRequest& request) {
  return log_call(
      kMethod, "PlainJob.handle_job",
      [&] {
        // A document in the request wins over the stored one, even when it is empty.
        std::optional<std::string> document = request.job_info;
        if (!document) {
          document = stored_job_document(request.job_id);
          if (!document) throw Error(app_output("JOB_DOES_NOT_EXIST", request.job_id));
        }
        const std::string type = get_job_type(*document);
        request.is_maintenance_job = type != job_types::BACKUP;
        // Stamped after the type check and before the work: a document with a wrong type leaves
        // the old time, while a run that fails later keeps the new one.
        LocalDB().update_last_run(request.job_id);
        return request.is_maintenance_job ? seams_.handle_maintenance_job(request) : seams_.run_backup_job(request);
      },
      request.job_id);
}

std::string PlainJob::get_job_type(std::string_view job_document) {
  pugi::xml_document document;
  std::string type;
  // Broken XML, a missing root and a missing attribute all leave type empty, so the one check
  // below covers them.
  if (load_xml(document, job_document)) type = document.document_element().attribute("JobType").as_string();
  if (type != job_types::BACKUP && type != job_types::MAINTENANCE) throw Error(app_output("JOB_TYPE_INCORRECT", type));
  return type;
}

std::string PlainJob::failure_mail_address(std::string_view job_document) {
  try {
    return get_attribute_value(job_document, "FailureMail", "AddressTo").value_or("");
  } catch (const std::exception& error) {
    log_error(error, "Failed to read the failure mail address");
    return "";
  }
}

std::optional<std::string> PlainJob::stored_job_document(std::int64_t job_id) {
  std::optional<Row> job = LocalDB().get_job_by_id(job_id);
  if (!job) return std::nullopt;
  // A job without a document gives empty text, not "no value": handle_job then complains of the
  // job type, not of a missing job.
  return job->text("JobInfo").value_or("");
}

// Runs while another error is being handled and must not throw, as an exception leaving a noexcept
// function ends the process. Each step therefore has its own try, and a failed step does not stop
// the next: without a readable document the service is still called, with an empty address.
void PlainJob::report_failed_run(const JobRequest& request, std::string_view error_text) noexcept {
  std::string address;
  try {
    std::optional<std::string> document = request.job_info;
    if (!document) document = stored_job_document(request.job_id);
    if (document) address = failure_mail_address(*document);
  } catch (const std::exception& error) {
    log_error(error, "Failed to read the job document of a failed run");
  }
  try {
    service_->trace_failed_job(request.job_id, address, request.message_id, error_text);
  } catch (const std::exception& error) {
    send_failure_event(app_output("FAILED_TRACE_FAILED_JOB", error.what()));
  }
  // Sent whether or not the service took the report; if it did not, this is the second event of
  // the run.
  send_failure_event(app_output("JOB_EXECUTION_FAILED", error_text));
}

void PlainJob::send_failure_event(const std::string& text) noexcept {
  try {
    seams_.failed_to_handle_scheduled_job(text);
  } catch (const std::exception& error) {
    log_error(error, "Failed to send the failed job event");
  }
}

}  // namespace dorvex
