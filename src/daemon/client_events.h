// The client events the service object sends to the web service (application events, loop
// failures, client errors). Sending one never raises: an event that cannot be sent is logged and
// the caller carries on. The interface lets the daemon's tests record events instead.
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

// The events as the service receives them: each goes through the process's single TraceEvent,
// which sends client events only for a registered agent and never lets a failure escape.
class ServiceClientEvents : public ClientEvents {
 public:
  using ClientEvents::send;
  void send(ClientEvent event, std::string_view text, std::string_view prefix) noexcept override;
};

}  // namespace dorvex
