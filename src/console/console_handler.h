// The program's console operations (ConsoleOperations), one per command; the request path of a
// parsed command selects it (ConsoleDispatcher). Each handler prints its results and reports failures by raising an error,
// which the dispatcher wraps and prints in red. Handlers make their own local database access and
// service client for each call.
//
// Exit statuses: "--register" fails with 101 (already active in the account), 102 (re-activation
// refused) or 1; "--check-ready-to-start" fails with 1; every other failure is a plain error
// (exit status 0, the message is the report).
//
// The five connection commands forward to the connection manager (connections/connection.h).
//
// Handlers whose subsystem is not part of this version of the agent (the log and database
// uploads, updates, MySQL set-up, the menu and the interactive add-connection menu) fail with a
// ConsoleCommandError of exit code 1 saying so, so a script never mistakes them for success. So do "--run-job-collector" and
// "--run-subservice" when the program's entry point did not hand in the daemon's operations.
#pragma once

#include <iosfwd>
#include <memory>
#include <string_view>

#include "console/agent_version.h"
#include "console/console_operations.h"
#include "console/console_params.h"
#include "console/console_parser.h"
#include "console/console_subservices.h"

namespace dorvex {

class ConsoleHandler : public ConsoleOperations {
 public:
  // parser serves the help; out receives everything the handlers print; subservices may be null.
  ConsoleHandler(ConsoleParser& parser, std::ostream& out, AgentVersionLookup& versions,
                 ConsoleSubservices* subservices = nullptr);

  void register_agent(const ConsoleParams& params) override;
  void update_agent(const ConsoleParams& params) override;
  void deactivate_agent(const ConsoleParams& params) override;
  void add_dbms_connection(const ConsoleParams& params) override;
  void update_dbms_connection(const ConsoleParams& params) override;
  void get_agent_connection(const ConsoleParams& params) override;
  void check_agent_connection(const ConsoleParams& params) override;
  void remove_agent_connection(const ConsoleParams& params) override;
  void list_jobs(const ConsoleParams& params) override;
  void run_job(const ConsoleParams& params) override;
  void show_console_commands(const ConsoleParams& params) override;
  void get_app_version(const ConsoleParams& params) override;
  void set_logging(const ConsoleParams& params) override;
  void upload_logs(const ConsoleParams& params) override;
  void get_info(const ConsoleParams& params) override;
  void update_package(const ConsoleParams& params) override;
  void restart_service(const ConsoleParams& params) override;
  void upload_local_db(const ConsoleParams& params) override;
  void stop_service(const ConsoleParams& params) override;
  void configure_mysql(const ConsoleParams& params) override;
  void checK_ready_to_start(const ConsoleParams& params) override;
  void run_job_collector(const ConsoleParams& params) override;
  void run_subservice(const ConsoleParams& params) override;
  void run_interactive_menu(const ConsoleParams& params) override;

 private:
  [[noreturn]] void not_available(std::string_view command);

  ConsoleParser& parser_;
  std::ostream& out_;
  AgentVersionLookup& versions_;
  ConsoleSubservices* subservices_;
};

// The program's operations for a dispatcher (ConsoleOperationsFactory).
std::unique_ptr<ConsoleOperations> make_console_handler(ConsoleParser& parser, const ConsoleEnvironment& environment);

}  // namespace dorvex
