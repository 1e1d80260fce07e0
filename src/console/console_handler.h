// One handler operation per console command; the request path of a parsed command selects it
// (ConsoleDispatcher). Each handler prints its results and reports failures by raising an error,
// which the dispatcher wraps and prints in red. Handlers make their own local database access and
// service client for each call.
//
// Exit statuses: "--register" fails with 101 (already active in the account), 102 (re-activation
// refused) or 1; "--check-ready-to-start" fails with 1; every other failure is a plain error
// (exit status 0, the message is the report).
//
// The five connection commands forward to the connection manager (connections/connection.h).
//
// Handlers whose subsystem is not part of this version of the agent (running a job, uploads,
// updates, MySQL set-up, the menu, "-ss") fail with a ConsoleCommandError of exit code 1 saying
// so, so a script never mistakes them for success. So do "--run-job-collector" and
// "--run-subservice" when the program's entry point did not hand in the daemon's operations.
#pragma once

#include <iosfwd>
#include <string_view>

#include "console/agent_version.h"
#include "console/console_params.h"
#include "console/console_parser.h"
#include "console/console_subservices.h"

namespace dorvex {

class ConsoleHandler {
 public:
  // parser serves the help; out receives everything the handlers print; subservices may be null.
  ConsoleHandler(ConsoleParser& parser, std::ostream& out, AgentVersionLookup& versions,
                 ConsoleSubservices* subservices = nullptr);

  void register_agent(const ConsoleParams& params);
  void update_agent(const ConsoleParams& params);
  void deactivate_agent(const ConsoleParams& params);
  void add_dbms_connection(const ConsoleParams& params);
  void update_dbms_connection(const ConsoleParams& params);
  void get_agent_connection(const ConsoleParams& params);
  void check_agent_connection(const ConsoleParams& params);
  void remove_agent_connection(const ConsoleParams& params);
  void list_jobs(const ConsoleParams& params);
  void run_job(const ConsoleParams& params);
  void show_console_commands(const ConsoleParams& params);
  void get_app_version(const ConsoleParams& params);
  void set_logging(const ConsoleParams& params);
  void upload_logs(const ConsoleParams& params);
  void get_info(const ConsoleParams& params);
  void update_package(const ConsoleParams& params);
  void restart_service(const ConsoleParams& params);
  void upload_local_db(const ConsoleParams& params);
  void stop_service(const ConsoleParams& params);
  void configure_mysql(const ConsoleParams& params);
  void checK_ready_to_start(const ConsoleParams& params);
  void run_job_collector(const ConsoleParams& params);
  void run_subservice(const ConsoleParams& params);
  void run_interactive_menu(const ConsoleParams& params);

 private:
  [[noreturn]] void not_available(std::string_view command);

  ConsoleParser& parser_;
  std::ostream& out_;
  AgentVersionLookup& versions_;
  ConsoleSubservices* subservices_;
};

}  // namespace dorvex
