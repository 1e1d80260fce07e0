#include "dbms/db_client.h"

#include "native/db_commands.h"
#include "native/native_command.h"
#include "native/server_script_params.h"
#include "util/strings.h"

namespace dorvex {

DbClient::DbClient(DbmsConnectionSettings settings, DbClientKind kind, std::string default_port, ProcessRunner& runner)
    : settings_(std::move(settings)), kind_(kind), default_port_(std::move(default_port)), runner_(runner) {}

DbRequest DbClient::request(const std::string& tool, const std::vector<std::string>& args) const {
  ServerScriptParams params;
  params.command = tool;
  params.request = args;
  params.db_host = trim_white_space(settings_.host);
  params.db_user = settings_.user;
  params.port = trim_white_space(settings_.port);
  if (params.port.empty() || params.port == "0") params.port = default_port_;
  params.use_ssh = settings_.use_ssh;
  if (params.use_ssh) {
    params.ssh_host = trim_white_space(settings_.ssh_host);
    params.ssh_user = settings_.ssh_user;
    params.ssh_port = static_cast<int>(settings_.ssh_port_number.value_or(0));
    if (params.ssh_port <= 0) params.ssh_port = 22;
    params.local_mapped_port = static_cast<int>(settings_.ssh_local_mapped_port_number.value_or(0));
  }
  // The settings may be a connection not stored yet, with plain passwords: plain_secret reads both.
  return make_db_request(params, plain_secret(settings_.password), params.use_ssh ? plain_secret(settings_.ssh_password) : "");
}

Command DbClient::command(const DbRequest& request) const {
  if (kind_ == DbClientKind::PostgreSql) return make_tcp_request_to_postgresql(request);
  Command built = make_tcp_request_to_mysql(request);
  // The MySQL client otherwise takes its character set from the locale, and a service usually runs
  // without one (latin1): names with non-ASCII letters would be listed mangled and then not found
  // by mysqldump, which talks utf8mb4. Placed first so that a user's own option still wins.
  built.argv.insert(built.argv.begin() + 1, "--default-character-set=utf8mb4");
  return built;
}

std::string DbClient::run(const std::string& tool, const std::vector<std::string>& args, CommandInput input,
                          CommandOutput output) {
  DbRequest db_request = request(tool, args);
  Command built = command(db_request);
  built.input = std::move(input);
  built.output = std::move(output);
  return run_db_request(db_request, built, runner_);
}

CommandResult DbClient::run_unchecked(const std::string& tool, const std::vector<std::string>& args,
                                      CommandInput input, CommandOutput output) {
  DbRequest db_request = request(tool, args);
  Command built = command(db_request);
  built.input = std::move(input);
  built.output = std::move(output);
  return run_db_request_unchecked(db_request, built, runner_);
}

std::string DbClient::run_local(const std::vector<std::string>& argv, CommandOutput output) {
  Command built;
  built.argv = argv;
  built.output = std::move(output);
  return NativeCommand(runner_).run_linux_script(built);
}

}  // namespace dorvex
