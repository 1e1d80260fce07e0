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
    {"LOST_RUN_LOG_NOT_DELIVERED",
     "The log of the interrupted backup run {0} did not reach the service; the run stays open for the next attempt. "},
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
    {"UNKNOWN_SUBSERVICE", "There is no internal service named \"{0}\". "},
    {"FAILED_SET_PROCESS_TITLE", "Failed to set the process title \"{0}\": {1}"},
    {"FAILED_READ_PROCESS", "Failed to read the command line of process {0}: {1}"},
    {"FAILED_READ_PROCESS_STATUS", "Failed to read the status of process {0}: {1}"},
    {"FAILED_SIGNAL_PROCESS", "Failed to signal process {0}: {1}"},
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
    {"FAILED_STOP_SERVICE", "Failed to stop the service. \"{0}\". "},
    {"SERVICE_STOPPED", "The service has been stopped. "},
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
    // command handlers
    {"UNREGISTERED_COMP",
     "This server is not registered in DorvexCloud. You can do it by running dorvex -r -k <your_secret_key> -n "
     "<your_computer_name>. "},
    {"SECRET_KEY_PROMPT", "Secret key: "},
    {"FAILED_REGISTER_AGENT", "Failed to register this server. \"{0}\". "},
    {"AGENT_REGISTERED", "{0} has been successfully registered in DorvexCloud (account {1}). "},
    {"AGENT_ALREADY_REGISTERED",
     "This server is already registered in DorvexCloud (account {0}) as {1}. To unbind the application from "
     "DorvexCloud run: {2} --unregister"},
    {"FAILED_REREGISTER_AGENT", "Failed to reregister this server. \"{0}\". "},
    {"FAILED_SET_AGENT_ACTIVITY", "Failed to set the server activity. \"{0}\""},
    {"FAILED_UPDATE_AGENT_NAME", "Failed to update server's name. \"{0}\". "},
    {"AGENT_NAME_SET", "The name of this server is set to {0}. "},
    {"AGENT_NAME_NOT_CHANGED", "The server name has not changed ({0}). "},
    {"FAILED_UPDATE_DBMS_PATHS", "Failed to update DBMS paths. \"{0}\". "},
    {"CURRENT_DBMS_PATHS", "The \u0441urrent paths to DBMS are: {0}. "},
    {"FAILED_UPDATE_SETTINGS", "Failed to update the settings. \"{0}\". "},
    {"FAILED_UNREGISTER_AGENT", "Failed to unregister the server. \"{0}\". "},
    {"NO_JOBS_YET", "There are no jobs yet. "},
    {"JOB_LINE", "Job-Id: {0}, Job-Name: {1}, Connection-Id: {2}, DBMS-Type: {3}, Connection-Name: {4}"},
    {"FAILED_GET_JOBS", "Failed to get the list of jobs. \"{0}\". "},
    {"LOGGING_STATE", "The logging is {0}. "},
    {"FAILED_ACTIVATE_LOGGING", "Failed to activate the logging. \"{0}\". "},
    {"AGENT_INFO",
     "Server name: {0}\nDorvexCloud account: {1}\nStatus: the server is {2} in DorvexCloud\nLogging: the logging "
     "is {3}. "},
    {"FAILED_GET_INFO", "Failed to get the information. \"{0}\". "},
    {"SERVICE_RESTARTED_BY_CRON", "The service was restarted using a cron task."},
    {"NO_CONNECTIONS", "There are no connections. "},
    {"CONNECT_TO_DATABASE_HINT", "To make backups, dorvex needs to connect to the database."},
    // The hints leave the password out: "-p" alone asks for it, so it never shows in the process list.
    {"CREATE_DBMS_CONNECTION_1",
     "\nNow you need to add a connection to DBMS (MySQL, PostgreSQL, MSSQL Server). Run:\n{0} -ac -dt <dbms_type> "
     "-h <host> -u <user_name> -p"},
    {"CREATE_DBMS_CONNECTION_2",
     "For example:\nMySQL: {0} -ac -dt mysql -h <host> -u <user> -p\nPostgreSQL: {0} -ac -dt postgresql -h <host> "
     "-u <user> -p\nMS SQL SERVER: {0} -ac -dt mssql -h <host> -u <user> -p\nMongoDB: {0} -ac -dt mongo -h <host> "
     "-u <user> -p"},
    {"CREATE_DBMS_CONNECTION_3", "To find more details use: {0} -h -c ac"},

    // --- connections ---
    {"CONNECTION_NOT_FOUND", "The connection with id={0} is not found. "},
    {"WRONG_PORT", "The port number {0} is out of the allowed port's scope - {1}"},
    {"FAILED_SEND_CONNECTION", "Failed to send connection details to DorvexCloud: {0}. "},
    {"BAD_CREDENTIAL_ID", "the service answered with no credential id ({0})"},
    {"CONNECTION_ADDED", "The connection has been successfully added. "},
    {"CONNECTION_LINE", "Connection-Id: {0}, DBMS-Type: {1}, Connection-Name: {2}"},
    {"LEAD_TO_THE_SITE_AFTER_CONNECTION", "\nTo create a backup job, click the 'Add new Job' button at {0}"},
    {"FAILED_ADD_CONNECTION", "Failed to add DBMS connection. \"{0}\". "},
    {"CONNECTION_UPDATED", "The connection has been successfully updated. "},
    {"FAILED_UPDATE_CONNECTION", "Failed to update DBMS connection. \"{0}\". "},
    {"MISSED_DBMS_UTIL",
     "\"{0}\" utility is not found. The default path to \"{0}\" utility is \"{1}\". If your path is different you "
     "can change it like: {3} --update-settings --{2}=</path/to/utility> If the utility is not installed yet, please "
     "install it."},
    {"MISSED_SQLPACKAGE_UTIL",
     "\"sqlpackage\" utility is not found. Install SqlPackage for Linux and, if it is not at "
     "/opt/mssql-tools/sqlpackage/sqlpackage, set its path like: {0} --update-settings "
     "--sqlpackage-path=</path/to/sqlpackage>"},
    {"MISSED_SQLCMD_UTIL",
     "\"sqlcmd\" utility is not found. Install the mssql-tools package and, if it is not at "
     "/opt/mssql-tools/bin/sqlcmd, set its path like: {0} --update-settings --sqlcmd-path=</path/to/sqlcmd>"},
    {"CONNECTION_DETAILS",
     "Connection-Id: {0}, DBMS-Type: {1}, Connection-Name: {2}, Host: {3}, Port: {4}, User: {5}, Use-SSH: {6}, "
     "SSH-Host: {7}, SSH-Port: {8}, SSH-Local-Mapped-Port: {9}, SSH-User: {10}, BackupUtil: {11}"},
    {"NO_CONNECTIONS_YET", "There are no connections {0} yet. "},
    {"FAILED_GET_CONNECTIONS", "Failed to get DBMS connections. \"{0}\". "},
    {"CONNECTION_TEST_SUCCEEDED", "\nThe connection is tested successfully. "},
    {"CONNECTION_TEST_FAILED", "\nThe connection test failed: {0}. "},
    {"FAILED_TEST_CONNECTION", "Failed to test DBMS connection. \"{0}\". "},
    {"CONNECTION_USED_IN_JOBS", "Can not delete the connection since it is used in {0} job(s). "},
    {"FAILED_REMOVE_JOB_CREDENTIAL", "Failed to remove the job credential from DorvexCloud: \"{0}\". "},
    {"CONNECTION_REMOVED", "Connection-Id: {0}\nThe connection has been successfully removed. "},
    {"FAILED_REMOVE_CONNECTION", "Failed to remove the connection. \"{0}\". "},
    {"FAILED_GET_CONNECTION", "Failed to get DBMS connection. \"{0}\". "},
    {"CONNECTION_SETTINGS_BAD_DATA", "The connection settings from the service cannot be read: {0}. "},
    {"CONNECTION_SETTINGS_NOT_XML", "The connection settings are not a well-formed XML document: \"{0}\". "},
    {"CONNECTION_SETTINGS_NO_ROOT", "The connection settings document has no root element. "},
    {"CONNECTION_SETTINGS_NO_HOST", "The connection settings have no host (attribute {0}). "},

    // --- service link: API client and client events ---
    {"SERVICE_REQUEST_FAILED", "Failed to make a request to remote server. {0}"},
    {"REPLY_NOT_JSON", "The reply is not JSON: \"{0}\". "},
    {"REPLY_NOT_OBJECT", "The reply is not a JSON object: \"{0}\". "},
    {"REPLY_BAD_MEMBER", "The reply member \"{0}\" is missing or is not {1}. "},
    {"REPLY_MISSING_MEMBER", "The reply has no member \"{0}\". "},
    {"REPLY_TOO_DEEP", "The reply nests arrays and objects deeper than {0} levels. "},
    {"HTTP_CLIENT_INIT_FAILED", "Failed to prepare the HTTP client: {0}. "},
    {"HTTP_CONNECTION_FAILED", "Failed to connect to the remote server: {0}. "},
    {"HTTP_READ_TIMEOUT", "No data arrived from the remote server for {0} seconds. "},
    {"HTTP_REPLY_TOO_LARGE", "The reply of the remote server is larger than {0} bytes. "},
    {"HTTP_WRITE_FAILED", "Failed to write the downloaded data to {0}. "},
    {"HTTP_BAD_METHOD", "Unsupported HTTP method \"{0}\". "},
    {"UNEXPECTED_HTTP_STATUS", "The remote server replied with the unexpected HTTP status {0}. "},
    {"FAILED_DOWNLOAD_PACKAGE", "Failed to download the package. {0}"},
    {"MALFORMED_MESSAGE_LIST", "The list of messages from the service is malformed: {0}. "},
    {"BAD_REQUEST_PARAMETERS", "The request parameter \"{0}\" from the service is not a number of milliseconds. "},
    {"MISSING_RUN_VALUE", "The job run has no value for \"{0}\". "},
    {"BAD_FAILURE_MAIL_INTERVAL", "The failure mail interval \"{0}\" cannot be used and is sent as empty: {1}"},
    {"FAILED_TRACE_BEGIN_JOB", "Failed to trace begin job"},
    {"FAILED_TRACE_FAILED_END_JOB", "Failed to trace failed end job"},
    {"FAILED_WRITE_INSTALLATION_ID", "Failed to write the installation id file \"{0}\": {1}. "},
    {"FAILED_READ_AGENT_FOR_EVENT", "Failed to read the agent record for an application event; it is sent without it. "},
    {"NO_REGISTERED_AGENT", "No agent is registered. "},
    {"EVENT_FAILED_DELETE_APP_LOGS", "Failed to delete application logs: {0}"},
    {"EVENT_FAILED_HANDLE_SCHEDULED_JOB", "Failed to handle the scheduled job: {0}"},
    {"EVENT_FAILED_CHECK_UPDATES", "failed check updates. {0}"},
    {"EVENT_FAILED_VERIFY_DB_AVAILABILITY", "Failed to verify database availability: \"{0}\""},
    {"EVENT_FAILED_CHECK_DOWN_ALERT_INTERVAL", "Failed to check the down-alert interval: {0}"},
    {"EVENT_RESTART_SERVICE", "restart service. mode: {0}"},
    {"EVENT_CLIENT_ERROR_WITH_PREFIX", "{0}. {1}"},
    {"CLIENT_ERROR", "ClientError:"},

    // --- listener: polling and message handlers ---
    {"NO_MESSAGE_HANDLER", "A message does not have a handler. "},
    {"MESSAGES_NOT_RECEIVED", "Messages have not been received. \"{0}\". "},
    {"FAILED_CHECK_TEMP_FOLDER", "Failed to check a temporary folder. The path does not exist. "},
    {"FAILED_UPDATE_DOWN_ALERT_INTERVAL", "Failed to update down alert notification interval. \"{0}\". "},
    {"FAILED_CHECK_IF_SERVER_DELETED", "Failed to check if the server is deleted. {0}"},
    {"MESSAGE_IGNORED", "The message is ignored"},
    {"CANNOT_CHECK_AGENT_MODE", "Can't check agent mode. Return quiet mode"},
    {"NO_REQUEST_PARAMETERS", "No request parameters are stored. "},
    {"INVALID_MESSAGE_DATA", "The message data cannot be read: {0}; a JSON object is expected. "},
    {"MESSAGE_PARAMETER_MISSING", "The message has no \"{0}\". "},
    {"MESSAGE_PARAMETER_INVALID", "The message parameter \"{0}\" has a wrong value: {1}. "},
    {"MESSAGE_LEFT_OUT", "A received message was left out: {0}"},
    {"MESSAGE_ALREADY_HANDLED", "The message {0} has already been handled. "},
    {"UNKNOWN_HANDLER_ERROR", "The message handler failed with an unknown error. "},
    {"BAD_POLL_REPLY", "The reply to the poll is not an object: \"{0}\". "},
    {"INVALID_POLL_TERMS", "The poll terms from the service are not valid numbers of milliseconds: \"{0}\". "},
    {"SERVICE_REFUSED_WITHOUT_REASON", "The service refused {0} without giving a reason. "},
    {"INVALID_AGENT_ID", "The registered agent id \"{0}\" is not a number. "},
    {"BAD_AGENT_STATUS", "The agent status from the service is not an object: \"{0}\". "},
    {"NO_CHECK_TIMEOUT", "the reply has no check interval (Plan.CheckTimeout): {0}"},
    {"INVALID_LOGGING_CONFIGURATION", "The logging configuration is not a JSON object; the settings were left as they are. "},

    // --- dbms adapters ---
    {"DBMS_OPERATION_NOT_SUPPORTED", "{0} does not support the operation {1}. "},
    {"DBMS_UNEXPECTED_OUTPUT", "Unexpected output of {0}: \"{1}\". "},
    {"DBMS_DUMP_EMPTY", "The dump \"{0}\" is empty: the dump tool wrote nothing. "},
    {"DBMS_DUMP_TRUNCATED", "The dump \"{0}\" is incomplete: the dump tool stopped before the end of the dump. "},
    {"DBMS_BAD_BACKUP_NAME", "\"{0}\" cannot be used as the name of a backup file. "},
    {"DBMS_NO_BACKUP_TYPE_CLASS", "A {0} server has no adapter for the backup type \"{1}\". "},
    {"FAILED_RUN_JOB_SCRIPT", "Failed to run a job script. {0}"},
    {"PG_CANNOT_OVERRIDE_ARGUMENT", "Cannot override argument: '{0}'"},
    {"DBMS_DUMP_FILTER_FAILED", "The dump could not be written to \"{0}\" (see the log for the reason). "},
    {"RESTORE_DUMP_CLIENT_COMMAND",
     "The dump \"{0}\" was not restored: line {1} holds the client command \"{2}\", which a restore never runs "
     "(the line begins \"{3}\"). "},
    {"RESTORE_SCRIPT_TEXT_INVALID",
     "A restore script's Text must be a text or a list of texts; the script \"{0}\" was not run. "},
    {"FAILED_CHECK_DBMS_CONNECTION_STATE", "Failed to check a DBMS connection's state. \"{0}\". "},
    {"MYSQL_BINLOG_DISABLED",
     "Error enabling binary logs. The binary log is not enabled. Please execute the following command: {1} "
     "--configure-mysql --connection-id={0} to enable binary log via Dorvex, or you can do it manually. "},
    {"MYSQL_BINLOG_NOT_ROW",
     "Error enabling binary logs. ROW format for the binary log is not enabled. Please execute the following "
     "command: {1} --configure-mysql --connection-id={0} to enable binary log via Dorvex, or you can do it "
     "manually. "},
    {"MYSQL_GALERA_NO_SLAVE_UPDATES",
     "Your MySQL database is part of a Galera cluster. However, it is configured in such a way that transactions "
     "executed on other MySQL instances are not being recorded in this instance's binary logs. Please add "
     "'log_slave_updates=1' to the [mysqld] section of your my.cnf. After making this change, remember to restart "
     "your MySQL service."},

    // --- destinations ---
    {"NO_APPROPRIATE_DESTINATION", "There is no an appropriate destination for {0} a destination type"},
    {"CANNOT_DELETE_ROOT_DIRECTORY", "Cannot delete root directory"},
    {"DESTINATION_DOCUMENT_NOT_XML", "The destination document is not a well-formed XML document: \"{0}\". "},
    {"DESTINATION_MISSING_ATTRIBUTE", "The destination document has no \"{0}\" attribute. "},
    {"DESTINATION_BAD_NUMBER", "The destination attribute \"{0}\" is not a whole number: \"{1}\". "},
    {"DESTINATION_BAD_BASE64", "The destination attribute \"{0}\" is not valid Base64. "},
    {"DESTINATION_BAD_NAME",
     "\"{0}\" cannot be used as a name at the destination: a name must stay inside the destination folder. "},
    {"DESTINATION_FILE_OPERATION_FAILED", "Failed to {0} \"{1}\": {2}. "},
    {"DESTINATION_BAD_TOKEN_REPLY", "The access token reply from the service cannot be read: {0}. "},
    {"DESTINATION_FOLDER_EMPTY", "The folder destination has no folder path. "},

    // --- jobs ---
    {"FAILED_SET_JOB_SETTINGS", "Failed to set job settings. \"{0}\". "},
    {"DATABASES_AND_FOLDERS_NOT_SELECTED", "Databases and folders are not selected. "},
    {"FAILED_GET_JOB_EMAIL_SETTINGS", "Failed to get job email settings"},
    {"JOB_NOT_FOUND", "The job with id={0} is not found. "},
    {"JOB_DOCUMENT_NOT_XML", "The job document is not a well-formed XML document: \"{0}\". "},
    {"JOB_DOCUMENT_MISSING_ATTRIBUTE", "The element {0} of the job document has no \"{1}\" attribute. "},
    {"JOB_DOCUMENT_MISSING_ELEMENT", "The element {0} of the job document has no {1} element. "},
    {"JOB_DOCUMENT_BAD_NUMBER", "The job setting {0} is not a whole number: \"{1}\". "},
    {"JOB_DOCUMENT_OUT_OF_RANGE", "The job setting {0} is out of range: {1}. "},
    {"JOB_DOCUMENT_BAD_CHOICE", "The job setting {0} has the unknown value \"{1}\"; the possible values are: {2}. "},
    {"JOB_BAD_EXCLUDE_PATTERN", "The database exclusion pattern \"{0}\" is not a valid regular expression: {1}. "},
    {"JOB_DESTINATION_NOT_FOUND", "The job {0} has no destination with id={1}. "},
    {"JOB_BAD_REQUEST", "The job request has a wrong \"{0}\": \"{1}\". "},

    // --- job log ---
    {"LOG_ACTION_MISSING_PARAM", "The log text has no value for the placeholder \"{0}\". "},
    {"FAILED_SEND_BACKUP_LOG", "A try to send a backup log failed. {0}"},
    {"CANT_UPDATE_BACKUP_ID", "Can't update backup ID."},
    {"ERROR_SENDING_LOG", "Error sending log to server."},
    {"FAILED_SYNC_WITH_SERVER", "Failed to sync with server"},
    {"CANT_GET_REMOTE_ID", "Can't get remote id"},
    {"BACKUP_NOT_FOUND_BY_REMOTE_ID", "Backup was not found by a remote id - \"{0}\". "},
    {"JOB_PROCESS_NOT_STOPPED", "Job with process id {0} was not stopped"},
    {"INVALID_BACKUP_TYPE_RECEIVED", "An invalid backup type is received. \"{0}\". "},
    {"FAILED_UPDATE_OBJECT_RESULTS", "Failed to update object backup results. {0}. "},
    {"JOB_CANCELED_BY_USER", "The job is canceled by a user. "},
    {"FAILED_CANCELATION_JOB", "Failed cancelation job."},
    {"BULK_LOG_NOT_CONFIRMED",
     "The service did not confirm the log records of the run {0} after {1} uploads; they stay for a later upload. "},
    {"BULK_LOG_BAD_REPLY", "The reply to a log upload cannot be read: {0}. "},
    {"LOG_RUN_NOT_FOUND", "The run {0} is not in the local database. "},

    // --- running jobs ---
    {"FAILED_TEST_DEST", "Failed to test the destination. \"{0}\". "},
    {"JOB_ID_NOT_DEFINED", "JobId is not defined"},
    {"JOB_ALREADY_RUNNING", "Backup job alredy running"},
    {"JOB_DOES_NOT_EXIST", "A job with id \"{0}\" does not exist. "},
    {"JOB_TYPE_INCORRECT", "A job type is incorrect - \"{0}\". "},
    {"FAILED_TRACE_FAILED_JOB", "Failed to trace failed job: {0}"},
    {"JOB_EXECUTION_FAILED", "Execution of the job failed: {0}"},
    {"NO_BACKUP_JOBS_FOUND", "No backup jobs found. Please create at least one job {0}"},
    {"JOB_NAME_NOT_FOUND", "The \"{0}\" job cannot be found. Exists job: {1}"},
    {"SEVERAL_JOBS_WITH_NAME", "Several jobs with the following names \"{0}\" were found"},
    {"SEVERAL_JOBS_FOUND",
     "Several jobs were found. Please choose the one you need. For example: dorvex --run-job --job-name=\"{0}\" "
     "Exists job: {1}"},
    {"FAILED_RUN_JOB", "Failed to run the job. \"{0}\". "},

    // --- scheduler ---
    {"CRONTAB_NOT_READ", "The crontab was not read, so it is left as it is: {0}"},
    {"CRONTAB_NOT_WRITTEN", "The crontab without the job entries was not written: {0}"},
    {"SCHEDULE_BAD_MONTH_DAY",
     "The month-day entry \"{0}\" of the schedule is not valid: use \"*\", \"L\", \"L-n\", a day number "
     "or a range such as \"5-10\". "},
    {"SCHEDULE_BAD_INTERVAL", "The {0} interval of the schedule must be a whole number of minutes above 0: \"{1}\". "},
    {"SCHEDULE_BAD_START_AT", "The schedule's start time \"{0}\" is not a known date-time. "},
    {"SCHEDULED_JOB_FAILED", "Unable to execute a job according to the schedule (\"{0}\"). ErrorMessage: \"{1}\""},
    {"SCHEDULE_BAD_TIME_OF_DAY", "The schedule's daily window time \"{0}\" is not a time of day (HH:MM). "},

    // --- backup pipeline ---
    {"FAILED_SCRIPT_BEFORE_BACKUP", "Failed to run a script before the backup. \"{0}\". "},
    {"FAILED_SCRIPT_AFTER_BACKUP", "Failed to run a script after the backup. \"{0}\". "},
    {"NO_CORRECT_DESTINATIONS", "Failed to send a compressed backup. There are no correct destinations. "},
    {"FAILED_SEND_TO_DESTINATION", "Failed to send a compressed backup to a destination - \"{0}\". \"{1}\". "},
    {"BACKUP_FILE_NOT_AT_DESTINATION", "A backup file {0} doesn't exist at the destination. "},
    {"FAILED_RECORD_FILE_DIGEST",
     "Failed to record the digest of the backup file \"{0}\": {1}. A download of it will not be checked. "},
    {"BACKUP_CHAIN_BROKEN", "A backup chain is broken. "},
    {"FAILED_CREATE_FOLDER_BACKUP", "Failed to create a folder backup. \"{0}\". "},
    {"FAILED_TRACE_OBJECT_RESULT", "Failed to trace a backup object result. \"{0}\". "},
    {"FAILED_SEND_BACKUP_OBJECT", "Failed to send a backup object to DorvexCloud. \"{0}\". "},
    {"NO_OBJECT_FILES", "There are no object files"},
    {"DATABASE_DOES_NOT_EXIST", "Database does not exist"},
    {"BACKUP_NAME_ESCAPES_FOLDER", "\"{0}\" cannot be used as a file name: it must stay inside the backup's folder. "},
    {"BACKUP_LEFT_NO_FILES", "The backup \"{0}\" left no file to send. "},
    {"BACKUP_REACHED_NO_DESTINATION", "The backup of \"{0}\" reached no destination. "},

    // --- cleanup ---
    {"FAILED_CLEANUP_OVERDUE_BACKUPS", "Failed to cleanup overdue backups. \"{0}\". "},
    {"FAILED_DELETE_OVERDUE_BACKUP", "Failed to delete an overdue backup. \"{0}\". "},
    {"CLEANUP_BAD_REPLY", "DorvexCloud answered the question for overdue backups with an unexpected value: {0}. "},
    {"CLEANUP_NO_DESTINATION", "The destination {0} of the job could not be opened for a cleanup. "},

    // --- native commands ---
    {"NATIVE_COMMAND_FAILED", "The command \"{0}\" ended with exit code {1} and no error text. "},
    {"NATIVE_OPTIONS_UNCLOSED_QUOTE", "The options \"{0}\" have a quote that is not closed. "},
    {"NATIVE_OPTIONS_TRAILING_BACKSLASH", "The options \"{0}\" end with a lone backslash. "},
    {"PSQL_VERSION_NOT_FOUND", "Failed to find psql version"},
    {"SSH_TUNNEL_FAILED", "Failed to open an SSH tunnel through {0}:{1}: {2}. "},
    {"SSH_HOST_KEY_CHANGED",
     "The SSH host key of {0}:{1} is not the one seen the first time ({2}); the connection was refused. If the "
     "server's key was changed on purpose, remove its line from that file. "},

    // --- compression ---
    {"ARCHIVER_NOT_FOUND", "/bin/sh: {0}: command not found"},
    {"ARCHIVE_NOT_CREATED", "The archiver reported success but the archive \"{0}\" is missing or empty. "},
    {"ARCHIVE_PASSWORD_LINE_BREAK", "An archive password cannot contain a line break. "},
    {"ARCHIVE_UNSAFE_ENTRY", "The archive \"{0}\" holds an entry \"{1}\" that would be written outside its folder; nothing was extracted. "},
    {"UNZIP_PASSWORD_NEEDS_7ZIP", "The archive \"{0}\" has a password and 7-Zip is not installed: unzip could only be given the password on its command line. "},
    {"SPLIT_SIZE_INVALID", "Cannot split \"{0}\" into parts of {1} bytes. "},
    {"SPLIT_FILE_FAILED", "Failed to split or join \"{0}\": {1}. "},
    {"NOT_AN_ARCHIVE", "\"{0}\" is not a zip or 7z archive. "},
    {"CORRECT_PATH_NOT_STRING", "Failed to get a correct path. Path {0} is not a string. "},
    {"DIRECTORY_DOES_NOT_EXIST", "Directory does not exist: {0}"},
    {"ERROR_CREATING_TEMP_DIR", "Error creating temporary directory"},
    {"CREATE_DIRECTORY_FAILED", "Failed to create the folder \"{0}\": {1}. "},
    {"REMOVE_TEMP_FAILED", "Failed to remove \"{0}\". "},
    {"FAILED_WRITE_FILE", "Failed to write \"{0}\": {1}. "},
    {"WORKING_FOLDER_REFUSED",
     "The working folder \"{0}\" cannot be used: {1}. Choose a new or empty folder that only root may change. "},

    // --- restore ---
    {"RESTORE_UNSAFE_NAME", "The service sent the {0} \"{1}\", which would place a file outside its folder. "},
    {"FAILED_GET_BACKUP_OBJECT", "Failed to get a backup object. \"{0}\". "},
    {"DESTINATION_NOT_EQUAL", "Destination in message and Destination in backups object not equeles"},
    {"RESTORE_CHAIN_MALFORMED", "The service described the backups to restore without a valid \"{0}\". "},
    {"RESTORE_NO_RESTORE_ID", "The service announced the restore without a restore id: {0}. "},
    {"RESTORE_ARCHIVE_EMPTY", "The archive \"{0}\" holds nothing to restore. "},
    {"RESTORE_UNKNOWN_BACKUP_TYPE", "The backup type {0} cannot be restored. "},

    // --- download ---
    {"FILE_NOT_EXISTS_DEST", "A backup file {0} doesn't exist at the destination. "},
    {"FILE_NOT_EXISTS", "A resource \"{0}\" doesn't exist. "},
    {"DOWNLOAD_DESTINATION_NOT_FOUND", "The destination with id={0} is not in the local database. "},
    {"DOWNLOAD_DIGEST_MISMATCH",
     "The downloaded file \"{0}\" does not match the digest recorded when it was uploaded. "},
    {"RESTORE_CANCELED", "a restoration was canceled"},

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
