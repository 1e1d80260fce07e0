// The pure rules of an incremental MySQL restore: which copied binary log the replay starts from
// (the position a full dump notes in its header), which files of a backup folder are decoded, and
// the database filter and rename arguments given to mysqlbinlog.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dorvex {

// The binary log named by the commented position a full dump made with --master-data=2 or
// --source-data=2 writes near its top ("-- CHANGE MASTER TO MASTER_LOG_FILE='name', ..."): the
// first such line among the first 257, before the first line beginning with "USE". Nothing when
// there is none or the file cannot be read.
std::optional<std::string> first_binlog_of_full_dump(const std::string& dump_path);

// The regular files of folder (links and folders left out), in name order, whose names are not
// smaller than first (when given), leaving out names that begin with skip_prefix. Throws Error
// when the folder cannot be read.
std::vector<std::string> binlogs_to_decode(const std::string& folder, const std::optional<std::string>& first,
                                           const std::string& skip_prefix);

// mysqlbinlog's database arguments: the old name's filter when the name stays; for a new name the
// filter (by the old name on MariaDB, by the new name on MySQL, whose filter applies after the
// rewrite) and the two rewrites, events of a database already named new_name moved out of the way
// first. Throws Error (MYSQL_BINLOG_NAME_NOT_REWRITABLE) for a name the rewrite syntax cannot
// carry (one holding "->" or a blank).
std::vector<std::string> binlog_database_filter(const std::string& old_name, const std::string& new_name,
                                                bool is_maria_db);

}  // namespace dorvex
