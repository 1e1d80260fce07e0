// Handlers of maintenance messages: diagnostic logging switches and the service's maintenance
// statement on the local database.
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "listener/message_params.h"
#include "listener/server_message.h"
#include "log/dynamic_settings.h"
#include "log/log.h"

namespace dorvex {

namespace {

using nlohmann::json;

}  // namespace

void ServerMessage::activate_logging(const json& params) {
  auto configuration = optional_document_param(params, "Configuration");
  if (configuration && !configuration->empty()) {
    // The file must stay one JSON object, or every later reader falls back to its defaults and
    // every later writer refuses it.
    json parsed = json::parse(*configuration, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      throw Error(std::string(app_output("INVALID_LOGGING_CONFIGURATION")));
    }
    save_dynamic_settings(*configuration);
  }
  // Activation always turns logging on, whatever the configuration said.
  update_dynamic_settings_text(DYNAMIC_SETTING_LOGGING_ACTIVATED, "True");
  mark_message_as_read(params, success_answer());
  restart_after_logging_change();
}

void ServerMessage::deactivate_logging(const json& params) {
  update_dynamic_settings_text(DYNAMIC_SETTING_LOGGING_ACTIVATED, "False");
  mark_message_as_read(params, success_answer());
}

void ServerMessage::restart_after_logging_change() {
  // The running processes read the logging switches only when they start; the restart that makes
  // them do so belongs to the updater, which this version does not have.
  log_data(app_output("NOT_AVAILABLE_YET", "Restarting the service after a logging change"));
}

void ServerMessage::exec_sql_script(const json& params) {
  db_.exec_script(required_text_param(params, "CommandText"));
  mark_message_as_read(params, success_answer());
}

}  // namespace dorvex
