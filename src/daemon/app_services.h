// The work the service object (App) hands to other subsystems: the local store, the agent
// settings, the poll, the scheduler, the connection watchdog, the updater. One interface, so the
// start-up sequence and the six loops can be driven by tests with a fake.
//
// AgentAppServices is the real one. A step whose subsystem is not part of this version (the
// automatic update of the package) raises NotAvailableYet; the loops catch and report it like any
// failure, so the service runs and says honestly what it cannot do.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/not_available_yet.h"
#include "store/row.h"

namespace dorvex {

// A reply of the service's agent update: IsSuccess, IsConnectionError, ErrorMessage.
struct ServiceReply {
  bool is_success = false;
  bool is_connection_error = false;
  std::string error_message;
};

class AppServices {
 public:
  virtual ~AppServices() = default;

  // --- Start-up ---
  virtual void create_db_tables_and_update_db_version() = 0;
  virtual void reset_access_for_working_dir() = 0;
  virtual void remove_cron_taks() = 0;
  // Removes recorded service messages: every one, or with only_ended those that ended a day ago.
  virtual void remove_old_messages(bool only_ended) = 0;
  virtual void delete_all_stopped_process() = 0;

  // --- Agent record (start-up report) ---
  virtual std::optional<Row> get_current_agent() = 0;
  virtual void update_agent_version() = 0;
  // Clears the stored session id, makes and stores a new one; returns it.
  virtual std::string renew_agent_session() = 0;
  // Completes the agent's stored utility paths with the defaults, stores them and returns them
  // as JSON text.
  virtual std::string renew_agent_utils_path(const Row& agent) = 0;
  // Sends the agent and its utility paths (JSON text) to the service.
  virtual ServiceReply update_agent_on_service(const Row& agent, const std::string& utils_path_json) = 0;

  // --- Loops ---
  virtual void set_subservice_title(std::string_view name) = 0;
  virtual void reload_global_config() = 0;
  virtual void pin_remote_server() = 0;
  virtual std::chrono::seconds pin_interval() = 0;
  virtual void cleanup_lost_backup_logs() = 0;
  virtual void delete_log_files_older_then_seven_days() = 0;
  virtual bool is_active() = 0;
  virtual void check_scheduled_jobs() = 0;
  virtual std::int64_t get_down_alert_interval() = 0;
  virtual void check_dbms_connections() = 0;
  virtual void update_down_alert_interval() = 0;
  virtual void update_package_automatically() = 0;
  virtual bool is_app_run_in_docker_container() = 0;

  // --- Stop ---
  // Process-registry rows of running backups.
  virtual std::vector<Row> get_backup_processes() = 0;
  // Cancels the backup run whose service id is main_runner_id.
  virtual void cancel_job(std::int64_t main_runner_id) = 0;
};

}  // namespace dorvex
