// How an adapter reaches its server: every client tool call is built from the connection settings
// as a native DbRequest (passwords in the clear, never in argv; an SSH tunnel opened for that one
// command when the settings have UseSsh, the tool then pointed at 127.0.0.1 and the tunnel's port),
// turned into a command by the kind's native builder, and run by run_db_request, which masks the
// password in logs and errors and closes the tunnel when the command ends, whatever the outcome.
#pragma once

#include <string>
#include <vector>

#include "dbms/dbms_settings.h"
#include "native/db_request.h"
#include "platform/subprocess.h"

namespace dorvex {

enum class DbClientKind { MySql, PostgreSql };

class DbClient {
 public:
  DbClient(DbmsConnectionSettings settings, DbClientKind kind, std::string default_port, ProcessRunner& runner);

  // Runs tool with args against the server; standard output, or CommandFailed with the tool's
  // error text (Error when the tunnel cannot be opened).
  std::string run(const std::string& tool, const std::vector<std::string>& args,
                  CommandInput input = CommandInput::null(), CommandOutput output = CommandOutput::capture());
  // As run, without judging the exit status (the error text has the password masked).
  CommandResult run_unchecked(const std::string& tool, const std::vector<std::string>& args,
                              CommandInput input = CommandInput::null(),
                              CommandOutput output = CommandOutput::capture());
  // A tool call that does not reach the server ("--help", "-V", decoding a local file): standard
  // output (or where output sends it) or CommandFailed.
  std::string run_local(const std::vector<std::string>& argv, CommandOutput output = CommandOutput::capture());

  // The request for tool and args; opens the tunnel when the settings ask for one.
  DbRequest request(const std::string& tool, const std::vector<std::string>& args) const;
  Command command(const DbRequest& request) const;

  const std::string& user() const { return settings_.user; }

 private:
  DbmsConnectionSettings settings_;
  DbClientKind kind_;
  std::string default_port_;
  ProcessRunner& runner_;
};

}  // namespace dorvex
