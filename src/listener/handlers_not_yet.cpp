// Handlers of messages whose work belongs to parts of the agent that this version does not have
// (the updater, log uploads).
// Each fails loudly with NOT_AVAILABLE_YET, so the service gets a failure answer that says so.
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "listener/server_message.h"

namespace dorvex {

namespace {

[[noreturn]] void not_available_yet(std::string_view what) { throw Error(app_output("NOT_AVAILABLE_YET", what)); }

}  // namespace

void ServerMessage::upgrade_app(const nlohmann::json&) { not_available_yet("Upgrading the agent"); }
void ServerMessage::restart_service(const nlohmann::json&) { not_available_yet("Restarting the service"); }
void ServerMessage::upload_logs(const nlohmann::json&) { not_available_yet("Uploading the agent's logs"); }
void ServerMessage::upload_local_db(const nlohmann::json&) { not_available_yet("Uploading the local database"); }

}  // namespace dorvex
