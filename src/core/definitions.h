// The agent's fixed words, codes, paths and limits. Plain data: every subsystem reads its
// constants from here by these names. Catalogs that belong to one subsystem live with it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace dorvex {

// Application directory and file names. The directory itself is relocatable (see
// core/deployment.h); these are the names inside it and the fixed system paths.
namespace config {
inline constexpr std::string_view PATH_TO_APP = "/opt/dorvex/";  // default; see app_dir()
inline constexpr std::string_view DB_NAME = "dorvex.db";
inline constexpr std::string_view DYNAMIC_SETTINGS_FILE_NAME = "dynamic_settings.json";
inline constexpr std::string_view PATH_TO_LOGS = "logs/";
inline constexpr std::string_view PATH_TO_COMPRESSED_LOGS = "compressed_logs/";
inline constexpr std::string_view DEFAULT_ROOT_WORK_DIR = "/tmp/dorvex/";
inline constexpr std::string_view DEFAULT_DOWNLOAD_DIR = "Downloads";
inline constexpr std::string_view PACKAGE_FILE_NAME = "dorvex.pkg";  // PATH_TO_PACKAGE inside the app dir
inline constexpr std::string_view PATH_TO_INSTALL_ID = "/dev/dorvex.havrel.txt";
inline constexpr std::string_view SYSTEM_SERVICE_NAME = "dorvex.service";  // the systemd unit
inline constexpr std::string_view CUSTOM_CONSOLE_COMMANDS_FILE_NAME = "console_commands.json";
inline constexpr std::string_view WEB_API_PATH = "web_api_protocol.txt";
inline constexpr std::string_view LOCALE = "en";
inline constexpr std::string_view APP_NAME = "dorvex";
inline constexpr std::string_view APP_VERSION = "1.11.4";
inline constexpr std::string_view MSSQL_BACKUP_DESC = "DorvexForLinux Backup";
}  // namespace config

// Title-case application name: prefix of service process titles and of console messages.
inline constexpr std::string_view APP_NAME = "Dorvex";

inline constexpr std::string_view SUDO_DORVEX = "sudo dorvex";
inline constexpr std::string_view DOCKER_EXEC = "docker exec {0} dorvex";

// Backup types: word, numeric code, file-name suffix, SQL Server letter.
inline constexpr std::string_view FULL_BACKUP_CONST = "FULL";
inline constexpr std::string_view DIFF_BACKUP_CONST = "DIFF";
inline constexpr std::string_view LOG_BACKUP_CONST = "LOG";
inline constexpr std::string_view FOLDER_BACKUP_CONST = "FOLDER";
inline constexpr std::string_view INC_BACKUP_CONST = "INC";
inline constexpr std::string_view DIFF_BACKUP_SUFFIX = "diff";
inline constexpr std::string_view TRANS_LOG_BACKUP_SUFFIX = "log";
inline constexpr std::string_view INC_BACKUP_SUFFIX = "inc";
inline constexpr std::string_view FULL_COPY_BACKUP = "FullCopy";
inline constexpr std::string_view LOG_TRANS_COPY = "LogTranCopy";

// BACKUP_TYPES: key -> numeric code, in catalog order.
inline constexpr std::array<std::pair<std::string_view, int>, 7> BACKUP_TYPES{{
    {"UNKNOWN", 0},
    {"FULL", 1},
    {"DIFF", 2},
    {"LOG", 3},
    {"FOLDER", 4},
    {"INC", 5},
    {"FULL_COPY_ONLY_BACKUP", 6},
}};
int backup_type_code(std::string_view word);  // code of a BACKUP_TYPES key; throws on unknown

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> MSSQL_BACKUP_TYPES{{
    {"FULL", "D"}, {"DIFF", "I"}, {"LOG", "L"}, {"INC", "i"}}};

// Service word -> backup word.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> TRIGGER_BACKUP_TYPES{{
    {"Full", "FULL"},
    {"Diff", "DIFF"},
    {"LogTran", "LOG"},
    {"FullCopy", "FullCopy"},
    {"LogTranCopy", "LogTranCopy"},
    {"Incremental", "INC"},
}};

namespace backup_job_mode {
inline constexpr int MANUAL = 1;
inline constexpr int SCHEDULE = 2;
inline constexpr int CLI = 3;
}  // namespace backup_job_mode

namespace job_types {
inline constexpr std::string_view MAINTENANCE = "Maintenance";
inline constexpr std::string_view BACKUP = "Backup";
}  // namespace job_types

namespace process_types {
inline constexpr int BACKUP = 0;
inline constexpr int RESTORE_BACKUP = 1;
inline constexpr int DOWNLOAD_BACKUP = 2;
inline constexpr int DOWNLOAD_FOLDER = 3;
}  // namespace process_types

inline constexpr std::string_view OPERATION_SHORT_CODE_JOB = "b";
inline constexpr std::string_view OPERATION_SHORT_CODE_RESTORE = "r";

namespace run_script_types {
inline constexpr std::string_view BEFORE_BACKUP = "BEFORE_BACKUP";
inline constexpr std::string_view AFTER_BACKUP = "AFTER_BACKUP";
inline constexpr std::string_view MAINTENANCE = "MAINTENANCE";
}  // namespace run_script_types

inline constexpr int CMD_SCRIPT_TYPE = 0;
inline constexpr int SQL_SCRIPT_TYPE = 1;

namespace broken_backup_behavior {
inline constexpr std::string_view ERROR = "Error";
inline constexpr std::string_view WARNING = "Warning";
inline constexpr std::string_view FULL = "MakeFull";
}  // namespace broken_backup_behavior

namespace update_app_sources {
inline constexpr int AUTO = 0;
inline constexpr int MANUALLY = 1;
}  // namespace update_app_sources

// Severity of a job-log record.
namespace severity_params {
inline constexpr int Debug = 1;
inline constexpr int Info = 2;
inline constexpr int Warning = 3;
inline constexpr int Error = 4;
}  // namespace severity_params

namespace event_types {
inline constexpr int UNKNOWN = 0;
inline constexpr int ERROR = 1;
inline constexpr int WARNING = 2;
inline constexpr int INFO = 3;
inline constexpr int SUCCESS_AUDIT = 4;
inline constexpr int FAILED_AUDIT = 5;
}  // namespace event_types

namespace events_id {
inline constexpr int ERROR = 1;
inline constexpr int FORCE_UPDATE = 2006;
}  // namespace events_id

// Conditions a DBMS adapter may attach to its backup-type decision.
namespace backup_log_raise {
inline constexpr std::string_view FULL_AND_FIRST_BACKUP = "FULL_AND_FIRST_BACKUP";
inline constexpr std::string_view PREVIOUS_BACKUP_HAS_FAILED = "PREVIOUS_BACKUP_HAS_FAILED";
inline constexpr std::string_view MSSQL_BACKUP_CHAIN_BROKEN_RAISE_ERROR = "MSSQL_BACKUP_CHAIN_BROKEN_RAISE_ERROR";
inline constexpr std::string_view MSSQL_BACKUP_CHAIN_BROKEN_RAISE_WARNINIG = "MSSQL_BACKUP_CHAIN_BROKEN_RAISE_WARNINIG";
inline constexpr std::string_view MSSQL_BACKUP_CHAIN_BROKEN_MAKE_FULL = "MSSQL_BACKUP_CHAIN_BROKEN_MAKE_FULL";
inline constexpr std::string_view MSSQL_DOUBLE_LOG_SAME_MINUTE = "MSSQL_DOUBLE_LOG_SAME_MINUTE";
inline constexpr std::string_view MYSQL_DATA_SCHEMA_HAS_CHANGED = "MYSQL_DATA_SCHEMA_HAS_CHANGED";
inline constexpr std::string_view BACKUP_TYPE_CHANGED = "BACKUP_TYPE_CHANGED";
inline constexpr std::string_view PREVIOUS_BACKUP_DOES_NOT_EXISTS = "PREVIOUS_BACKUP_DOES_NOT_EXISTS";
}  // namespace backup_log_raise

// Database kind words.
inline constexpr std::string_view MYSQL_CONST = "mysql";
inline constexpr std::string_view MARIADB_CONST = "mariadb";
inline constexpr std::string_view POSTGRESQL_CONST = "postgresql";
inline constexpr std::string_view POSTGRES_CONST = "postgres";
inline constexpr std::string_view MSSQL_CONST = "mssql";
inline constexpr std::string_view MONGO_CONST = "mongo";
inline constexpr std::string_view MONGODB_CONST = "mongodb";
inline constexpr std::string_view AZURESQL_CONST = "azure";
inline constexpr std::string_view XTRABACKUP_CONST = "xtrabackup";
inline constexpr std::string_view MYSQLDUMP_CONST = "mysqldump";
inline constexpr std::array<std::string_view, 8> AVAILABLE_SERVER_TYPES{
    "mysql", "postgresql", "mssql", "mariadb", "postgres", "mongo", "mongodb", "azure"};
inline constexpr std::string_view TCP_IP_CONNECTION = "tcp/ip";

// Archives.
inline constexpr std::string_view E7Zip_EXT = ".7z";
inline constexpr std::string_view ZIP_EXT = ".zip";
inline constexpr std::array<std::string_view, 2> ARCHIVES_EXT{".7z", ".zip"};

// Units, time-outs and limits (seconds unless named otherwise).
inline constexpr int MINUTE_IN_SEC = 60;
inline constexpr int HOUR_IN_MINUTES = 60;
inline constexpr int SEC_IN_MILLISECOND = 1000;
inline constexpr std::int64_t K_BIT = 1024;
inline constexpr std::int64_t M_BIT = 1024 * 1024;
inline constexpr std::int64_t G_BIT = 1024 * 1024 * 1024;
inline constexpr int TIMEOUT = 60;
inline constexpr int PIN_INTERVAL = 45;
inline constexpr std::size_t CHUNK_SIZE = 6400;
inline constexpr int SCRIPTS_TIMEOUT_DEFAULT = 15 * 60;
inline constexpr int MSSQL_LOGIN_TIMEOUT = 30;
inline constexpr std::int64_t MAX_BACKUP_SIZE = 25 * G_BIT;
inline constexpr std::pair<int, int> PORTS_SCOPE{1, 65536};
inline constexpr bool is_valid_port(long long port) { return port >= PORTS_SCOPE.first && port < PORTS_SCOPE.second; }

// Text date patterns, tried in this order (strptime-like, %f = up to six fraction digits).
inline constexpr std::array<std::string_view, 6> DATE_TIME_FORMATS{
    "%m/%d/%Y %H:%M:%S.%f", "%m/%d/%Y %H:%M:%S", "%m/%d/%Y %H:%M",
    "%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%d %H:%M:%S", "%Y%m%d"};

// Knowledge-base codes: key, code put in front of an error text, article path.
struct KnowledgeBaseLink {
  std::string_view key;
  std::string_view code;
  std::string_view path;
};
inline constexpr std::array<KnowledgeBaseLink, 5> KNOWLEDGE_BASE_LINKS{{
    {"MYSQL_NOT_FOUND", "#[DBMS-MYSQL:100001]", "/blog/mysql-dbms-bin-sh-1-usr-bin-mysql-not-found/"},
    {"SQLCMD_NOT_FOUND", "#[DBMS-MSSQL:100000]", "/blog/ms-sql-server-dbms-bin-sh-1-opt-mssql-tools-bin-sqlcmd/"},
    {"PSQL_NOT_FOUND", "#[DBMS-MYSQL:100002]", "/blog/postgresql-dbms-bin-sh-1-usr-bin-psql-not-found/"},
    {"FAILED_MYSQL_INC_SETUP", "#[DBMS-MYSQL:100003]", "/blog/how-to-enable-binary-log-in-linux/"},
    {"INC_BACKUP_NOT_SUPPORTED_FOR_REMOTE_MYSQL", "#[DBMS-MYSQL:100004]",
     "/blog/about-mysql-server-incremental-backups-in-dorvex/"},
}};
inline constexpr std::string_view KNOWLEDGE_BASE_SITE = "https://dorvexcloud.com";

// Linux distribution families, by os-release id.
inline constexpr std::array<std::string_view, 4> LINUX_DISTROS_DEB{"debian", "ubuntu", "raspbian", "linuxmint"};
inline constexpr std::array<std::string_view, 8> LINUX_DISTROS_RPM{"rhel", "centos", "sles", "suse",
                                                                   "fedora", "ol", "amzn", "almalinux"};

enum class ConsoleColor { RED, GREEN, WHITE, GREY, NONE };

}  // namespace dorvex
