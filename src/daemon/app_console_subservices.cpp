/*
 * Lets the console run the daemon's operations in its own process: the log cleanup goes straight
 * to AppServices, while a named operation is looked up in a table and called on the App.
 */
#include "daemon/app_console_subservices.h"

#include <utility>

#include "core/app_output.h"
#include "core/errors.h"
#include "daemon/app.h"
#include "daemon/app_services.h"

namespace dorvex {

void AppConsoleSubservices::cleanup_lost_backup_logs() { services_.cleanup_lost_backup_logs(); }

void AppConsoleSubservices::run_subservice(std::string_view service_name) {
  using Operation = void (App::*)();
  // A loop or step missing from this table cannot be reached by name, even if App has it.
  static constexpr std::pair<std::string_view, Operation> kOperations[] = {
      {"pin_remote_server_service", &App::pin_remote_server_service},
      {"run_backup_log_collector_service", &App::run_backup_log_collector_service},
      {"scheduled_job_service", &App::scheduled_job_service},
      {"check_dbms_connections_service", &App::check_dbms_connections_service},
      {"check_down_alert_interval_service", &App::check_down_alert_interval_service},
      {"check_app_updates_service", &App::check_app_updates_service},
      {"setup_app_settings", &App::setup_app_settings},
      {"cleanup_process", &App::cleanup_process},
  };
  for (const auto& [name, operation] : kOperations) {
    // The match is exact and case-sensitive, so an empty or differently spelled name falls through
    // to the error.
    if (name == service_name) {
      (app_.*operation)();
      return;
    }
  }
  throw Error(app_output("UNKNOWN_SUBSERVICE", service_name));
}

}  // namespace dorvex
