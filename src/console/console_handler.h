// One handler operation per console command; the request path of a parsed command selects it
// (ConsoleDispatcher). Each handler prints its results and reports failures by raising an error,
// which the dispatcher wraps and prints in red.
//
// Only "--help" and "--version" are served by this version of the agent. Every other handler
// fails with a ConsoleCommandError (exit code 1) saying the command is not available yet, so a
// script never mistakes it for success.
#pragma once

#include <iosfwd>
#include <string_view>

#include "console/agent_version.h"
#include "console/console_params.h"
#include "console/console_parser.h"

namespace dorvex {

class ConsoleHandler {
 public:
  // parser serves the help; out receives everything the handlers print.
  ConsoleHandler(ConsoleParser& parser, std::ostream& out, AgentVersionLookup& versions);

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
};

}  // namespace dorvex
