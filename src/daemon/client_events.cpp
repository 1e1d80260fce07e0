#include "daemon/client_events.h"

#include <string>

#include "core/app_output.h"
#include "log/log.h"

namespace dorvex {

std::string_view client_event_name(ClientEvent event) {
  switch (event) {
    case ClientEvent::TraceFailedRunApp: return "trace_failed_run_app";
    case ClientEvent::TraceClientError: return "trace_client_error";
    case ClientEvent::TraceAppError: return "trace_app_error";
    case ClientEvent::FailedRunLogsCollector: return "failed_run_logs_collector";
    case ClientEvent::FailedPinServer: return "failed_pin_server";
    case ClientEvent::FailedToHandleScheduledJob: return "failed_to_handle_scheduled_job";
    case ClientEvent::FailedCheckDbmsConnections: return "failed_check_dbms_connections";
    case ClientEvent::FailedCheckDownAlertInterval: return "failed_check_down_alert_interval";
    case ClientEvent::FailedCheckAppUpdates: return "failed_check_app_updates";
  }
  return "client_event";
}

void LoggedClientEvents::send(ClientEvent event, std::string_view text, std::string_view prefix) noexcept {
  try {
    const std::string name(client_event_name(event));
    std::string message = prefix.empty() ? std::string(text) : std::string(prefix) + ". " + std::string(text);
    log_data(name + ": " + message + " | " + app_output("NOT_AVAILABLE_YET", "Sending " + name));
  } catch (...) {
    save_extra_error("a client event could not be logged");
  }
}

}  // namespace dorvex
