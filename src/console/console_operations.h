// What a console command runs once it is parsed: one operation per command, selected by the
// request path (ConsoleDispatcher), and what a console run talks to.
//
// ConsoleHandler (console_handler.h) is the program's implementation. The dispatcher knows only
// this interface and a factory for it, so the parsing and dispatch of command lines build and
// link without the subsystems the handlers reach (the fuzz target of the parser relies on this).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>

#include "console/agent_version.h"
#include "console/console_params.h"
#include "console/console_subservices.h"
#include "console/password_prompt.h"
#include "console/stored_connection_lookup.h"

namespace dorvex {

class ConsoleParser;

// What a console run talks to; all must outlive the dispatcher.
struct ConsoleEnvironment {
  std::ostream& out;
  PasswordPrompt& prompt;
  StoredConnectionLookup& connections;
  AgentVersionLookup& versions;
  // The daemon's maintenance operations; null when the program did not hand them in.
  ConsoleSubservices* subservices = nullptr;
};

// Each operation prints its results and reports a failure by raising an error.
class ConsoleOperations {
 public:
  virtual ~ConsoleOperations() = default;

  virtual void register_agent(const ConsoleParams& params) = 0;
  virtual void update_agent(const ConsoleParams& params) = 0;
  virtual void deactivate_agent(const ConsoleParams& params) = 0;
  virtual void add_dbms_connection(const ConsoleParams& params) = 0;
  virtual void update_dbms_connection(const ConsoleParams& params) = 0;
  virtual void get_agent_connection(const ConsoleParams& params) = 0;
  virtual void check_agent_connection(const ConsoleParams& params) = 0;
  virtual void remove_agent_connection(const ConsoleParams& params) = 0;
  virtual void list_jobs(const ConsoleParams& params) = 0;
  virtual void run_job(const ConsoleParams& params) = 0;
  virtual void show_console_commands(const ConsoleParams& params) = 0;
  virtual void get_app_version(const ConsoleParams& params) = 0;
  virtual void set_logging(const ConsoleParams& params) = 0;
  virtual void upload_logs(const ConsoleParams& params) = 0;
  virtual void get_info(const ConsoleParams& params) = 0;
  virtual void update_package(const ConsoleParams& params) = 0;
  virtual void restart_service(const ConsoleParams& params) = 0;
  virtual void upload_local_db(const ConsoleParams& params) = 0;
  virtual void stop_service(const ConsoleParams& params) = 0;
  virtual void configure_mysql(const ConsoleParams& params) = 0;
  virtual void checK_ready_to_start(const ConsoleParams& params) = 0;
  virtual void run_job_collector(const ConsoleParams& params) = 0;
  virtual void run_subservice(const ConsoleParams& params) = 0;
  virtual void run_interactive_menu(const ConsoleParams& params) = 0;
};

// Makes the operations of one console run; parser serves the help. Called at most once per
// dispatcher, when the first command is handled.
using ConsoleOperationsFactory =
    std::function<std::unique_ptr<ConsoleOperations>(ConsoleParser& parser, const ConsoleEnvironment& environment)>;

}  // namespace dorvex
