#include "dbms/mysql_binlog_config.h"

#include <algorithm>

#include "util/strings.h"

namespace dorvex {

namespace {

std::string option_name(std::string name) {
  name = to_lower_ascii(trim_white_space(name));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// A line's option as name and value; the value of a bare option ("log-bin") is empty.
std::pair<std::string, std::string> option_of(const std::string& line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return {option_name(line), ""};
  std::string value = trim_white_space(line.substr(equals + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return {option_name(line.substr(0, equals)), value};
}

}  // namespace

const std::vector<MySqlConfigParameter>& MYSQL_BIN_LOG_PARAMS() {
  static const std::vector<MySqlConfigParameter> params{
      {"server-id", "1"}, {"binlog-format", "ROW"}, {"log-bin", "/var/log/mysql/mysql-bin.log"}};
  return params;
}

const std::vector<MySqlConfigParameter>& MYSQL_BIN_LOG_PARAMS_ON_GALERA() {
  // A Galera node also writes the changes it receives from the others into its binary log.
  static const std::vector<MySqlConfigParameter> params = [] {
    std::vector<MySqlConfigParameter> all = MYSQL_BIN_LOG_PARAMS();
    all.emplace_back("log_slave_updates", "1");
    return all;
  }();
  return params;
}

std::string apply_bin_log_params(const std::string& text, const std::vector<MySqlConfigParameter>& params) {
  std::vector<std::string> lines = split_lines(text);
  std::vector<bool> is_set(params.size(), false);
  bool in_mysqld = false;
  for (std::string& line : lines) {
    const std::string trimmed = trim_white_space(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      in_mysqld = to_lower_ascii(trimmed) == "[mysqld]";
      continue;
    }
    if (!in_mysqld || trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;
    const auto [name, value] = option_of(trimmed);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (name != option_name(params[i].first)) continue;
      if (value == params[i].second) {
        is_set[i] = true;
      } else {
        line = "#" + line;
      }
      break;
    }
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  if (std::all_of(is_set.begin(), is_set.end(), [](bool set) { return set; })) return out;
  out += "[mysqld]\n";
  for (std::size_t i = 0; i < params.size(); ++i)
    if (!is_set[i]) out += params[i].first + " = " + params[i].second + "\n";
  return out;
}

}  // namespace dorvex
