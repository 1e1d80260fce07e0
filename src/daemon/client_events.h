// The client events the service object sends to the web service (application events, loop
// failures, client errors). Sending one never raises: an event that cannot be sent is logged and
// the caller carries on.
#pragma once

#include <string_view>

namespace dorvex {

enum class ClientEvent {
  TraceFailedRunApp,             // the service could not start
  TraceClientError,              // an error of the client with a prefix text
  TraceAppError,                 // an application error (a lost backup run)
  FailedRunLogsCollector,        // the lost-log collector or the process cleanup failed
  FailedPinServer,               // the polling loop failed (throttled)
  FailedToHandleScheduledJob,    // the scheduler loop failed
  FailedCheckDbmsConnections,    // the connection watchdog failed
  FailedCheckDownAlertInterval,  // the down-alert interval loop failed
  FailedCheckAppUpdates,         // the auto-update loop failed
};

std::string_view client_event_name(ClientEvent event);

class ClientEvents {
 public:
  virtual ~ClientEvents() = default;
  // prefix: the context text of a client error (TraceClientError), empty otherwise.
  virtual void send(ClientEvent event, std::string_view text, std::string_view prefix) noexcept = 0;
  void send(ClientEvent event, std::string_view text) noexcept { send(event, text, {}); }
};

// The events of this version of the agent: the client that sends them to the service is not part
// of it yet, so each event is written to the diagnostic log (as "not available yet") instead.
class LoggedClientEvents : public ClientEvents {
 public:
  using ClientEvents::send;
  void send(ClientEvent event, std::string_view text, std::string_view prefix) noexcept override;
};

}  // namespace dorvex
