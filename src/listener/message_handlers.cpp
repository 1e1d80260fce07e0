// The one dispatch table: message type number -> handler. Types of the catalog without a
// handler (DELETE_DESTINATION, GET_FINGERPRINT, CLEANUP_UPLOAD_LOGS) and numbers outside it
// raise NO_MESSAGE_HANDLER, which the message gets as its failure answer.
#include <array>
#include <utility>

#include "core/app_output.h"
#include "core/errors.h"
#include "listener/message_types.h"
#include "listener/server_message.h"

namespace dorvex {

namespace {

namespace t = message_types;

// The size is written out and must change with the rows. One row too many does not compile, but
// one too few does: the array then ends in a value-initialized pair, number 0 with an empty
// handler, and a lookup of type 0 would return that. The upgrade, restart and upload rows lead to
// handlers that only throw, so those types are answered with NOT_AVAILABLE_YET rather than as
// unknown.
const std::array<std::pair<std::int64_t, MessageHandler>, 31> kHandlers{{
    {t::SAVE_JOB, &ServerMessage::save_job},
    {t::DELETE_JOB, &ServerMessage::delete_job},
    {t::RUN_JOB, &ServerMessage::run_job},
    {t::CANCEL_JOB, &ServerMessage::cancel_job},
    {t::SAVE_DESTINATION, &ServerMessage::save_destination},
    {t::TEST_DESTINATION, &ServerMessage::test_destination},
    {t::CHECK_TEMP_FOLDER, &ServerMessage::check_temp_folder},
    {t::REQUEST_ENVIRONMENT, &ServerMessage::save_credential_and_get_db_names},
    {t::UPGRADE_APP, &ServerMessage::upgrade_app},
    {t::UPDATE_PROFILE, &ServerMessage::update_user_profile},
    {t::DOWNLOAD_BACKUP, &ServerMessage::download_backup},
    {t::CANCEL_DOWNLOAD, &ServerMessage::cancel_download},
    {t::DOWNLOAD_FOLDER_BACKUP, &ServerMessage::download_folder_backup},
    {t::RESTORE_BACKUP, &ServerMessage::restore_backup},
    {t::CANCEL_RESTORE_BACKUP, &ServerMessage::cancel_restore_backup},
    {t::RESTART_SERVICE, &ServerMessage::restart_service},
    {t::DELETE_SERVER, &ServerMessage::delete_server},
    {t::CANCEL_PROCESS, &ServerMessage::cancel_process},
    {t::ACTIVATE_LOGGING, &ServerMessage::activate_logging},
    {t::DEACTIVATE_LOGGING, &ServerMessage::deactivate_logging},
    {t::UPLOAD_LOGS, &ServerMessage::upload_logs},
    {t::UPLOAD_DATABASE, &ServerMessage::upload_local_db},
    {t::CHANGE_ACCOUNT_PLAN, &ServerMessage::change_account_plan},
    {t::CHECK_DOWN_ALERT, &ServerMessage::check_server_down_alert},
    {t::AGENT_CONFIGURATION_CHANGED, &ServerMessage::update_agent_configuration},
    {t::EDIT_SERVER_NAME, &ServerMessage::edit_server_name},
    {t::SQL_SCRIPT_EXEC, &ServerMessage::exec_sql_script},
    {t::GET_DBMS_CONNECTION_SETTINGS, &ServerMessage::get_dbms_connection_settings},
    {t::SAVE_DBMS_CONNECTION_SETTINGS, &ServerMessage::save_dbms_connection_settings},
    {t::DELETE_DBMS_CONNECTION_SETTINGS, &ServerMessage::delete_dbms_connection_settings},
    {t::TEST_DBMS_CONNECTION_SETTINGS, &ServerMessage::test_dbms_connection},
}};

}  // namespace

// Only looks the handler up and runs nothing. The entries are non-static members, so the caller
// still needs a ServerMessage object and the message's parameters to call the result.
MessageHandler ServerMessage::get_message_handler_by_message_type(std::int64_t type) {
  for (const auto& [number, handler] : kHandlers) {
    // The first match wins and nothing checks for duplicates, so a second row with the same number
    // would never be reached.
    if (number == type) return handler;
  }
  // Throwing here, instead of returning an empty handler, spares the caller a null check before
  // the call.
  throw Error(std::string(app_output("NO_MESSAGE_HANDLER")));
}

}  // namespace dorvex
