/*
 * Builds the argument lists and environments for the MySQL and PostgreSQL client programs and runs
 * them. The make functions put the connection options before request.args and the password into
 * the environment, not the arguments. The run functions reset the request's tunnel when they end,
 * so a request that uses a tunnel serves one run.
 */
#include "native/db_commands.h"

#include <algorithm>

#include "native/native_command.h"
#include "platform/process_environment.h"
#include "util/url.h"

namespace dorvex {

namespace {

// The child environment without inherited database passwords, plus name=value when value is set.
Environment client_environment(std::string_view name, const std::string& value) {
  Environment env = get_env_for_invoke_system_command();
  std::erase_if(env, [](const std::string& entry) {
    // The "=" is part of the prefix, so only these exact variables go. They are removed even when
    // no new value follows, so the client never uses a password meant for another connection.
    return entry.rfind("MYSQL_PWD=", 0) == 0 || entry.rfind("PGPASSWORD=", 0) == 0;
  });
  if (!value.empty()) env.push_back(std::string(name) + "=" + value);
  return env;
}

// Closes the tunnel when the command has ended, whatever the outcome.
class TunnelCloser {
 public:
  // Holds a reference, so the request must outlive this object.
  explicit TunnelCloser(DbRequest& request) : request_(request) {}
  ~TunnelCloser() { request_.tunnel.reset(); }
  TunnelCloser(const TunnelCloser&) = delete;
  TunnelCloser& operator=(const TunnelCloser&) = delete;

 private:
  DbRequest& request_;
};

}  // namespace

Command make_tcp_request_to_mysql(const DbRequest& request) {
  Command command;
  command.argv = {request.tool, "-h", request.host, "-u", request.user, "-P", request.port};
  command.argv.insert(command.argv.end(), request.args.begin(), request.args.end());
  command.environment = client_environment("MYSQL_PWD", request.password);
  return command;
}

Command make_tcp_request_to_postgresql(const DbRequest& request) {
  Command command;
  if (request.user == "postgres" && request.password.empty()) {
    // The postgres user without a password is usually accepted only from the system account of
    // that name, so runuser switches to it. Without "-h" the client uses the local socket.
    command.argv = {"runuser", "-u", "postgres", "--", request.tool, "-U", request.user, "-p", request.port};
    // Through a tunnel even a local host must be named, or the client would reach this machine's
    // own server over the socket.
    if (request.use_ssh || !is_local_host(request.host)) {
      command.argv.push_back("-h");
      command.argv.push_back(request.host);
    }
  } else {
    command.argv = {request.tool, "-h", request.host, "-U", request.user, "-p", request.port};
  }
  command.argv.insert(command.argv.end(), request.args.begin(), request.args.end());
  command.environment = client_environment("PGPASSWORD", request.password);
  return command;
}

std::string postgres_conninfo_for_database(std::string_view name) {
  std::string out = "dbname='";
  for (char c : name) {
    // The name o'b\c becomes dbname='o\'b\\c', so a quote in it cannot end the value and add other
    // connection settings.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

std::vector<std::string> postgres_database_args(std::string_view name) {
  // A bare name containing "=" would be parsed as connection settings; the quoted form keeps it a
  // name.
  return {"--dbname=" + postgres_conninfo_for_database(name)};
}

std::vector<std::string> mysqldump_database_args(std::string_view name, std::string_view result_file,
                                                 const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  if (!result_file.empty()) args.push_back("--result-file=" + std::string(result_file));
  // This must follow the options, and "--" lets a database name begin with "-".
  args.push_back("--databases");
  args.push_back("--");
  args.push_back(std::string(name));
  return args;
}

std::string run_db_request(DbRequest& request, const Command& command, ProcessRunner& runner) {
  // Declared before the run, so it is destroyed after the command ends, also when that throws.
  TunnelCloser closer(request);
  return NativeCommand(runner).run_linux_script_with_password(command, {request.password});
}

// Returns the result as it is, leaving the caller to judge the exit code.
CommandResult run_db_request_unchecked(DbRequest& request, const Command& command, ProcessRunner& runner) {
  TunnelCloser closer(request);
  return NativeCommand(runner).run(command, {request.password});
}

}  // namespace dorvex
