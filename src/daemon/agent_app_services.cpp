/*
 * Carries out the daemon's tasks by passing each to the local store, a free function of the same
 * name or an object built for the call. Tasks that talk to the service borrow a client through
 * with_service, while the poll and the down-alert interval go through ServerMessage with the same
 * listener seams. The poll's ServerMessage and the scheduler are made on first use and kept, so
 * their state spans loop turns; the lost-run closer and the cancelling job are built anew each
 * time.
 */
#include "daemon/agent_app_services.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "config/agent_settings.h"
#include "config/permissions.h"
#include "config/util_paths.h"
#include "core/app_output.h"
#include "core/run_codes.h"
#include "daemon/connection_watchdog.h"
#include "daemon/job_lost_run_closer.h"
#include "daemon/old_messages.h"
#include "jobs/database_planner.h"
#include "jobs/job.h"
#include "jobs/run_environment.h"
#include "platform/process_registry.h"
#include "platform/process_title.h"
#include "scheduler/cron_entries.h"
#include "service/remote_server_request.h"
#include "util/container.h"
#include "util/log_retention.h"
#include "util/names.h"

namespace dorvex {

// events and clock are held by reference, so both must outlive this object.
AgentAppServices::AgentAppServices(ClientEvents& events, Clock& clock, ServerMessageSeams listener_seams)
    : events_(events), clock_(clock), listener_seams_(std::move(listener_seams)) {}

// The return type is deduced, so this definition has to stay above its callers. Work must not
// return or keep a reference to the client, because own_client is destroyed as soon as work
// returns.
template <typename Work>
decltype(auto) AgentAppServices::with_service(Work&& work) {
  if (listener_seams_.service) return work(*listener_seams_.service);
  RemoteServerRequest own_client;
  return work(own_client);
}

void AgentAppServices::create_db_tables_and_update_db_version() { db_.create_db_tables_and_update_db_version(); }

void AgentAppServices::reset_access_for_working_dir() {
  Permissions().reset_access_for_working_dir(parse_working_dir(db_.get_working_dir()));
}

void AgentAppServices::remove_cron_taks() { dorvex::remove_cron_taks(db_, dorvex::is_app_run_in_docker_container()); }

void AgentAppServices::remove_old_messages(bool only_ended) {
  dorvex::remove_old_messages(db_, events_, only_ended, clock_);
}

void AgentAppServices::delete_all_stopped_process() { dorvex::delete_all_stopped_process(db_); }

std::optional<Row> AgentAppServices::get_current_agent() { return db_.get_current_agent(); }

void AgentAppServices::update_agent_version() { db_.update_agent_version(); }

std::string AgentAppServices::renew_agent_session() {
  // A new session at every start: the service tells one run of the agent from the next by it.
  std::string session_id = get_guid();
  db_.update_agent_session_id(session_id);
  return session_id;
}

// The same text is stored and returned, so a caller that hands it to update_agent_on_service
// reports what the store holds. An agent row without UtilsPath is read as an empty text.
std::string AgentAppServices::renew_agent_utils_path(const Row& agent) {
  UtilsPath paths = renew_utils_path(utils_path_from_json(agent.text("UtilsPath").value_or("")));
  const std::string text = utils_path_to_json(paths);
  db_.update_agent_utils_path(agent.text("AgentKey").value_or(""), nlohmann::json::parse(text));
  return text;
}

ServiceReply AgentAppServices::update_agent_on_service(const Row& agent, const std::string& utils_path_json) {
  return with_service([&](RemoteServerRequest& client) {
    // The text must be valid JSON: parse throws on anything else, and the service is then not
    // called.
    ReplyEnvelope reply = client.update_agent(agent, nlohmann::json::parse(utils_path_json));
    return ServiceReply{reply.is_success, reply.is_connection_error, reply.error_message};
  });
}

void AgentAppServices::set_subservice_title(std::string_view name) { dorvex::set_subservice_title(name); }

void AgentAppServices::reload_global_config() { dorvex::reload_global_config(db_, clock_); }

void AgentAppServices::pin_remote_server() {
  // The seams are passed without std::move because with_service and update_down_alert_interval
  // still need them after the first poll.
  if (!server_message_) server_message_ = std::make_unique<ServerMessage>(listener_seams_);
  server_message_->pin_remote_server();
}

std::chrono::seconds AgentAppServices::pin_interval() {
  // A faster-poll interval below one second (the service sends milliseconds, cut to whole
  // seconds) would make the loop poll without any pause.
  return std::chrono::seconds(std::max(1, agent_settings().pin_interval));
}

void AgentAppServices::cleanup_lost_backup_logs() {
  with_service([&](RemoteServerRequest& client) {
    // The closer is built on the client and the environment, so both are created first and outlive
    // it.
    SystemRunEnvironment environment(db_, clock_);
    JobLostRunCloser closer(db_, client, environment);
    LostBackupCollector(db_, events_, closer, clock_).cleanup_lost_backup_logs();
  });
}

// The dorvex:: prefix is required here: inside the member, the bare name would find the member
// itself and call it without end. The same holds for is_active and is_app_run_in_docker_container.
void AgentAppServices::delete_log_files_older_then_seven_days() { dorvex::delete_log_files_older_then_seven_days(); }

bool AgentAppServices::is_active() { return dorvex::is_active(); }

void AgentAppServices::check_scheduled_jobs() {
  if (!scheduler_) {
    JobSchedulerSeams seams;
    // The callback captures this, which is sound because scheduler_ belongs to the same object and
    // is destroyed with it.
    seams.failed_to_handle_scheduled_job = [this](std::string_view text) {
      events_.send(ClientEvent::FailedToHandleScheduledJob, text);
    };
    scheduler_ = std::make_unique<JobScheduler>(db_, clock_, std::move(seams));
  }
  scheduler_->check_scheduled_jobs();
}

std::int64_t AgentAppServices::get_down_alert_interval() { return db_.get_down_alert_interval(); }

void AgentAppServices::check_dbms_connections() {
  with_service([&](RemoteServerRequest& client) { dorvex::check_dbms_connections(db_, client, clock_); });
}

// Uses a ServerMessage of its own, so it works before the first poll and leaves the poll's kept
// one alone.
void AgentAppServices::update_down_alert_interval() { ServerMessage(listener_seams_).update_down_alert_interval(); }

void AgentAppServices::update_package_automatically() { throw NotAvailableYet("Updating the agent"); }

bool AgentAppServices::is_app_run_in_docker_container() { return dorvex::is_app_run_in_docker_container(); }

std::vector<Row> AgentAppServices::get_backup_processes() { return db_.get_processes_by_type(process_types::BACKUP); }

void AgentAppServices::cancel_job(std::int64_t main_runner_id) {
  with_service([&](RemoteServerRequest& client) {
    SystemRunEnvironment environment(db_, clock_);
    // Cancelling needs no backup-type decision: a planner that refuses every call is enough.
    UnavailableDatabasePlanner planner;
    Job(db_, client, environment, planner).cancel_job(main_runner_id);
  });
}

}  // namespace dorvex
