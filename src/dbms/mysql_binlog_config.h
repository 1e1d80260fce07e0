// The binary log settings the agent writes into the MySQL server's configuration file (my.cnf)
// when the user asks it to turn the binary log on: the parameter sets, and the edit that makes a
// set effective in the file's text. The edit is pure text work; reading, keeping the first copy
// and writing the file belong to the caller.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dorvex {

using MySqlConfigParameter = std::pair<std::string, std::string>;  // name, value

// server-id 1, binlog-format ROW, log-bin "/var/log/mysql/mysql-bin.log"; on a Galera node also
// log_slave_updates 1.
const std::vector<MySqlConfigParameter>& MYSQL_BIN_LOG_PARAMS();
const std::vector<MySqlConfigParameter>& MYSQL_BIN_LOG_PARAMS_ON_GALERA();

// The text with the parameters in effect. Every line stays, in order, except that an active line
// (not beginning with "#" or ";") of a [mysqld] section that sets one of the parameters to another
// value is commented out with a leading "#". A parameter is set when such a line sets it to its
// value. When any parameter is not set, a "[mysqld]" line and one "name = value" line for each of
// them are appended. Names compare with "-" and "_" alike (MySQL reads them so); an edit of a text
// already in effect changes nothing.
std::string apply_bin_log_params(const std::string& text, const std::vector<MySqlConfigParameter>& params);

}  // namespace dorvex
