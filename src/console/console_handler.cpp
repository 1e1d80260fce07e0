/*
 * Carries out the console commands, one method for each operation the dispatcher can call. Methods
 * open the local database, check the registration where they need it, reach the service or run a
 * job, and report the result as text. The kind of exception decides the exit status:
 * ConsoleCommandError brings its own code, while Error is printed and leaves 0. Database and
 * service objects are made anew for each call, so the only things kept between commands are those
 * given to the constructor.
 */
#include "console/console_handler.h"

#include <cctype>
#include <charconv>
#include <iostream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "config/agent_settings.h"
#include "config/util_paths.h"
#include "connections/connection.h"
#include "dbms/dbms.h"
#include "dbms/mysql_adapter.h"
#include "native/mysql_service.h"
#include "console/agent_settings_update.h"
#include "console/app_registration.h"
#include "console/registered_agent.h"
#include "console/reply_data.h"
#include "core/app_output.h"
#include "core/app_names.h"
#include "core/console_color.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "engine/plain_job.h"
#include "log/dynamic_settings.h"
#include "log/log.h"
#include "platform/subprocess.h"
#include "service/remote_server_request.h"
#include "service/trace_event.h"
#include "store/local_db.h"
#include "util/console_output.h"
#include "util/strings.h"

namespace dorvex {

namespace {

constexpr LogContract kMethod = LogContract::Method;
// The width of the underscore rule that register_agent prints before the connection hint.
constexpr std::size_t SEPARATOR_LENGTH = 57;

// "is_logging_activated" is on for JSON true or the texts "True"/"true"; an absent key, or a
// settings file that cannot be read, means off.
bool is_logging_activated() {
  try {
    std::optional<nlohmann::json> value = get_dynamic_settings_value(DYNAMIC_SETTING_LOGGING_ACTIVATED);
    if (!value) return false;
    // The type is tested before reading because the JSON library throws when a value is read as
    // the wrong type. A number such as 1 is neither a boolean nor a text and therefore means off.
    if (value->is_boolean()) return value->get<bool>();
    return value->is_string() && (value->get<std::string>() == "True" || value->get<std::string>() == "true");
  } catch (const std::exception& error) {
    // Logged and not passed on, so get_info can still print its status line.
    log_error(error, "Failed to read the logging setting");
    return false;
  }
}

}  // namespace

// The stream is held by reference and has to outlive the handler. subservices may be null; the two
// commands that use it test for that first.
ConsoleHandler::ConsoleHandler(ConsoleParser& parser, std::ostream& out, AgentVersionLookup& versions,
                               ConsoleSubservices* subservices)
    : parser_(parser), out_(out), versions_(versions), subservices_(subservices) {}

// The factory a ConsoleDispatcher calls on first use. It takes the stream, the version lookup and
// the subservices from the environment and leaves the rest of it to the parser.
std::unique_ptr<ConsoleOperations> make_console_handler(ConsoleParser& parser, const ConsoleEnvironment& environment) {
  return std::make_unique<ConsoleHandler>(parser, environment.out, environment.versions, environment.subservices);
}

// Does not return: it throws with exit code 1, so a script can tell that nothing was done. Callers
// that test a pointer first depend on this.
void ConsoleHandler::not_available(std::string_view command) {
  throw ConsoleCommandError(app_output("NOT_AVAILABLE_YET", command), 1);
}

// The parser prints the help, which is why the handler keeps a reference to it.
void ConsoleHandler::show_console_commands(const ConsoleParams& params) { parser_.show_console_commands(params); }

void ConsoleHandler::get_app_version(const ConsoleParams&) {
  log_call(kMethod, "ConsoleHandler.get_app_version", [&] {
    const VersionRecord version = get_version_record(versions_);
    print_color_text(
        app_output("APP_VERSION_NOTICE", APP_NAME, version.major_version, version.minor_version, version.patch_version),
        ConsoleColor::NONE, out_);
  });
}

// Works in two stages. Failures of the registration itself get the registration message and a
// non-zero exit code. The hints printed afterwards lie outside the try block, so nothing raised
// there is reported as a failed registration.
void ConsoleHandler::register_agent(const ConsoleParams& params) {
  log_call(kMethod, "ConsoleHandler.register_agent", [&] {
    try {
      LocalDB db;
      RemoteServerRequest service;
      AgentRegistration(db, service, out_).register_agent(params);
      // Comes after the registration, so the reload works on the database as the registration left
      // it.
      reload_global_config(db);
    } catch (const PromptInterrupted&) {
      // An interrupt at a prompt must reach the dispatcher unchanged to end with exit code 130;
      // the catch blocks below would turn it into a failure.
      throw;
    } catch (const ConsoleCommandError& error) {
      // The inner exit code is kept and only the text is extended. Other errors have no code and
      // get 1 in the next block.
      throw ConsoleCommandError(app_output("FAILED_REGISTER_AGENT", error.what()), error.exit_code());
    } catch (const std::exception& error) {
      throw ConsoleCommandError(app_output("FAILED_REGISTER_AGENT", error.what()), 1);
    }

    // The server is registered and stored; what follows only helps to add the first connection.
    const std::string prefix = command_prefix();
    // An exact comparison: only a lower-case "y" takes this branch, and an absent parameter does
    // not match.
    if (param_value(params, "skip-interactive-add-connection") == "y") {
      print_color_text(app_output("CREATE_DBMS_CONNECTION_1", prefix), ConsoleColor::NONE, out_);
      print_color_text(app_output("CREATE_DBMS_CONNECTION_2", prefix), ConsoleColor::GREY, out_);
      print_color_text(app_output("CREATE_DBMS_CONNECTION_3", prefix), ConsoleColor::GREY, out_);
      return;
    }
    print_color_text("", ConsoleColor::NONE, out_);
    print_color_text(std::string(SEPARATOR_LENGTH, '_'), ConsoleColor::NONE, out_);
    print_color_text("", ConsoleColor::NONE, out_);
    print_color_text(app_output("CONNECT_TO_DATABASE_HINT"), ConsoleColor::WHITE, out_);
    not_available("The interactive add-connection menu");
  });
}

// Has no catch block of its own, so an error reaches the dispatcher with its text and type
// unchanged.
void ConsoleHandler::update_agent(const ConsoleParams& params) {
  log_call(kMethod, "ConsoleHandler.update_agent", [&] {
    LocalDB db;
    RemoteServerRequest service;
    update_agent_settings(db, service, out_, params);
  });
}

void ConsoleHandler::deactivate_agent(const ConsoleParams&) {
  log_call(kMethod, "ConsoleHandler.deactivate_agent", [&] {
    try {
      LocalDB db;
      RemoteServerRequest service;
      unregister_app(db, service);
      print_color_text(app_output("UNREGISTERED_COMP"), ConsoleColor::NONE, out_);
    } catch (const std::exception& error) {
      // Raised as Error, so a failed unregistration is printed but the exit code stays 0, unlike a
      // failed registration.
      throw Error(app_output("FAILED_UNREGISTER_AGENT", error.what()));
    }
  });
}

// Collects all lines before printing, so an error halfway through the jobs gives only the error
// message and no partial list.
void ConsoleHandler::list_jobs(const ConsoleParams& params) {
  log_call(kMethod, "ConsoleHandler.list_jobs", [&] {
    try {
      LocalDB db;
      require_registered_agent(db);
      std::optional<std::vector<Row>> jobs = db.get_list_of_jobs();
      // No result and an empty result are treated alike and are not an error.
      if (!jobs || jobs->empty()) {
        print_color_text(app_output("NO_JOBS_YET"), ConsoleColor::NONE, out_);
        return;
      }
      std::string lines;
      for (const Row& job : *jobs) {
        std::optional<std::int64_t> credentials_id = job.integer("JobCredentialsId");
        // Jobs that lack a credentials id, or whose id leads to no connection, are left out of the
        // list without a message, because a line needs the connection's columns.
        if (!credentials_id) continue;
        std::optional<Row> connection = db.get_connection_by_job_cred_id(*credentials_id);
        if (!connection) continue;
        // The break goes between entries only, so two jobs give "a\nb" with no trailing break.
        if (!lines.empty()) lines += "\n";
        lines += app_output("JOB_LINE", job.text("JobId").value_or("None"), job.text("JobName").value_or("None"),
                            connection->text("ConnectionId").value_or("None"),
                            connection->text("ServerType").value_or("None"),
                            connection->text("ConnectionName").value_or("None"));
      }
      // The name includes its own two dashes, as in the command table. Only the exact text "yes"
      // selects the plain output.
      if (param_value(params, "--text-only") == "yes") {
        print(lines, out_);
      } else {
        print_color_text(lines, ConsoleColor::NONE, out_);
      }
    } catch (const std::exception& error) {
      throw Error(app_output("FAILED_GET_JOBS", error.what()));
    }
  });
}

namespace {

// Python's str.strip(chars): every character of chars removed from both ends.
std::string strip_chars(std::string_view text, std::string_view chars) {
  // For "'daily'" and the quote character, first is 1 and last is 5, so 5 - 1 + 1 = 5 characters
  // remain: daily.
  const auto first = text.find_first_not_of(chars);
  // Reached for an empty text or one made up only of characters from chars. Without this return,
  // substr would be given npos as its start and throw.
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(chars);
  return std::string(text.substr(first, last - first + 1));
}

// ['name1', 'name2']
std::string job_names_list(const std::vector<Row>& jobs) {
  std::string out = "[";
  for (const Row& job : jobs) {
    // A size of 1 means only the bracket has been written, so the first name gets no comma. No
    // jobs at all give "[]".
    if (out.size() > 1) out += ", ";
    out += "'" + job.text("JobName").value_or("None") + "'";
  }
  return out + "]";
}

// Reads JobId as a number and raises an error with the stored text if it is absent or not whole,
// so no job is started with a made-up id.
std::int64_t job_id_of(const Row& job) {
  std::optional<std::int64_t> id = job.integer("JobId");
  if (!id) throw Error(app_output("STORE_BAD_VALUE", "JobId", "a whole number", job.text("JobId").value_or("")));
  return *id;
}

// The job a "--run-job" names: by id, by name, or the only job there is.
std::int64_t job_to_run(const ConsoleParams& params) {
  // A given id wins and the name is then ignored. Whether a job with that id exists is not checked
  // here.
  const std::string id_text = param_value(params, "job-id").value_or("");
  if (!id_text.empty()) {
    std::int64_t id = 0;
    const auto [end, status] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    // All three tests are needed. "12a" parses as 12 but stops before the end, a number too large
    // for 64 bits sets status, and "-3" parses fully but is not positive. A leading plus sign or
    // blank is refused as well.
    if (status != std::errc() || end != id_text.data() + id_text.size() || id <= 0) {
      throw Error(app_output("JOB_BAD_REQUEST", "JobId", id_text));
    }
    return id;
  }
  // The database object is a temporary that ends with this statement; the rest works on the
  // returned rows.
  const std::vector<Row> jobs = LocalDB().get_jobs();
  if (jobs.empty()) throw Error(app_output("NO_BACKUP_JOBS_FOUND", dashboard_address()));
  const std::string name_text = param_value(params, "job-name").value_or("");
  if (!name_text.empty()) {
    // Quotes left around the name are removed, single ones first and then double ones, so
    // '"daily"' with both kinds becomes daily.
    const std::string name = strip_chars(strip_chars(name_text, "'"), "\"");
    // The pointers refer to elements of jobs, which is const and lives until the function returns,
    // so they stay valid.
    std::vector<const Row*> found;
    for (const Row& job : jobs) {
      // A job without a stored name cannot match, since an empty optional never equals a text.
      if (job.text("JobName") == name) found.push_back(&job);
    }
    if (found.empty()) throw Error(app_output("JOB_NAME_NOT_FOUND", name, job_names_list(jobs)));
    // Names need not be unique. With two matches the command refuses to pick one, and the user has
    // to give the id.
    if (found.size() > 1) throw Error(app_output("SEVERAL_JOBS_WITH_NAME", name));
    return job_id_of(*found.front());
  }
  // With neither id nor name the choice must be unambiguous, so several jobs are an error that
  // lists their names.
  if (jobs.size() > 1) {
    throw Error(app_output("SEVERAL_JOBS_FOUND", jobs.front().text("JobName").value_or("None"), job_names_list(jobs)));
  }
  return job_id_of(jobs.front());
}

}  // namespace

void ConsoleHandler::run_job(const ConsoleParams& params) {
  log_call(kMethod, "ConsoleHandler.run_job", [&] {
    // Declared outside the try block so that a finished but failed run can be judged after it.
    // Thrown inside, that exit status would be caught and reported as a job that could not run. An
    // empty value is not counted as a failure.
    std::optional<bool> succeeded;
    try {
      JobRequest request;
      request.job_id = job_to_run(params);
      // The fallback covers an absent value only; a value given as empty text is handled after the
      // upper-casing.
      request.job_backup_type = param_value(params, "backup-type").value_or("Full");
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which a plain char can hold for non-ASCII bytes.
      for (char& c : request.job_backup_type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (request.job_backup_type.empty()) request.job_backup_type = "FULL";
      // Checked after the upper-casing, so "Diff" is tested as "DIFF".
      if (!is_job_backup_type(request.job_backup_type)) {
        throw Error(app_output("JOB_BAD_REQUEST", "JobBackupType", request.job_backup_type));
      }
      request.job_mode = backup_job_mode::CLI;
      request.is_console_mode = true;
      PlainJobSeams seams;
      // Lends the job this handler's stream, so its output appears in the same place as the other
      // commands' output.
      seams.out = &out_;
      succeeded = PlainJob(std::move(seams)).run_job(std::move(request));
    } catch (const std::exception& error) {
      // A job that could not run is a failure a calling script must see in the exit status.
      throw ConsoleCommandError(app_output("FAILED_RUN_JOB", error.what()), 1);
    }
    // A run that ended with errors has told its story on the console already; the exit status
    // is what a calling script sees.
    if (succeeded.has_value() && !*succeeded) throw ConsoleCommandError("", 1);
  });
}

void ConsoleHandler::set_logging(const ConsoleParams& params) {
  log_call(kMethod, "ConsoleHandler.set_logging", [&] {
    try {
      LocalDB db;
      require_registered_agent(db);
      // Only "y" or "Y" switches logging on; any other text switches it off.
      const bool activate = to_lower_ascii(param_value(params, "activate").value_or("")) == "y";
      // Written as the texts "True" and "False", a form that is_logging_activated understands.
      update_dynamic_settings_text(DYNAMIC_SETTING_LOGGING_ACTIVATED, activate ? "True" : "False");
      print_color_text(app_output("LOGGING_STATE", activate ? "activated" : "deactivated"), ConsoleColor::NONE, out_);
    } catch (const std::exception& error) {
      throw Error(app_output("FAILED_ACTIVATE_LOGGING", error.what()));
    }
  });
}

// Joins three sources: the stored agent record, the status from the service and the dynamic
// logging setting. Despite its name the command can also write, because it brings the local
// activity flag in line with the service.
void ConsoleHandler::get_info(const ConsoleParams&) {
  log_call(kMethod, "ConsoleHandler.get_info", [&] {
    try {
      LocalDB db;
      const Row agent = require_registered_agent(db);
      // The dereference needs an AgentKey in the record, so it has to stay behind the registration
      // check.
      const std::string agent_key = *agent.text("AgentKey");
      RemoteServerRequest service;
      ReplyEnvelope reply = service.get_agent_status(agent_key);
      // A refused request ends here, before the local flag is touched.
      if (!reply.is_success) throw Error(reply.error_message);

      // The service knows whether the server is active; the local flag follows it.
      const bool stored_active = agent.flag("IsActive");
      // If the reply says nothing about IsActive, the stored value stands, so silence never
      // changes the flag.
      const bool active = flag_or_true_word(reply.data(), "IsActive").value_or(stored_active);
      // Written only on a difference. With a stored true and a reply of false, the database gets
      // false and the line below says "unregistered".
      if (active != stored_active) db.update_agent_activity(agent_key, active);

      print_color_text(app_output("AGENT_INFO", agent.text("AgentName").value_or(""),
                                  agent.text("AccountName").value_or(""), active ? "registered" : "unregistered",
                                  is_logging_activated() ? "activated" : "deactivated"),
                       ConsoleColor::NONE, out_);
      const UtilsPath stored = utils_path_from_json(agent.text("UtilsPath").value_or(""));
      // Lists only the paths that differ from their defaults, in the order of AGENT_UTILS_PATH. A
      // stored key that is not in that table is not shown.
      for (const auto& [key, default_path] : AGENT_UTILS_PATH) {
        auto it = stored.find(std::string(key));
        if (it != stored.end() && it->second != default_path) {
          print_color_text(std::string(key) + ": " + it->second, ConsoleColor::NONE, out_);
        }
      }
    } catch (const std::exception& error) {
      throw Error(app_output("FAILED_GET_INFO", error.what()));
    }
  });
}

void ConsoleHandler::restart_service(const ConsoleParams&) {
  // Whoever runs this command restarts the service; the account only hears about it.
  log_call(kMethod, "ConsoleHandler.restart_service",
           [&] { trace_app_message(app_output("SERVICE_RESTARTED_BY_CRON")); });
}

void ConsoleHandler::checK_ready_to_start(const ConsoleParams&) {
  log_call(kMethod, "ConsoleHandler.checK_ready_to_start", [&] {
    // A start-up script relies on the exit status: every failure here, a damaged database
    // included, must end with a non-zero one.
    try {
      LocalDB db;
      std::optional<Row> agent = read_agent_record(db);
      // The key test stands first because the optional record is dereferenced after it; the
      // short-circuit keeps an absent record from being read. An agent with a key that is not
      // active counts as unregistered too.
      if (!has_agent_key(agent) || !agent->flag("IsActive")) {
        throw ConsoleCommandError(std::string(app_output("UNREGISTERED_COMP")), 1);
      }
      // An empty result for the type "all" means that no connection is configured. If both tests
      // pass, the method returns silently and the exit code is 0.
      if (!db.get_connections_by_server_type("all")) {
        throw ConsoleCommandError(std::string(app_output("NO_CONNECTIONS")), 1);
      }
    } catch (const ConsoleCommandError&) {
      // Keeps the two messages above as they are; only unexpected errors are converted below.
      throw;
    } catch (const std::exception& error) {
      // Converted because an ordinary exception would be printed by the dispatcher and end with
      // exit code 0.
      throw ConsoleCommandError(error.what(), 1);
    }
  });
}

void ConsoleHandler::run_job_collector(const ConsoleParams&) {
  // The throw inside not_available is what keeps the null pointer from being used in the next
  // statement.
  if (!subservices_) not_available("--run-job-collector");
  log_call(kMethod, "ConsoleHandler.run_job_collector", [&] { subservices_->cleanup_lost_backup_logs(); });
}

void ConsoleHandler::run_subservice(const ConsoleParams& params) {
  // Tested before the call is logged, so without subservices no run is recorded under this name.
  if (!subservices_) not_available("--run-subservice");
  log_call(kMethod, "ConsoleHandler.run_subservice",
           [&] { subservices_->run_subservice(param_value(params, "service-name").value_or("")); });
}

// The connection commands are the connection manager's operations of the same names.
void ConsoleHandler::add_dbms_connection(const ConsoleParams& params) {
  log_call(kMethod, "ConsoleHandler.add_dbms_connection", [&] { Connection(out_).add_dbms_connection(params); });
}
// Like the other connection commands, it builds a Connection for this one call on the handler's
// stream, so no connection state carries over to the next command.
void ConsoleHandler::update_dbms_connection(const ConsoleParams& params) {
  log_call(kMethod, "ConsoleHandler.update_dbms_connection",
           [&] { Connection(out_).update_dbms_connection(params); });
}
void ConsoleHandler::get_agent_connection(const ConsoleParams& params) {
  log_call(kMethod, "ConsoleHandler.get_agent_connection", [&] { Connection(out_).get_agent_connection(params); });
}
// Reached through the request path testAgentConnection; the dispatcher's table ties the two names
// together.
void ConsoleHandler::check_agent_connection(const ConsoleParams& params) {
  log_call(kMethod, "ConsoleHandler.check_agent_connection",
           [&] { Connection(out_).check_agent_connection(params); });
}
void ConsoleHandler::remove_agent_connection(const ConsoleParams& params) {
  log_call(kMethod, "ConsoleHandler.remove_agent_connection",
           [&] { Connection(out_).remove_agent_connection(params); });
}

// The handlers below arrive with the subsystems they drive (uploads, updates, MySQL set-up, the
// menu).
void ConsoleHandler::upload_logs(const ConsoleParams&) { not_available("--upload-logs"); }
void ConsoleHandler::update_package(const ConsoleParams&) { not_available("--update"); }
void ConsoleHandler::upload_local_db(const ConsoleParams&) { not_available("--upload_db"); }
void ConsoleHandler::stop_service(const ConsoleParams&) {
  log_call(kMethod, "ConsoleHandler.stop_service", [&] {
    // Waited for, unlike the service's own restarts: the person who typed the command must learn
    // whether the service stopped.
    Command command;
    // The words are separate arguments, so the service name needs no quoting. This command is run
    // by the systemd tool and therefore needs a system that has it.
    command.argv = {"systemctl", "stop", std::string(config::SYSTEM_SERVICE_NAME)};
    CommandResult result;
    try {
      result = default_process_runner().run(command);
    } catch (const std::exception& error) {
      // Covers a command that could not be run at all; one that ran and failed is handled below.
      // Both end with the same message frame and exit code 1.
      throw ConsoleCommandError(app_output("FAILED_STOP_SERVICE", error.what()), 1);
    }
    if (!result.success()) {
      // The error output is the preferred reason. If it is blank, the exit status takes its place,
      // so a status of 5 gives "systemctl exit status 5" and the message is never without a cause.
      std::string reason = trim_white_space(result.error);
      if (reason.empty()) reason = "systemctl exit status " + std::to_string(result.exit_code);
      throw ConsoleCommandError(app_output("FAILED_STOP_SERVICE", reason), 1);
    }
    print_color_text(app_output("SERVICE_STOPPED"));
  });
}
// Checks in steps that each can end the command: the connection must exist, it must be MySQL, and
// binary logging must still be off. Only then is the user asked for input.
void ConsoleHandler::configure_mysql(const ConsoleParams& params) {
  log_call(kMethod, "ConsoleHandler.configure_mysql", [&] {
    LocalDB db;
    const Row agent = require_registered_agent(db);
    const std::string id_text = param_value(params, "connection-id").value_or("");
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    std::optional<Row> record;
    // The database is asked only if the whole text is a number. Malformed and unknown ids both
    // leave the record empty and share one message, after which the command returns normally with
    // exit code 0.
    if (error == std::errc() && end == id_text.data() + id_text.size()) record = db.get_connection_by_id(id);
    if (!record) {
      print_color_text(app_output("CONFIGURE_MYSQL_CONNECTION_NOT_FOUND", id_text), ConsoleColor::RED, out_);
      return;
    }
    // adapter owns the object; the mysql pointer below only borrows it and must not be used after
    // adapter is gone.
    std::unique_ptr<DbmsAdapter> adapter =
        DBMS(read_dbms_settings(Connection::get_connection_params_to_test(*record, agent))).get_db_server_class_instance();
    // Gives null for an adapter of another DBMS, and the next line turns that into an error naming
    // its class.
    auto* mysql = dynamic_cast<MySql*>(adapter.get());
    if (!mysql) throw Error(app_output("DBMS_OPERATION_NOT_SUPPORTED", adapter->class_name(), "--configure-mysql"));
    // With binary logging already on there is nothing to activate, so the row format only decides
    // between a green confirmation and a red notice, and both paths return before the prompt.
    if (mysql->is_bin_log_enabled()) {
      if (mysql->is_row_format_enabled()) print_color_text(app_output("MYSQL_BINLOG_ADJUSTED"), ConsoleColor::GREEN, out_);
      else print_color_text(app_output("WRONG_BIN_LOG_PARAMS"), ConsoleColor::RED, out_);
      return;
    }
    print_color_text(app_output("ACTIVATE_BIN_LOGS", mysql_config_file()), ConsoleColor::NONE, out_);
    std::string answer;
    // At end of input the answer stays empty and is passed on like a bare Enter.
    std::getline(std::cin, answer);
    mysql->handle_user_enter(answer, out_);
  });
}
void ConsoleHandler::run_interactive_menu(const ConsoleParams&) { not_available("--menu"); }

}  // namespace dorvex
