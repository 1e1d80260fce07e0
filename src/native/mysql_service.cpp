/*
 * Builds one argv for a service action, from the configured program or else systemctl, and passes
 * it to the caller's runner. The three public actions differ only in the word they hand to
 * run_service_action.
 */
#include "native/mysql_service.h"

#include "core/deployment.h"
#include "log/log.h"

namespace dorvex {

namespace {

int run_service_action(const std::string& action, ProcessRunner& runner) {
  Command command;
  if (std::optional<std::string> program = deployment_setting("mysql_service_command")) {
    command.argv = {*program, action};
  } else {
    command.argv = {"systemctl", action, "mysql"};
  }
  try {
    const CommandResult result = runner.run(command);
    // A non-zero exit is logged and handed back rather than thrown, so the caller has to look at
    // the returned status.
    if (!result.success()) log_data("MySQL service " + action + " failed: " + result.error);
    return result.exit_code;
  } catch (const std::exception& error) {
    log_error(error, "MySQL service " + action);
    return -1;
  }
}

}  // namespace

int restart_mysql_service(ProcessRunner& runner) { return run_service_action("restart", runner); }
int stop_mysql_service(ProcessRunner& runner) { return run_service_action("stop", runner); }
int start_mysql_service(ProcessRunner& runner) { return run_service_action("start", runner); }

std::string mysql_config_file() { return deployment_setting("mysql_config_file").value_or("/etc/mysql/my.cnf"); }

}  // namespace dorvex
