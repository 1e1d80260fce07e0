// Paths of the database command-line utilities: the fifteen utility keys with their defaults,
// the alternative locations tried first, and the completion of a stored or typed utility map.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dorvex {

// AGENT_UTILS_PATH: utility key -> default path, in the order the console lists them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 15> AGENT_UTILS_PATH{{
    {"mysqldump-path", "/usr/bin/mysqldump"},
    {"mysql-path", "/usr/bin/mysql"},
    {"mysql-binlog-base-path", ""},
    {"mysql-binlog-index-path", ""},
    {"pgdump-path", "/usr/bin/pg_dump"},
    {"psql-path", "/usr/bin/psql"},
    {"sqlcmd-path", "/opt/mssql-tools/bin/sqlcmd"},
    {"mssql-data", "/var/opt/mssql/data/"},
    {"xtrabackup-path", "/usr/bin/xtrabackup"},
    {"mysql-lib", "/var/lib/mysql/"},
    {"mongo-path", "/usr/bin/mongo"},
    {"mongodump-path", "/usr/bin/mongodump"},
    {"mongorestore-path", "/usr/bin/mongorestore"},
    {"pg_restore-path", "/usr/bin/pg_restore"},
    {"sqlpackage-path", "/opt/mssql-tools/sqlpackage/sqlpackage"},
}};

// ALTERNATIVE_AGENT_UTILS_PATH: tried first when the file exists.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 1> ALTERNATIVE_AGENT_UTILS_PATH{{
    {"sqlcmd-path", "/opt/mssql-tools18/bin/sqlcmd"},
}};

using UtilsPath = std::map<std::string, std::string>;

// The alternative location of key when it has one and that file exists, else the default.
// `root` prefixes the alternative path for the existence test (tests use a fixture tree).
std::string get_path_to_utils(std::string_view key, std::string_view root = "");

// Adds every missing utility key with get_path_to_utils; present keys keep their values.
UtilsPath renew_utils_path(UtilsPath paths, std::string_view root = "");

// A complete utility map from console parameters: a parameter's value when present and
// non-empty, else get_path_to_utils.
UtilsPath cross_params_and_default_util_path(const std::map<std::string, std::optional<std::string>>& params,
                                              std::string_view root = "");

// The utility map as stored in the agent record (a JSON object text), and back. Text that is
// not a JSON object reads as an empty map; non-text values are skipped.
std::string utils_path_to_json(const UtilsPath& paths);
UtilsPath utils_path_from_json(std::string_view text);

}  // namespace dorvex
