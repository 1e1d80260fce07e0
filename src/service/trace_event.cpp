#include "service/trace_event.h"

#include <nlohmann/json.hpp>

#include "core/app_names.h"
#include "core/app_output.h"
#include "core/errors.h"
#include "core/run_codes.h"
#include "log/log.h"
#include "service/agent_session.h"
#include "service/installation_id.h"
#include "service/request_json.h"
#include "store/local_db.h"
#include "util/clock.h"
#include "util/names.h"
#include "util/service_time.h"

namespace dorvex {

namespace {

using json = nlohmann::json;
using service_json::OrderedJson;
constexpr LogContract kWithoutRaising = LogContract::WithoutRaising;
constexpr int kApplicationTypeId = 2;
constexpr std::string_view kEventSourceApp = "App";
constexpr std::string_view kEventSourceConsole = "App>Console";
constexpr std::string_view kStandAloneVersion = "1";

// The agent key of the current agent record; nothing without a registered agent.
std::optional<std::string> current_agent_key() {
  LocalDB db;
  auto agent = db.get_current_agent();
  if (!agent) return std::nullopt;
  auto key = agent->text("AgentKey");
  if (!key || key->empty()) return std::nullopt;
  return key;
}

std::string quote_agent_key(std::string text, const std::string& key) {
  if (key.empty()) return text;
  const std::string quoted = "\"" + key + "\"";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + quoted.size())) {
    text.replace(at, key.size(), quoted);
  }
  return text;
}

// One part of APP_VERSION ("1.11.4"), for an agent record that lacks its version.
std::string app_version_text_part(int index) {
  std::string_view text = config::APP_VERSION;
  for (int i = 0; i < index; ++i) text.remove_prefix(text.find('.') + 1);
  return std::string(text.substr(0, text.find('.')));
}

Clock& clock_of(const ServiceClientSeams& seams) { return seams.clock ? *seams.clock : system_clock_instance(); }

}  // namespace

TraceEvent::TraceEvent(ServiceClientSeams seams, std::string installation_id_path)
    : seams_(seams), installation_id_path_(std::move(installation_id_path)) {}

// --- Builders -------------------------------------------------------------------------------

json TraceEvent::get_agent_and_event_data_to_trace_client_event(int event_id, int entry_type, bool visible,
                                                                std::string_view message) {
  json event = json::object();
  event["CreatedAt"] = service_time_stamp_now(clock_of(seams_));
  event["EntryType"] = entry_type;
  event["EventId"] = event_id;
  event["Message"] = std::string(message);
  event["StackTrace"] = "";
  event["Visible"] = visible;
  event["Details"] = "";
  event["Parameters"] = json::array();
  return event;
}

json TraceEvent::get_agent_and_event_data_to_trace_application_event(std::string_view event_source,
                                                                    std::string_view event_type,
                                                                    std::string_view event_data) noexcept {
  try {
    std::string session_id = get_guid();
    std::string versions[3] = {std::string(kStandAloneVersion), std::string(kStandAloneVersion),
                               std::string(kStandAloneVersion)};
    json application_key = nullptr;
    try {
      LocalDB db;
      if (auto agent = db.get_current_agent()) {
        session_id = update_agent_session(*agent, db);
        const char* columns[3] = {"MajorVersion", "MinorVersion", "PatchVersion"};
        for (int i = 0; i < 3; ++i) versions[i] = agent->text(columns[i]).value_or(app_version_text_part(i));
        if (auto key = agent->text("AgentKey"); key && !key->empty()) application_key = *key;
      }
    } catch (const std::exception& e) {
      // The event matters most when the agent cannot start: send it with the stand-alone data.
      log_error(e, app_output("FAILED_READ_AGENT_FOR_EVENT"));
    }
    json event = json::object();
    event["EventId"] = get_guid();
    event["InstallationId"] = get_installation_id(installation_id_path_);
    event["SessionId"] = session_id;
    event["EventSource"] = std::string(event_source);
    event["EventType"] = std::string(event_type);
    event["EventData"] = std::string(event_data);
    event["ApplicationTypeId"] = kApplicationTypeId;
    event["TimeStamp"] = service_time_stamp_now(clock_of(seams_));
    event["MajorVersion"] = versions[0];
    event["MinorVersion"] = versions[1];
    event["PatchVersion"] = versions[2];
    event["ApplicationKey"] = application_key;
    return event;
  } catch (const std::exception& e) {
    log_error(e, "TraceEvent.get_agent_and_event_data_to_trace_application_event");
    return json();
  }
}

// --- Sending --------------------------------------------------------------------------------

bool TraceEvent::send_client_event(int event_id, int entry_type, bool visible, std::string_view message) {
  auto key = current_agent_key();
  if (!key) return false;
  RemoteServerRequest client(seams_);
  client.trace_client_event(*key, get_agent_and_event_data_to_trace_client_event(event_id, entry_type, visible,
                                                                                  message));
  return true;
}

void TraceEvent::send_quietly(std::string_view name, int event_id, int entry_type, bool visible,
                              std::string message) noexcept {
  log_call_without_raising(
      kWithoutRaising, std::string("TraceEvent.") + std::string(name),
      [&] { send_client_event(event_id, entry_type, visible, message); }, message);
}

void TraceEvent::send_application_event(std::string_view event_source, std::string_view event_type,
                                        std::string_view event_data) noexcept {
  json event = get_agent_and_event_data_to_trace_application_event(event_source, event_type, event_data);
  if (event.is_null()) return;
  RemoteServerRequest client(seams_);
  client.trace_application_event(event);
}

// --- Client events --------------------------------------------------------------------------

void TraceEvent::failed_pin_server(std::string_view text) noexcept {
  send_quietly("failed_pin_server", events_id::ERROR, event_types::ERROR, false, std::string(text));
}

void TraceEvent::failed_run_logs_collector(std::string_view text) noexcept {
  send_quietly("failed_run_logs_collector", events_id::ERROR, event_types::ERROR, true,
               app_output("EVENT_FAILED_DELETE_APP_LOGS", text));
}

void TraceEvent::failed_to_handle_scheduled_job(std::string_view text) noexcept {
  send_quietly("failed_to_handle_scheduled_job", events_id::ERROR, event_types::ERROR, true,
               app_output("EVENT_FAILED_HANDLE_SCHEDULED_JOB", text));
}

void TraceEvent::failed_check_app_updates(std::string_view text) noexcept {
  send_quietly("failed_check_app_updates", events_id::ERROR, event_types::ERROR, false,
               app_output("EVENT_FAILED_CHECK_UPDATES", text));
}

void TraceEvent::failed_check_dbms_connections(std::string_view text) noexcept {
  send_quietly("failed_check_dbms_connections", events_id::ERROR, event_types::ERROR, true,
               app_output("EVENT_FAILED_VERIFY_DB_AVAILABILITY", text));
}

void TraceEvent::failed_check_down_alert_interval(std::string_view text) noexcept {
  send_quietly("failed_check_down_alert_interval", events_id::ERROR, event_types::ERROR, false,
               app_output("EVENT_FAILED_CHECK_DOWN_ALERT_INTERVAL", text));
}

void TraceEvent::failed_update_package(std::string_view text) noexcept {
  send_quietly("failed_update_package", events_id::ERROR, event_types::ERROR, false, std::string(text));
}

void TraceEvent::trace_restart_service(int mode) {
  log_call(
      LogContract::Method, "TraceEvent.trace_restart_service",
      [&] {
        send_client_event(events_id::FORCE_UPDATE, event_types::INFO, false,
                          app_output("EVENT_RESTART_SERVICE", mode));
      },
      mode);
}

void TraceEvent::trace_client_error(const std::exception& error, std::optional<std::string_view> prefix) noexcept {
  trace_client_error(std::string_view(error.what()), prefix);
}

void TraceEvent::trace_client_error(std::string_view error_text, std::optional<std::string_view> prefix) noexcept {
  log_call_without_raising(
      kWithoutRaising, "TraceEvent.trace_client_error",
      [&] {
        auto key = current_agent_key();
        if (!key) throw UnregisterAgent(std::string(app_output("NO_REGISTERED_AGENT")));
        std::string message = prefix ? app_output("EVENT_CLIENT_ERROR_WITH_PREFIX", *prefix, error_text)
                                     : std::string(error_text);
        message = quote_agent_key(std::move(message), *key);
        RemoteServerRequest client(seams_);
        client.trace_client_event(*key, get_agent_and_event_data_to_trace_client_event(
                                            events_id::ERROR, event_types::ERROR, false, message));
      },
      error_text, prefix);
}

void TraceEvent::trace_client_message(std::string_view text, bool visible) noexcept {
  log_call_without_raising(
      kWithoutRaising, "TraceEvent.trace_client_message",
      [&] { send_client_event(events_id::ERROR, event_types::INFO, visible, text); }, text, visible);
}

// --- Application events ---------------------------------------------------------------------

void TraceEvent::trace_failed_run_app(std::string_view error_text) noexcept {
  log_call_without_raising(
      kWithoutRaising, "TraceEvent.trace_failed_run_app",
      [&] {
        OrderedJson data = OrderedJson::object();
        data["Status"] = "Failed";
        data["ErrorMessage"] = std::string(error_text);
        send_application_event(kEventSourceApp, "Run", service_json::text_of(data));
      },
      error_text);
}

void TraceEvent::trace_register_app() noexcept {
  log_call_without_raising(kWithoutRaising, "TraceEvent.trace_register_app", [&] {
    OrderedJson data = OrderedJson::object();
    data["Status"] = "Success";
    data["ErrorMessage"] = nullptr;
    send_application_event(kEventSourceApp, "Registration", service_json::text_of(data));
  });
}

void TraceEvent::trace_console_command(std::string_view type, const json& data) noexcept {
  log_call_without_raising(
      kWithoutRaising, "TraceEvent.trace_console_command",
      [&] {
        send_application_event(kEventSourceConsole, type,
                               data.dump(-1, ' ', false, json::error_handler_t::replace));
      },
      type);
}

// --- The single instance and the free functions ----------------------------------------------

TraceEvent& get_instanse() {
  static TraceEvent instance;
  return instance;
}

void trace_app_error() noexcept { get_instanse().trace_client_error(app_output("CLIENT_ERROR")); }

void trace_app_error(const std::exception& error, std::optional<std::string_view> prefix) noexcept {
  get_instanse().trace_client_error(error, prefix);
}

void trace_app_error(std::string_view error_text, std::optional<std::string_view> prefix) noexcept {
  get_instanse().trace_client_error(error_text, prefix);
}

void trace_app_message(std::string_view text, bool visible) noexcept {
  get_instanse().trace_client_message(text, visible);
}

}  // namespace dorvex
