// Writing the MySQL configuration file for the binary log set-up. The file is root's and lives in a
// folder only root may write (/etc/mysql); Debian's my.cnf is a link into /etc/alternatives, so the
// edit goes to the file the link names, replaced whole (a new file beside it, then a rename), never
// truncated in place.
#pragma once

#include <string>

namespace dorvex {

// Makes path hold text. A missing file is created (mode 0644); an existing one keeps its mode.
// When keep_first_copy is given and no file of that name exists, the current content is copied
// there first. Throws Error (MYSQL_CONFIG_WRITE_FAILED) naming the file and the reason.
void write_mysql_config_file(const std::string& path, const std::string& text, const std::string& keep_first_copy);

// The file's text; "" for a missing file. Throws Error when it exists but cannot be read.
std::string read_mysql_config_file(const std::string& path);

}  // namespace dorvex
