// Backup types: their words, numeric codes, file-name suffixes and the service's words for them,
// the conditions a DBMS adapter attaches to its backup-type decision, and what a broken backup
// chain makes of a run.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace dorvex {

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

namespace broken_backup_behavior {
inline constexpr std::string_view ERROR = "Error";
inline constexpr std::string_view WARNING = "Warning";
inline constexpr std::string_view FULL = "MakeFull";
}  // namespace broken_backup_behavior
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

}  // namespace dorvex
