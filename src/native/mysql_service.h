// The MySQL service of this machine, as the agent stops, starts and restarts it (run as root):
// "systemctl <action> mysql". An installation whose MySQL runs under another service manager, and
// the tests, name a program in the application directory's deployment.json
// ("mysql_service_command"), which is run as "<program> <action>" instead. The configuration file
// the binary log set-up edits is "/etc/mysql/my.cnf" unless deployment.json names another
// ("mysql_config_file").
#pragma once

#include <string>

#include "platform/subprocess.h"

namespace dorvex {

// Each runs the command to its end and returns its exit status (-1 when it could not be started).
int restart_mysql_service(ProcessRunner& runner = default_process_runner());
int stop_mysql_service(ProcessRunner& runner = default_process_runner());
int start_mysql_service(ProcessRunner& runner = default_process_runner());

// The MySQL configuration file the binary log set-up edits.
std::string mysql_config_file();

}  // namespace dorvex
