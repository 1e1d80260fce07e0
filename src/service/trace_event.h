// TraceEvent: reports the agent's own failures (and a few notable events) to the service, so the
// account owner sees them on the dashboard even when no job runs.
//
// Client events (ClientTrace.svc TraceEvent) belong to the registered agent: each takes the agent
// record from the local database and sends nothing, and reports nothing, without one. Application
// events (TraceApplicationEvent) work before registration too: without an agent record they carry
// a fresh session id, versions "1", "1", "1" and ApplicationKey null.
//
// Reporting never stops the caller: every operation here swallows its errors after logging them,
// except trace_restart_service, which lets a failed request (after its attempts) reach its caller.
// The service's reply to an event is never examined.
#pragma once

#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_names.h"
#include "service/remote_server_request.h"

namespace dorvex {

class TraceEvent {
 public:
  // installation_id_path: the file of the installation id (tests use a temporary one).
  explicit TraceEvent(ServiceClientSeams seams = {},
                      std::string installation_id_path = std::string(config::PATH_TO_INSTALL_ID));

  // --- Client events -------------------------------------------------------------------------
  void failed_pin_server(std::string_view text) noexcept;
  void failed_run_logs_collector(std::string_view text) noexcept;
  void failed_to_handle_scheduled_job(std::string_view text) noexcept;
  void failed_check_app_updates(std::string_view text) noexcept;
  void failed_check_dbms_connections(std::string_view text) noexcept;
  void failed_check_down_alert_interval(std::string_view text) noexcept;
  void failed_update_package(std::string_view text) noexcept;
  // "restart service. mode: {mode}" (event 2006, information). Raises when the request fails.
  void trace_restart_service(int mode);
  // The error's text, or "{prefix}. {text}"; every occurrence of the agent key in it is put in
  // double quotes. A caller with only a text passes the text.
  void trace_client_error(const std::exception& error, std::optional<std::string_view> prefix = {}) noexcept;
  void trace_client_error(std::string_view error_text, std::optional<std::string_view> prefix = {}) noexcept;
  // An information event (event 1, entry type 3).
  void trace_client_message(std::string_view text, bool visible = true) noexcept;

  // --- Application events --------------------------------------------------------------------
  // EventType "Run", EventData {"Status": "Failed", "ErrorMessage": error_text}.
  void trace_failed_run_app(std::string_view error_text) noexcept;
  // EventType "Registration", EventData {"Status": "Success", "ErrorMessage": null}.
  void trace_register_app() noexcept;
  // EventSource "App>Console", EventType type, EventData the data's JSON text.
  void trace_console_command(std::string_view type, const nlohmann::json& data) noexcept;

  // --- Record builders -----------------------------------------------------------------------
  // The body of TraceEvent: CreatedAt, EntryType, EventId, Message, StackTrace "", Visible,
  // Details "", Parameters [].
  nlohmann::json get_agent_and_event_data_to_trace_client_event(int event_id, int entry_type, bool visible,
                                                               std::string_view message);
  // The body of TraceApplicationEvent. Never raises: an agent record that cannot be read is
  // logged and the stand-alone data are used.
  nlohmann::json get_agent_and_event_data_to_trace_application_event(std::string_view event_source,
                                                                     std::string_view event_type,
                                                                     std::string_view event_data) noexcept;

 private:
  // Sends a client event for the registered agent; false (nothing sent) without one.
  bool send_client_event(int event_id, int entry_type, bool visible, std::string_view message);
  void send_quietly(std::string_view name, int event_id, int entry_type, bool visible, std::string message) noexcept;
  void send_application_event(std::string_view event_source, std::string_view event_type,
                              std::string_view event_data) noexcept;

  ServiceClientSeams seams_;
  std::string installation_id_path_;
};

// The process's single TraceEvent, made on first use.
TraceEvent& get_instanse();

// trace_app_error: trace_client_error of the single instance; without an error, the text
// "ClientError:" is sent.
void trace_app_error() noexcept;
void trace_app_error(const std::exception& error, std::optional<std::string_view> prefix = {}) noexcept;
void trace_app_error(std::string_view error_text, std::optional<std::string_view> prefix = {}) noexcept;

// trace_app_message: trace_client_message of the single instance.
void trace_app_message(std::string_view text, bool visible = true) noexcept;

}  // namespace dorvex
