/*
 * Drives the service from start to stop, leaving the work itself to AppServices and sending
 * failures through ClientEvents. start_app() prepares the database and detaches through
 * Daem::start(), which calls back into run() in the detached process; run() does the one-time
 * steps in order and then forks the loops. stop_app() finds the running backups through their
 * registry rows and cancels them one by one.
 */
#include "daemon/app.h"

#include <ostream>
#include <vector>

#include "core/app_output.h"
#include "core/console_color.h"
#include "core/errors.h"
#include "log/log.h"
#include "platform/child_process.h"
#include "util/console_output.h"
#include "util/working_area.h"

namespace dorvex {

App::App(AppServices& services, ClientEvents& events, Clock& clock)
    : services_(services), events_(events), clock_(clock), throttling_(clock) {}

Daem::Side App::start_app() {
  return log_call(LogContract::Method, "App.start_app", [&] {
    try {
      services_.create_db_tables_and_update_db_version();
      // start() returns in two processes: at once in the caller, and after run() has ended in the
      // detached one. The catch below therefore also reports whatever escapes run().
      return start();
    } catch (const std::exception& error) {
      report(ClientEvent::TraceFailedRunApp, error.what());
      throw;
    }
  });
}

int App::stop_app(std::ostream& out) {
  // The result is empty when the body raised, for instance because the rows could not be read; a
  // failed cancel is only counted. With three rows, one lacking MainRunnerId and one failing to
  // cancel, failures is 1 and so is the status.
  auto status = log_call_without_raising(LogContract::WithoutRaising, "App.stop_app", [&] {
    int failures = 0;
    for (const Row& row : services_.get_backup_processes()) {
      auto run_id = row.integer("MainRunnerId");
      if (!run_id) continue;
      try {
        services_.cancel_job(*run_id);
      } catch (const std::exception& error) {
        log_error(error, "App.stop_app");
        print_color_text(app_output("FAILED_CANCEL_BACKUP", *run_id, error.what()), ConsoleColor::RED, out);
        ++failures;
      }
    }
    return failures == 0 ? 0 : 1;
  });
  if (!status) {
    print_color_text(app_output("FAILED_READ_RUNNING_BACKUPS"), ConsoleColor::RED, out);
    return 1;
  }
  return *status;
}

void App::setup_app_settings() {
  try {
    log_call(LogContract::Method, "App.setup_app_settings", [&] {
      if (!services_.get_current_agent()) return;
      services_.update_agent_version();
      const std::string session_id = services_.renew_agent_session();
      log_data(app_output("SESSION_ID", session_id));
      // Read again because the version and session were renewed after the first read, and the
      // report must not carry the older row.
      auto agent = services_.get_current_agent();
      if (!agent) return;
      const std::string utils_path = services_.renew_agent_utils_path(*agent);
      ServiceReply reply = services_.update_agent_on_service(*agent, utils_path);
      // Being offline is only logged, while a refusal by the service is thrown and becomes a
      // client error in the outer catch.
      if (reply.is_connection_error) {
        log_data(reply.error_message);
      } else if (!reply.is_success) {
        throw Error(reply.error_message);
      }
    });
  } catch (const std::exception& error) {
    events_.send(ClientEvent::TraceClientError, error.what(), app_output("ERROR_SEND_APP_SETTINGS"));
  }
}

void App::cleanup_process() {
  try {
    services_.delete_all_stopped_process();
  } catch (const std::exception& error) {
    report(ClientEvent::FailedRunLogsCollector, app_output("FAILED_MANAGE_TERMINATED_PROCESS", error.what()));
    log_error(error, "Failed died processes cleanup");
  }
}

void App::run() {
  log_call(LogContract::Method, "App.run", [&] {
    try {
      services_.reset_access_for_working_dir();
    } catch (const NotAvailableYet& error) {
      // A missing subsystem must not keep the service from running; a real failure ends start-up.
      log_error(error, "App.run");
    } catch (const WorkingFolderRefused& error) {
      // The service must keep running to receive a better working folder; until then every run
      // fails with this same reason.
      log_error(error, "App.run");
    }
    setup_app_settings();
    try {
      services_.remove_cron_taks();
    } catch (const std::exception& error) {
      log_error(error, "App.run");
    }
    services_.remove_old_messages(false);
    cleanup_process();

    // Each loop gets its own copy of this App at the fork, so what one changes in throttling_ or
    // other members stays unseen by the rest.
    std::vector<ChildProcess> loops;
    loops.push_back(run_additional_process([this] { pin_remote_server_service(); }));
    loops.push_back(run_additional_process([this] { run_backup_log_collector_service(); }));
    loops.push_back(run_additional_process([this] { scheduled_job_service(); }));
    loops.push_back(run_additional_process([this] { check_dbms_connections_service(); }));
    loops.push_back(run_additional_process([this] { check_down_alert_interval_service(); }));
    loops.push_back(run_additional_process([this] { check_app_updates_service(); }));
    wait_for_all(loops);
  });
}

}  // namespace dorvex
