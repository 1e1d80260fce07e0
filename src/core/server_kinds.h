// Database kind words, connection kinds and archive extensions.
#pragma once

#include <array>
#include <string_view>

namespace dorvex {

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
// The eight entries are written out as literals, not taken from the constants above, so a changed
// word must be changed in both places. xtrabackup and mysqldump have constants but are not in this
// list. Raise the size together with the entries: a size left too large adds empty strings at the
// end.
inline constexpr std::array<std::string_view, 8> AVAILABLE_SERVER_TYPES{
    "mysql", "postgresql", "mssql", "mariadb", "postgres", "mongo", "mongodb", "azure"};
inline constexpr std::string_view TCP_IP_CONNECTION = "tcp/ip";

// Archives.
inline constexpr std::string_view E7Zip_EXT = ".7z";
inline constexpr std::string_view ZIP_EXT = ".zip";
// Both entries keep their leading dot, as std::filesystem::path::extension() returns it, so "7z"
// without the dot matches neither.
inline constexpr std::array<std::string_view, 2> ARCHIVES_EXT{".7z", ".zip"};

}  // namespace dorvex
