// The message types the service sends (MESSAGE_TYPES_CONSTS) and how each is dispatched.
//
// Inline (synchronous) types are handled one after another, in creation order, inside the
// process that dispatches a batch; every other type gets a process of its own. The handler of
// each type is in server_message.h (table in message_handlers.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dorvex {

// One catalog row. message_type_key() walks the rows in order and returns the first whose number
// matches, so numbers have to be unique: a second row with the same number would never be found.
struct MessageTypeInfo {
  // A view, not a copy. The catalog's keys point at string literals, so a key handed out by
  // message_type_key() stays valid for the whole run; a row built from a temporary string would
  // not.
  std::string_view key;
  std::int64_t number;
};

namespace message_types {
// These numbers arrive in messages and go back as MessageType in the answers, so a changed value
// no longer matches what the service sends. A new type needs a constant here, a catalog row and a
// larger array size. A size raised without its row still compiles and leaves a row with an empty
// key and number 0, so message_type_key(0) would then return an empty key instead of nothing.
inline constexpr std::int64_t SAVE_JOB = 1;
inline constexpr std::int64_t DELETE_JOB = 2;
inline constexpr std::int64_t RUN_JOB = 3;
// Not in the inline list, unlike RUN_JOB, so a cancellation gets its own process. Within one batch
// it is still launched only after the inline handlers ahead of it have returned.
inline constexpr std::int64_t CANCEL_JOB = 4;
inline constexpr std::int64_t SAVE_DESTINATION = 101;
inline constexpr std::int64_t DELETE_DESTINATION = 102;
// Only membership in SYNCHRONOUS_MESSAGE_TYPES decides the dispatch, not the number range: 101 and
// 102 run inline, while 201 gets its own process.
inline constexpr std::int64_t TEST_DESTINATION = 201;
inline constexpr std::int64_t CHECK_TEMP_FOLDER = 202;
inline constexpr std::int64_t GET_FINGERPRINT = 210;
inline constexpr std::int64_t REQUEST_ENVIRONMENT = 1001;
inline constexpr std::int64_t UPGRADE_APP = 1050;
inline constexpr std::int64_t UPDATE_PROFILE = 1101;
inline constexpr std::int64_t DOWNLOAD_BACKUP = 1501;
// The cancellation's number lies between those of the two downloads, so a range test cannot tell
// starting from cancelling.
inline constexpr std::int64_t CANCEL_DOWNLOAD = 1502;
inline constexpr std::int64_t DOWNLOAD_FOLDER_BACKUP = 1503;
inline constexpr std::int64_t RESTORE_BACKUP = 2001;
inline constexpr std::int64_t CANCEL_RESTORE_BACKUP = 2002;
inline constexpr std::int64_t RESTART_SERVICE = 10001;
inline constexpr std::int64_t DELETE_SERVER = 10002;
inline constexpr std::int64_t CANCEL_PROCESS = 11001;
inline constexpr std::int64_t ACTIVATE_LOGGING = 14001;
inline constexpr std::int64_t DEACTIVATE_LOGGING = 14002;
inline constexpr std::int64_t UPLOAD_LOGS = 14003;
inline constexpr std::int64_t CLEANUP_UPLOAD_LOGS = 14004;
inline constexpr std::int64_t UPLOAD_DATABASE = 14005;
inline constexpr std::int64_t CHANGE_ACCOUNT_PLAN = 16001;
inline constexpr std::int64_t CHECK_DOWN_ALERT = 17001;
// The numbers have gaps, so they cannot serve as indexes into the catalog: 18001 has no row and
// yields no key, and 20004 sits at index 33.
inline constexpr std::int64_t AGENT_CONFIGURATION_CHANGED = 18002;
inline constexpr std::int64_t EDIT_SERVER_NAME = 18003;
inline constexpr std::int64_t SQL_SCRIPT_EXEC = 19002;
inline constexpr std::int64_t GET_DBMS_CONNECTION_SETTINGS = 20001;
inline constexpr std::int64_t SAVE_DBMS_CONNECTION_SETTINGS = 20002;
inline constexpr std::int64_t DELETE_DBMS_CONNECTION_SETTINGS = 20003;
inline constexpr std::int64_t TEST_DBMS_CONNECTION_SETTINGS = 20004;
}  // namespace message_types

// MESSAGE_TYPES_CONSTS, in catalog order.
inline constexpr std::array<MessageTypeInfo, 34> MESSAGE_TYPES_CONSTS{{
    {"SAVE_JOB", message_types::SAVE_JOB},
    {"DELETE_JOB", message_types::DELETE_JOB},
    {"RUN_JOB", message_types::RUN_JOB},
    {"CANCEL_JOB", message_types::CANCEL_JOB},
    {"SAVE_DESTINATION", message_types::SAVE_DESTINATION},
    {"DELETE_DESTINATION", message_types::DELETE_DESTINATION},
    {"TEST_DESTINATION", message_types::TEST_DESTINATION},
    {"CHECK_TEMP_FOLDER", message_types::CHECK_TEMP_FOLDER},
    {"GET_FINGERPRINT", message_types::GET_FINGERPRINT},
    {"REQUEST_ENVIRONMENT", message_types::REQUEST_ENVIRONMENT},
    {"UPGRADE_APP", message_types::UPGRADE_APP},
    {"UPDATE_PROFILE", message_types::UPDATE_PROFILE},
    {"DOWNLOAD_BACKUP", message_types::DOWNLOAD_BACKUP},
    {"CANCEL_DOWNLOAD", message_types::CANCEL_DOWNLOAD},
    {"DOWNLOAD_FOLDER_BACKUP", message_types::DOWNLOAD_FOLDER_BACKUP},
    {"RESTORE_BACKUP", message_types::RESTORE_BACKUP},
    {"CANCEL_RESTORE_BACKUP", message_types::CANCEL_RESTORE_BACKUP},
    {"RESTART_SERVICE", message_types::RESTART_SERVICE},
    {"DELETE_SERVER", message_types::DELETE_SERVER},
    {"CANCEL_PROCESS", message_types::CANCEL_PROCESS},
    {"ACTIVATE_LOGGING", message_types::ACTIVATE_LOGGING},
    {"DEACTIVATE_LOGGING", message_types::DEACTIVATE_LOGGING},
    {"UPLOAD_LOGS", message_types::UPLOAD_LOGS},
    {"CLEANUP_UPLOAD_LOGS", message_types::CLEANUP_UPLOAD_LOGS},
    {"UPLOAD_DATABASE", message_types::UPLOAD_DATABASE},
    {"CHANGE_ACCOUNT_PLAN", message_types::CHANGE_ACCOUNT_PLAN},
    {"CHECK_DOWN_ALERT", message_types::CHECK_DOWN_ALERT},
    {"AGENT_CONFIGURATION_CHANGED", message_types::AGENT_CONFIGURATION_CHANGED},
    {"EDIT_SERVER_NAME", message_types::EDIT_SERVER_NAME},
    {"SQL_SCRIPT_EXEC", message_types::SQL_SCRIPT_EXEC},
    {"GET_DBMS_CONNECTION_SETTINGS", message_types::GET_DBMS_CONNECTION_SETTINGS},
    {"SAVE_DBMS_CONNECTION_SETTINGS", message_types::SAVE_DBMS_CONNECTION_SETTINGS},
    {"DELETE_DBMS_CONNECTION_SETTINGS", message_types::DELETE_DBMS_CONNECTION_SETTINGS},
    {"TEST_DBMS_CONNECTION_SETTINGS", message_types::TEST_DBMS_CONNECTION_SETTINGS},
}};

// SYNCHRONOUS_MESSAGE_TYPES: the inline types, in this order.
inline constexpr std::array<std::int64_t, 5> SYNCHRONOUS_MESSAGE_TYPES{
    message_types::RUN_JOB, message_types::SAVE_JOB, message_types::DELETE_JOB, message_types::SAVE_DESTINATION,
    message_types::DELETE_DESTINATION};

// True for the types handled inline by the dispatching process.
bool is_synchronous_message_type(std::int64_t type);

// The catalog key of a type number ("SAVE_JOB"), or nothing for a number outside the catalog.
std::optional<std::string_view> message_type_key(std::int64_t type);

}  // namespace dorvex
