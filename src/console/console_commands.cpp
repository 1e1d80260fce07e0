/*
 * Builds the constant table of console commands at compile time from small arrays of parameter
 * specs. Shared arrays are combined with join or picked by index, then plain or with_params binds
 * them to a command word and a request path. The rows hold spans and string views into these
 * arrays and literals, so the texts and specs are not copied into them. The header's extern
 * declaration gives the constexpr table external linkage, so its include must come before the
 * definition.
 */
#include "console/console_commands.h"

namespace dorvex {

namespace {

namespace rp = request_path_consts;

// Marks a missing default, which is not the same as an empty text: when a connection is added, the
// user defaults to "" while the password, marked with this, has no default at all.
constexpr std::optional<std::string_view> NO_DEFAULT = std::nullopt;

// Concatenates two spec arrays and keeps their order, the entries of a first. The length of the
// result is worked out from both inputs, so a longer input needs no change here or at the places
// that call it.
template <std::size_t N, std::size_t M>
constexpr std::array<ConsoleParamSpec, N + M> join(const std::array<ConsoleParamSpec, N>& a,
                                                   const std::array<ConsoleParamSpec, M>& b) {
  std::array<ConsoleParamSpec, N + M> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
  // Shifted by N to continue after a. Joining SERVER_NAME (1 entry) with UTILITY_PATHS (15) puts
  // b[0] at index 1 and b[14] at index 15, the last of 16.
  for (std::size_t i = 0; i < M; ++i) out[N + i] = b[i];
  return out;
}

// --- "--register" and "--update-settings" ---

constexpr std::array<ConsoleParamSpec, 1> REGISTER_REQUIRED{{
    {"key", "k", NO_DEFAULT, "the secret key from {0} (you must be logged in to see the key).", true},
}};

// An array of one entry, because join works on arrays. It stands first in the optional parameters
// of both registration and settings update.
constexpr std::array<ConsoleParamSpec, 1> SERVER_NAME{{
    {"name", "n", NO_DEFAULT, "this server name (if omitted, the current server name is taken)", true},
}};

// The utility-path parameters; their long names are the utility keys of the agent settings.
constexpr std::array<ConsoleParamSpec, 15> UTILITY_PATHS{{
    {"mysqldump-path", "md", NO_DEFAULT, "the path to mysqldump (default: /usr/bin/mysqldump)", true},
    {"mysql-path", "ms", NO_DEFAULT, "the path to mysql (default: /usr/bin/mysql)", true},
    {"mysql-binlog-base-path", "mbbp", NO_DEFAULT,
     "the path to a binlog directory (default: SHOW VARIABLES LIKE 'log_bin_basename')", true},
    {"mysql-binlog-index-path", "mbip", NO_DEFAULT,
     "the path to a binlog index file (default: SHOW VARIABLES LIKE 'log_bin_index')", true},
    {"pgdump-path", "pd", NO_DEFAULT, "the path to pg_dump (default: /usr/bin/pg_dump)", true},
    {"psql-path", "ps", NO_DEFAULT, "the path to psql (default: /usr/bin/psql)", true},
    {"sqlcmd-path", "sq", NO_DEFAULT, "the path to sqlcmd (default: /opt/mssql-tools/bin/sqlcmd)", true},
    {"mssql-data", "sqd", NO_DEFAULT, "the path to mssql's data directory (default: /var/opt/mssql/data/)", true},
    {"xtrabackup-path", "xb", NO_DEFAULT, "the path to xtrabackup (default: /usr/bin/xtrabackup)", false},
    {"mysql-lib", "ml", NO_DEFAULT, "the path to mysql lib (default: /var/lib/mysql/)", true},
    {"mongo-path", "mg", NO_DEFAULT, "the path to mongo util (default: /usr/bin/mongo)", true},
    {"mongodump-path", "mgd", NO_DEFAULT, "the path to mongodump util (default: /usr/bin/mongodump)", true},
    {"mongorestore-path", "mgr", NO_DEFAULT, "the path to mongorestore util (default: /usr/bin/mongorestore)", true},
    {"pg_restore-path", "pr", NO_DEFAULT, "the path to pg_restore util (default: /usr/bin/pg_restore)", true},
    {"sqlpackage-path", "spp", NO_DEFAULT,
     "the path to sqlpackage util (default: /var/opt/mssql-tools/sqlpackage/sqlpackage)", true},
}};

// Not public and without a help text. ConsoleHandler::register_agent looks the parameter up by
// this long name, so a rename has to be made in both places.
constexpr std::array<ConsoleParamSpec, 1> SKIP_INTERACTIVE_ADD_CONNECTION{{
    {"skip-interactive-add-connection", "siac", NO_DEFAULT, "", false},
}};

// Gives 1 + 15 + 1 = 17 entries. The calls are nested because join takes two arrays at a time, and
// auto picks up the computed length.
constexpr auto REGISTER_OPTIONAL = join(join(SERVER_NAME, UTILITY_PATHS), SKIP_INTERACTIVE_ADD_CONNECTION);
// The same list without the interactive switch, 16 entries. A change to UTILITY_PATHS therefore
// reaches both commands.
constexpr auto UPDATE_SETTINGS_OPTIONAL = join(SERVER_NAME, UTILITY_PATHS);

// --- connections ---

constexpr std::string_view DB_TYPE_DESCRIPTION =
    "the type of DBMS, can be 'mysql', 'postgresql', 'mssql', 'azure' or 'mongo'";
// One text for the add and the update command, so their help cannot drift apart.
constexpr std::string_view BACKUP_UTIL_DESCRIPTION =
    "Select the command-line utility to create a MySQL backup: mysqldump or xtrabackup. By default: mysqldump";
// The default depends on the DBMS, so the specs using this text carry NO_DEFAULT and only the
// wording names the values.
constexpr std::string_view DATABASE_DESCRIPTION =
    "Database, default: postgres for PostgreSQL, master for MSSQL, admin for MongoDB";
// Shared by the required id of several commands and the optional id of "--show-connection".
constexpr std::string_view CONNECTION_ID_DESCRIPTION = "an id of the DBMS connection";

// The only parameter an added connection needs unconditionally. For an update it is optional,
// because there the connection id selects the record.
constexpr std::array<ConsoleParamSpec, 1> ADD_CONNECTION_REQUIRED{{
    {"db-type", "dt", NO_DEFAULT, DB_TYPE_DESCRIPTION, true},
}};

// The count in the type must be kept in step with the rows. Too many rows do not compile, but too
// few do, and they leave entries with empty names at the end. The port has no fixed default
// because it depends on the DBMS type. The "n" of use-ssh is turned into "0" by the SSH resolver,
// so a plain add needs no SSH data.
constexpr std::array<ConsoleParamSpec, 10> ADD_CONNECTION_OPTIONAL{{
    {"user", "u", "", "DBMS user name", true},
    {"connection-type", "ct", "tcp/ip", "DBMS connection type, supported values: tcp/ip", true},
    {"host", "h", "localhost", "DBMS host name, default: localhost", true},
    {"port", "P", NO_DEFAULT,
     "DBMS port, default: 3306 for MySQL, 5432 for PostgreSQL, 1433 for MSSQL, 27017 for MongoDB", true},
    {"password", "p", NO_DEFAULT, "DBMS user password", true},
    {"backup-util", "bu", "mysqldump", BACKUP_UTIL_DESCRIPTION, true},
    {"use-ssh", "ssh", "n", "use SSH tunnelling, can be Y or N, default is N", true},
    {"ssh-port", "sshp", "22", "ssh port number, default: 22", true},
    {"ssh-local-mapped-port", "sshmp", "3306", "the local mapped port for ssh tunnel, default: 3306", true},
    {"database", "d", NO_DEFAULT, DATABASE_DESCRIPTION, true},
}};

// Needed only when use-ssh is yes. The SSH check finds these parameters by the same names written
// as literals, so renaming one here alone would make a given value look missing there.
constexpr std::array<ConsoleParamSpec, 3> ADD_CONNECTION_CONDITIONAL{{
    {"ssh-host", "sshh", NO_DEFAULT, "ssh host name, required if --use-ssh=Y [-ssh Y]", true},
    {"ssh-user", "sshu", NO_DEFAULT, "ssh user name, required if --use-ssh=Y [-ssh Y]", true},
    {"ssh-password", "sshup", NO_DEFAULT, "ssh password, if not specified and --use-ssh=Y [-ssh Y] the app will ask it",
     true},
}};

// Shared by the update, test and remove commands, which work on an existing record. The table does
// not restrict the value to digits; that is left to the code that reads it.
constexpr std::array<ConsoleParamSpec, 1> CONNECTION_ID_REQUIRED{{
    {"connection-id", "ci", NO_DEFAULT, CONNECTION_ID_DESCRIPTION, true},
}};

// Has the same names and short names as the conditional list of the add command, with other help
// texts. The order counts: UPDATE_CONNECTION_OPTIONAL takes the entries by index 0, 1 and 2.
constexpr std::array<ConsoleParamSpec, 3> UPDATE_CONNECTION_SSH{{
    {"ssh-host", "sshh", NO_DEFAULT, "ssh host name, required if --use-ssh=Y", true},
    {"ssh-user", "sshu", NO_DEFAULT, "ssh user name, required if --use-ssh=Y", true},
    {"ssh-password", "sshup", NO_DEFAULT, "ssh password", true},
}};

// The three SSH rows are copied from UPDATE_CONNECTION_SSH, which the command also passes as its
// conditional list, so one edit serves both. Eight rows before them and three after make up the 14
// in the type. Rows without a default let later code tell a parameter that was left out from one
// that was typed, which the fallback to stored SSH values depends on.
constexpr std::array<ConsoleParamSpec, 14> UPDATE_CONNECTION_OPTIONAL{{
    {"db-type", "dt", NO_DEFAULT, DB_TYPE_DESCRIPTION, true},
    {"connection-type", "ct", NO_DEFAULT, "DBMS connection type, supported values: tcp/ip", true},
    {"host", "h", NO_DEFAULT, "DBMS host name", true},
    {"port", "P", NO_DEFAULT, "DBMS port", true},
    {"user", "u", NO_DEFAULT, "DBMS user name", true},
    {"password", "p", NO_DEFAULT, "DBMS user password", true},
    {"backup-util", "bu", "mysqldump", BACKUP_UTIL_DESCRIPTION, true},
    {"use-ssh", "ssh", NO_DEFAULT, "use SSH tunnelling, can be Y or N", true},
    UPDATE_CONNECTION_SSH[0],
    UPDATE_CONNECTION_SSH[1],
    UPDATE_CONNECTION_SSH[2],
    {"ssh-port", "sshp", NO_DEFAULT, "ssh port number", true},
    {"ssh-local-mapped-port", "sshmp", NO_DEFAULT, "the local mapped port for ssh tunnel", true},
    {"database", "d", NO_DEFAULT, DATABASE_DESCRIPTION, true},
}};

// Both may be left out: the type then falls back to "all", while the id stays without a value.
constexpr std::array<ConsoleParamSpec, 2> SHOW_CONNECTION_OPTIONAL{{
    {"connection-id", "ci", NO_DEFAULT, CONNECTION_ID_DESCRIPTION, true},
    {"db-type", "dt", "all", "DBMS type, can be 'mysql', 'postgresql', 'mssql' or 'all' (which is default)", true},
}};

// --- jobs, help, settings, internals ---

// The long name itself begins with two dashes, so on the command line it is written with four.
constexpr std::array<ConsoleParamSpec, 1> JOBS_OPTIONAL{{
    {"--text-only", "to", NO_DEFAULT, "Set this to yes for disable formatting", false},
}};

// Id and name are alternatives, which the table cannot express. The handler ranks them: the id
// first, then the name, then the only job there is. It also upper-cases the backup type, so Full,
// full and FULL mean the same.
constexpr std::array<ConsoleParamSpec, 3> RUN_JOB_OPTIONAL{{
    {"job-id", "ji", NO_DEFAULT, "the job id", true},
    {"job-name", "jn", NO_DEFAULT, "the job name", true},
    {"backup-type", "bt", "Full", "the backup type (Full/Diff/Inc)", true},
}};

// The default lets the command be given without parameters to get the whole list.
constexpr std::array<ConsoleParamSpec, 1> HELP_OPTIONAL{{
    {"command", "c", "all", "command name (full or short name without dashes)", true},
}};

// Because of the default, a bare "--set-logs" switches logging on. The handler ignores case, so
// "y" works as well as "Y".
constexpr std::array<ConsoleParamSpec, 1> SET_LOGS_OPTIONAL{{
    {"activate", "a", "Y", "activate logging, cab be Y or N, default is Y", true},
}};

// Differs from CONNECTION_ID_REQUIRED only in the help wording. The handler reads the value under
// the name connection-id.
constexpr std::array<ConsoleParamSpec, 1> CONFIGURE_MYSQL_REQUIRED{{
    {"connection-id", "ci", NO_DEFAULT, "the connection id", true},
}};

// Required although it is not public. The handler passes the text on to the subservices object
// without checking it against a list.
constexpr std::array<ConsoleParamSpec, 1> RUN_SUBSERVICE_REQUIRED{{
    {"service-name", "sn", NO_DEFAULT, "Name of internal service", false},
}};

// An empty list, which is not the same as having no parameter map. "--test-connection" has no
// optional parameters but still has its lists applied, whereas a command made by plain accepts
// anything.
constexpr std::span<const ConsoleParamSpec> NONE{};

// A command without a parameter map.
constexpr ConsoleCommandSpec plain(std::string_view command, std::string_view short_command, std::string_view url,
                                   bool is_get_method, std::string_view description, bool is_public) {
  return {command, short_command, false, NONE, NONE, NONE, url, is_get_method, description, is_public};
}

// For commands with a parameter map, even when only one list has entries. The arrays must have
// static storage, because the constexpr table keeps spans that point at them. The three lists have
// the same type, so the compiler does not notice if two of them are swapped.
constexpr ConsoleCommandSpec with_params(std::string_view command, std::string_view short_command,
                                         std::span<const ConsoleParamSpec> required,
                                         std::span<const ConsoleParamSpec> optional,
                                         std::span<const ConsoleParamSpec> conditional, std::string_view url,
                                         bool is_get_method, std::string_view description, bool is_public) {
  // Members are filled by position, so this order has to follow the declaration of
  // ConsoleCommandSpec.
  return {command, short_command, true, required, optional, conditional, url, is_get_method, description, is_public};
}

}  // namespace

// "--version" and every command after it carry is_get_method true, the ones before it false.
constexpr std::array<ConsoleCommandSpec, 25> CONSOLE_COMMANDS{{
    plain("--start", "-s", rp::runApp, false, "run the Dorvex application's service", false),
    with_params("--register", "-r", REGISTER_REQUIRED, REGISTER_OPTIONAL, NONE, rp::registerAgent, false,
                "register this server in DorvexCloud", true),
    with_params("--update-settings", "-us", NONE, UPDATE_SETTINGS_OPTIONAL, NONE, rp::updateAgent, false,
                "update the server name and/or DBMS paths", true),
    plain("--unregister", "-u", rp::setAgentActivity, false, "unregister this server from DorvexCloud", true),
    with_params("--add-connection", "-ac", ADD_CONNECTION_REQUIRED, ADD_CONNECTION_OPTIONAL, ADD_CONNECTION_CONDITIONAL,
                rp::saveDBMSConnection, false, "add new DBMS connection", true),
    with_params("--update-connection", "-uc", CONNECTION_ID_REQUIRED, UPDATE_CONNECTION_OPTIONAL, UPDATE_CONNECTION_SSH,
                rp::updateAgentConnection, false, "update a DBMS connection", true),
    with_params("--show-connection", "-sc", NONE, SHOW_CONNECTION_OPTIONAL, NONE, rp::getAgentConnection, false,
                "show DBMS connection settings", true),
    with_params("--test-connection", "-tc", CONNECTION_ID_REQUIRED, NONE, NONE, rp::testAgentConnection, false,
                "test a DBMS connection", true),
    with_params("--remove-connection", "-rc", CONNECTION_ID_REQUIRED, NONE, NONE, rp::removeAgentConnection, false,
                "delete a DBMS connection", true),
    with_params("--jobs", "-j", NONE, JOBS_OPTIONAL, NONE, rp::listJobs, false, "list all jobs", true),
    with_params("--run-job", "-rj", NONE, RUN_JOB_OPTIONAL, NONE, rp::runJob, false, "run a job", true),
    with_params("--help", "-h", NONE, HELP_OPTIONAL, NONE, rp::showConsoleCommands, false,
                "list all possible commands or usage of a specific command", true),
    plain("--version", "-v", rp::getAppVersion, true, "get the application version", true),
    with_params("--set-logs", "-sl", NONE, SET_LOGS_OPTIONAL, NONE, rp::setAppLogs, true,
                "enable or disable the advanced logging", true),
    plain("--upload-logs", "-ul", rp::uploadLogs, true, "send the logs to the support team", true),
    plain("--info", "-i", rp::getInfo, true, "get the information about Dorvex app", true),
    plain("--update", "-up", rp::updateApp, true, "update the app", false),
    plain("--restart-service", "-rs", rp::restartService, true, "restart the service", false),
    plain("--upload_db", "-ud", rp::uploadDb, true, "upload the local db", false),
    plain("--stop", "-ss", rp::stopService, true, "stop the service", false),
    with_params("--configure-mysql", "-cm", CONFIGURE_MYSQL_REQUIRED, NONE, NONE, rp::configureMysql, true,
                "configure MySQL options to set up bin logs", true),
    plain("--check-ready-to-start", "-crs", rp::checkReadyToStart, true,
          "Checking that the application is connected to DorvexCloud and at least one connection is configured", false),
    plain("--run-job-collector", "-rjc", rp::runJobCollector, true, "Run job process collector", false),
    with_params("--run-subservice", "-rss", RUN_SUBSERVICE_REQUIRED, NONE, NONE, rp::runSubservice, true,
                "Run internal app subservice", false),
    plain("--menu", "-m", rp::interactiveMenu, true, "Open interactive menu", true),
}};

}  // namespace dorvex
