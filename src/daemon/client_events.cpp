/*
 * Maps each ClientEvent to a text name and to the TraceEvent call that delivers it. Both mappings
 * are switches over the same enum, so a new event needs a case in each.
 */
#include "daemon/client_events.h"

#include <optional>
#include <string>

#include "service/trace_event.h"

namespace dorvex {

std::string_view client_event_name(ClientEvent event) {
  // Without a default label, compilers can warn when an enumerator has no case.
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
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "client_event";
}

// Being noexcept, this would terminate the process if an exception got out, so the calls below
// must not raise.
void ServiceClientEvents::send(ClientEvent event, std::string_view text, std::string_view prefix) noexcept {
  TraceEvent& trace = get_instanse();
  // An empty prefix becomes "no context" rather than an empty text. Only the client error and the
  // application error pass it on; the other events drop it.
  const std::optional<std::string_view> context =
      prefix.empty() ? std::nullopt : std::optional<std::string_view>(prefix);
  switch (event) {
    case ClientEvent::TraceFailedRunApp: trace.trace_failed_run_app(text); return;
    case ClientEvent::TraceClientError: trace.trace_client_error(text, context); return;
    case ClientEvent::TraceAppError: trace_app_error(text, context); return;
    case ClientEvent::FailedRunLogsCollector: trace.failed_run_logs_collector(text); return;
    case ClientEvent::FailedPinServer: trace.failed_pin_server(text); return;
    case ClientEvent::FailedToHandleScheduledJob: trace.failed_to_handle_scheduled_job(text); return;
    case ClientEvent::FailedCheckDbmsConnections: trace.failed_check_dbms_connections(text); return;
    case ClientEvent::FailedCheckDownAlertInterval: trace.failed_check_down_alert_interval(text); return;
    case ClientEvent::FailedCheckAppUpdates: trace.failed_check_app_updates(text); return;
  }
}

}  // namespace dorvex
