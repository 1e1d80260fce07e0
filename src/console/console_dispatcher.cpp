/*
 * Maps a parsed request path to a member function of ConsoleOperations, runs it and turns whatever
 * is thrown into a printed message and an exit code. Control goes from the parser through the
 * handler table to the operation. On the way back, failures of the operation get a prefix and
 * parse failures do not. The parser and the operations are built on first use and kept for later
 * calls on the same dispatcher.
 */
#include "console/console_dispatcher.h"

#include <ostream>
#include <utility>

#include "console/console_commands.h"
#include "core/app_output.h"
#include "core/console_color.h"
#include "core/errors.h"
#include "log/log.h"
#include "util/console_output.h"

namespace dorvex {

namespace {

using HandlerMethod = void (ConsoleOperations::*)(const ConsoleParams&);

// The path is a view of a constant with static storage, so the table can keep it without a copy.
struct HandlerEntry {
  std::string_view path;
  HandlerMethod method;
};

namespace rp = request_path_consts;

// A new command needs a row here as well as in CONSOLE_COMMANDS. If it is forgotten, the program
// still compiles and the path fails only when the command is run. The order has no effect, since
// each path appears once.
const HandlerEntry HANDLERS[] = {
    {rp::registerAgent, &ConsoleOperations::register_agent},
    {rp::updateAgent, &ConsoleOperations::update_agent},
    {rp::setAgentActivity, &ConsoleOperations::deactivate_agent},
    {rp::saveDBMSConnection, &ConsoleOperations::add_dbms_connection},
    {rp::updateAgentConnection, &ConsoleOperations::update_dbms_connection},
    {rp::getAgentConnection, &ConsoleOperations::get_agent_connection},
    {rp::testAgentConnection, &ConsoleOperations::check_agent_connection},
    {rp::removeAgentConnection, &ConsoleOperations::remove_agent_connection},
    {rp::listJobs, &ConsoleOperations::list_jobs},
    {rp::runJob, &ConsoleOperations::run_job},
    {rp::showConsoleCommands, &ConsoleOperations::show_console_commands},
    {rp::getAppVersion, &ConsoleOperations::get_app_version},
    {rp::setAppLogs, &ConsoleOperations::set_logging},
    {rp::uploadLogs, &ConsoleOperations::upload_logs},
    {rp::getInfo, &ConsoleOperations::get_info},
    {rp::updateApp, &ConsoleOperations::update_package},
    {rp::restartService, &ConsoleOperations::restart_service},
    {rp::uploadDb, &ConsoleOperations::upload_local_db},
    {rp::stopService, &ConsoleOperations::stop_service},
    {rp::configureMysql, &ConsoleOperations::configure_mysql},
    {rp::checkReadyToStart, &ConsoleOperations::checK_ready_to_start},
    {rp::runJobCollector, &ConsoleOperations::run_job_collector},
    {rp::runSubservice, &ConsoleOperations::run_subservice},
    {rp::interactiveMenu, &ConsoleOperations::run_interactive_menu},
};

// The shell convention for a run ended by SIGINT: 128 + 2.
constexpr int INTERRUPTED_EXIT_CODE = 130;

}  // namespace

ConsoleDispatcher::ConsoleDispatcher(ConsoleEnvironment environment, ConsoleOperationsFactory make_operations)
    : env_(environment), make_operations_(std::move(make_operations)) {}

ConsoleDispatcher::~ConsoleDispatcher() = default;

ConsoleParser& ConsoleDispatcher::parser() {
  // Built once and then kept, because the operations are handed a reference to this same object.
  if (!parser_) parser_ = std::make_unique<ConsoleParser>(env_.out, env_.prompt, env_.connections);
  return *parser_;
}

ConsoleOperations& ConsoleDispatcher::handler() {
  // handler_ is declared after parser_, so it is destroyed first, while the parser it was given
  // still exists.
  if (!handler_) handler_ = make_operations_(parser(), env_);
  return *handler_;
}

std::optional<ConsoleCommandHandler> ConsoleDispatcher::get_command_handler(std::string_view path) {
  for (const auto& entry : HANDLERS) {
    if (entry.path == path) {
      // The operations are built when the returned function is called, not during the lookup. The
      // function captures this, so it must not outlive the dispatcher.
      return [this, method = entry.method](const ConsoleParams& params) { (handler().*method)(params); };
    }
  }
  return std::nullopt;
}

void ConsoleDispatcher::handle_command(std::string_view path, const std::optional<ConsoleParams>& params) {
  log_call(
      LogContract::Method, "ConsoleDispatcher.handle_command",
      [&] {
        auto run = get_command_handler(path);
        if (!run) {
          // The words are added only for a map with entries; a null or empty map leaves them out.
          const std::string with_params =
              params && !params->empty() ? "with params " + console_params_text(*params) : std::string();
          throw Error(app_output("FAILED_GET_COMMAND_HANDLER", path, with_params));
        }
        (*run)(params ? *params : ConsoleParams{});
      },
      path);
}

int ConsoleDispatcher::parse_console_command_with_params(std::span<const std::string> argv) {
  // The arguments are not logged: they may carry passwords.
  return log_call(LogContract::Func, "parse_console_command_with_params", [&]() -> int {
    try {
      // Must come before the getter, which hands out the result this call leaves in the parser.
      parser().prepare_command_and_params(argv);
      const std::optional<ParsedRequest>& request = parser().get_parsed_command_and_params();
      if (!request) throw Error(std::string(app_output("UNKNOWN_COMMAND")));
      // The inner block covers the operation alone, which keeps the handling prefix off parse
      // errors and the unknown-command text.
      try {
        handle_command(request->path, request->params);
      } catch (const PromptInterrupted&) {
        // Rethrown ahead of the wrappers, so the outer block still recognises an interrupt and
        // returns 130.
        throw;
      } catch (const ConsoleCommandError& error) {
        // Wrapped in the same type to carry the exit code along; as a plain Error the failure
        // would end with 0.
        throw ConsoleCommandError(app_output("FAILED_HANDLE_CONSOLE_COMMAND", error.what()), error.exit_code());
      } catch (const std::exception& error) {
        throw Error(app_output("FAILED_HANDLE_CONSOLE_COMMAND", error.what()));
      }
      return 0;
    } catch (const PromptInterrupted&) {
      print("", env_.out);
      return INTERRUPTED_EXIT_CODE;
    } catch (const ConsoleCommandError& error) {
      print_color_text(error.what(), ConsoleColor::RED, env_.out);
      return error.exit_code();
    } catch (const std::exception& error) {
      print_color_text(error.what(), ConsoleColor::RED, env_.out);
      return 0;
    }
  });
}

}  // namespace dorvex
