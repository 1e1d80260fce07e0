#include "core/app_output_en.h"

namespace dorvex {

namespace {

// Texts are the system's own, typos included: the service and users match on them.
constexpr MessageEntry kEntries[] = {
    // --- core: catalogs, errors, deployment ---
    {"TIMEOUT", "Timeout exception! "},
    {"FAILED_TRIGGER_BACKUP_TYPE", "Failed to get a backup type for a trigger - \"{0}\". "},
    {"INTERRUPTED_JOB", "[JOB:1001] The backup job was unexpectedly interrupted. "},
    {"SECRET_KEY_MISSING",
     "The key for stored secrets is missing or invalid ({0}). Reinstall the agent or run its install step to "
     "generate one. "},
    {"NOT_AVAILABLE_YET", "{0} is not available yet in this version of the agent. "},

    // --- daemon and process management ---
    {"NOT_ROOT", "Dorvex must be run with sudo!"},
    {"FAILED_CHECK_JOB_RUN", "Failed to check if a job is running. \"{0}\". "},
    {"FAILED_MANAGE_TERMINATED_PROCESS", "Failed to manage terminated process: {0}"},
    {"ERROR_SEND_APP_SETTINGS", "Error send application settings to server:"},
    {"FAILED_PIN_SERVER", "The attempt to ping a remote server was unsuccessful (\"{0}\"). \"{1}\""},
    {"FAILED_VERIFY_SCHEDULED_JOBS", "Failed to verify scheduled jobs: \"{0}\""},
    {"FAILED_AUTO_UPDATE", "Failed to update the app by an auto mode. \"{0}\""},
    {"INCOMPLETE_BACKUP_INVALID_PID",
     "Incomplete backup detected with invalid pid. BackupId:\"{}\", BackupRemouteId:\"{}\", Process: \"{}\""},
    {"FAILED_HANDLE_UNSENT_BACKUP_LOGS", "Failed to handle unsent backup logs - \"{0}\""},
    {"FAILED_SET_PROCESS_TITLE", "Failed to set the process title \"{0}\": {1}"},
    {"FAILED_READ_PROCESS", "Failed to read the command line of process {0}: {1}"},
    {"FAILED_START_PROCESS", "Failed to run \"{0}\": {1}"},
    {"FAILED_OPEN_FILE", "Failed to open \"{0}\": {1}"},
    {"COMMAND_NOT_FOUND", "{0}: command not found"},
    {"SESSION_ID", "Session id: {0}"},
    {"ERROR_DELETING_OLD_MESSAGES", "Error deleting old messages: '{}'"},
    {"FAILED_CANCEL_BACKUP", "Failed to cancel the backup run {0}: {1}"},
    {"FAILED_READ_RUNNING_BACKUPS", "Failed to read the running backups from the local database. "},

    // --- general helper ---
    // stored secrets, digests, XML, knowledge base
    {"FAILED_DECRYPT_SECRET", "Failed to decrypt a stored secret: {0}. "},
    {"FAILED_READ_FILE_DIGEST", "Failed to read the file \"{0}\" to compute its checksum: {1}. "},
    {"FAILED_PARSE_XML_DATA", "Failed to parse XML data. XML data: \"{0}...\", tag: \"{1}\", attribute: \"{2}\""},
    {"LINK_TO_RESOURCE", "Link to a resource: {0}"},
    // time, retries, sizes, names, files
    {"FAILED_CONVERT_TO_DATE", "Failed to convert {0} to date: {1}"},
    {"UNKNOWN_DATE_FORMAT", "Unknow format."},
    {"INVALID_DATE_TIME", "\"{0}\" is not a valid date and time. "},
    {"UNKNOWN_DATE_DIRECTIVE", "Unknown date pattern directive \"%{0}\". "},
    {"INVALID_TIME_OF_DAY", "\"{0}\" is not a time of day (HH:MM). "},
    {"INVALID_UTC_OFFSET", "\"{0}\" is not a UTC offset (+HH:MM or -HH:MM). "},
    {"INVALID_DURATION", "\"{0}\" is not a valid ISO 8601 duration. "},
    {"INVALID_INTERVAL", "\"{0}\" is not an interval of hours, minutes and seconds (HH:MM:SS). "},
    {"HTTP_ERROR_STATUS", "The remote server replied with HTTP status {0}: \"{1}\". "},
    {"NEGATIVE_FILE_SIZE", "File size can not be less than zero. "},
    {"FILE_SIZE_TOO_LARGE", "The file size is too large. "},
    {"RESOURCE_DOES_NOT_EXIST", "A resource \"{0}\" doesn't exist. "},
    {"FAILED_GET_FREE_SPACE", "Failed to get free disk space data. \"{0}\". "},
    {"FAILED_READ_DIRECTORY", "Failed to read the directory \"{0}\". \"{1}\". "},
    {"FAILED_REMOVE_PATH", "Failed to remove \"{0}\". \"{1}\". "},
    {"REFUSED_REMOVE_PATH", "Refused to remove \"{0}\": it is not a removable path. "},
    {"FAILED_OPEN_FILE_TO_READ", "Failed to open the file \"{0}\" for reading. \"{1}\". "},
    {"FAILED_READ_FILE_CHUNK", "Failed to read the file \"{0}\". \"{1}\". "},
    {"NO_RANDOM_BYTES", "Failed to get random bytes from the system: {0}. "},
    {"WRONG_DBMS_TYPE", "{0} is a wrong DBMS type. The possible values are: {1}. "},
    {"FAILED_GET_DBMS_TYPE", "Failed to get DBMS type by a name and a connection type. "},
    {"FAILED_GET_DBMS_NAME", "Failed to get DBMS name by a type."},

    // --- logging ---
    {"INVALID_DYNAMIC_SETTINGS", "The settings file \"{0}\" cannot be read as a JSON object: {1}. "},
    {"FAILED_SAVE_DYNAMIC_SETTINGS", "Failed to save the settings file \"{0}\": {1}. "},
    {"FAILED_WRITE_LOG_FILE", "Failed to write the log file \"{0}\": {1}"},

    // --- console ---
    {"UNKNOWN_COMMAND", "Unknown command. "},
    {"INVALID_SYNTAX", "invalid syntax: {0}"},
    {"UNRECOGNIZED_OPTION",
     "{}: unrecognized option '{}' \nTry 'sudo dorvex --help --command={}' for more information."},
    {"REQUIRED_PARAMETER_MISSING", "Required parameter is missing. Usage: {0} {1} {2}. "},
    {"PARAMETER_REQUIRES_PARAMETER", "Parameter {0} with value '{1}' requires parameter {2} with correct value. "},
    {"PARAMETER_CAN_NOT_BE_EMPTY", "Parameter {0} can not be empty. "},
    {"PASSWORD_PROMPT", "Password: "},
    {"ENTER_PARAMETER", "Enter a {0}: "},
    {"PASSWORD_INPUT_CLOSED", "The input ended before a value was entered ({0}). "},
    {"FAILED_GET_COMMAND_HANDLER", "Failed to get command's handler {0} {1}. "},
    {"FAILED_HANDLE_CONSOLE_COMMAND", "Handling a console command has failed. {0}. "},
    {"FAILED_SHOW_CONSOLE_COMMANDS", "Failed to show a list of console commands. \"{0}\". "},
    {"HELP_PARTIAL",
     "\nTo get details for a specific command type:\n  dorvex --help <-h> --command <-c> "
     "<command_name_without_dashes>. "},
    {"INVALID_CUSTOM_CONSOLE_COMMANDS",
     "The custom console commands file {0} is invalid: {1}. Fix or remove it to use the console. "},
    {"FAILED_GET_APP_VERSION", "Failed to get application version. "},
    {"APP_VERSION_NOTICE", "{0} version {1}.{2}.{3}\n{0} database backup agent for Linux, remote-controlled from DorvexCloud. "},

    // --- service link: API client and client events ---

    // --- local store and settings ---
    {"REFUSE_ROOT_PATH", "Refusing to change the permissions of \"{0}\". "},
    {"FAILED_SET_OWNER", "Failed set user '{0}' as owner for '{1}'"},
    {"STORE_OPEN_FAILED", "Failed to open the local database \"{0}\": {1}. "},
    {"STORE_NOT_A_DATABASE",
     "The local database \"{0}\" is not an SQLite database or is damaged ({1}). The file was left as it is: "
     "move it away or restore it from a copy, then start the agent again. "},
    {"STORE_DAMAGED",
     "The local database \"{0}\" is damaged (integrity check: {1}). The file was left as it is: restore it from a "
     "copy or move it away, then start the agent again. "},
    {"STORE_ONE_STATEMENT_ONLY", "You can only execute one statement at a time. "},
    {"STORE_PARAMETER_COUNT", "The statement expects {0} parameters, {1} were given. "},
    {"STORE_UNKNOWN_COLUMN", "\"{0}\" is not a column of the table {1}. "},
    {"STORE_NO_COLUMN", "The row has no column \"{0}\". "},
    {"STORE_BAD_VALUE", "The stored value of {0} cannot be read as {1}: \"{2}\". "},
    {"STORE_BAD_NUMBER", "{0} must be a whole number, not {1}. "},
    {"STORE_MISSING_KEY", "{0} is missing in the {1}. "},
};

}  // namespace

std::span<const MessageEntry> app_output_en() { return kEntries; }

}  // namespace dorvex
