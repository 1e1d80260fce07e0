#include "console/console_handler.h"

#include "core/app_output.h"
#include "core/definitions.h"
#include "core/errors.h"
#include "log/log.h"
#include "util/console_output.h"

namespace dorvex {

ConsoleHandler::ConsoleHandler(ConsoleParser& parser, std::ostream& out, AgentVersionLookup& versions)
    : parser_(parser), out_(out), versions_(versions) {}

void ConsoleHandler::not_available(std::string_view command) {
  throw ConsoleCommandError(app_output("NOT_AVAILABLE_YET", command), 1);
}

void ConsoleHandler::show_console_commands(const ConsoleParams& params) { parser_.show_console_commands(params); }

void ConsoleHandler::get_app_version(const ConsoleParams&) {
  log_call(LogContract::Method, "ConsoleHandler.get_app_version", [&] {
    const VersionRecord version = get_version_record(versions_);
    print_color_text(
        app_output("APP_VERSION_NOTICE", APP_NAME, version.major_version, version.minor_version, version.patch_version),
        ConsoleColor::NONE, out_);
  });
}

// The handlers below arrive with the subsystems they drive (registration, connections, jobs,
// settings, uploads, updates, the menu).
void ConsoleHandler::register_agent(const ConsoleParams&) { not_available("--register"); }
void ConsoleHandler::update_agent(const ConsoleParams&) { not_available("--update-settings"); }
void ConsoleHandler::deactivate_agent(const ConsoleParams&) { not_available("--unregister"); }
void ConsoleHandler::add_dbms_connection(const ConsoleParams&) { not_available("--add-connection"); }
void ConsoleHandler::update_dbms_connection(const ConsoleParams&) { not_available("--update-connection"); }
void ConsoleHandler::get_agent_connection(const ConsoleParams&) { not_available("--show-connection"); }
void ConsoleHandler::check_agent_connection(const ConsoleParams&) { not_available("--test-connection"); }
void ConsoleHandler::remove_agent_connection(const ConsoleParams&) { not_available("--remove-connection"); }
void ConsoleHandler::list_jobs(const ConsoleParams&) { not_available("--jobs"); }
void ConsoleHandler::run_job(const ConsoleParams&) { not_available("--run-job"); }
void ConsoleHandler::set_logging(const ConsoleParams&) { not_available("--set-logs"); }
void ConsoleHandler::upload_logs(const ConsoleParams&) { not_available("--upload-logs"); }
void ConsoleHandler::get_info(const ConsoleParams&) { not_available("--info"); }
void ConsoleHandler::update_package(const ConsoleParams&) { not_available("--update"); }
void ConsoleHandler::restart_service(const ConsoleParams&) { not_available("--restart-service"); }
void ConsoleHandler::upload_local_db(const ConsoleParams&) { not_available("--upload_db"); }
void ConsoleHandler::stop_service(const ConsoleParams&) { not_available("--stop"); }
void ConsoleHandler::configure_mysql(const ConsoleParams&) { not_available("--configure-mysql"); }
void ConsoleHandler::checK_ready_to_start(const ConsoleParams&) { not_available("--check-ready-to-start"); }
void ConsoleHandler::run_job_collector(const ConsoleParams&) { not_available("--run-job-collector"); }
void ConsoleHandler::run_subservice(const ConsoleParams&) { not_available("--run-subservice"); }
void ConsoleHandler::run_interactive_menu(const ConsoleParams&) { not_available("--menu"); }

}  // namespace dorvex
