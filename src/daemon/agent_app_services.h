// The real AppServices: the local store, the agent settings, the working folder's rights, the
// process registry, log retention, container detection, the cron clean-up, the poll of the
// service and the down-alert interval (listener/server_message.h), the scheduler's turn, the
// connection watchdog (daemon/connection_watchdog.h) and the service's agent update. Only the
// automatic update of the package raises NotAvailableYet. Job cancellation and the closing of
// lost runs go through the job lifecycle (jobs/job.h). Every task that talks to the service does
// so through the listener seams' service client when one is given.
#pragma once

#include <memory>

#include "daemon/app_services.h"
#include "daemon/client_events.h"
#include "daemon/lost_backup_collector.h"
#include "listener/server_message.h"
#include "scheduler/job_scheduler.h"
#include "store/local_db.h"
#include "util/clock.h"

namespace dorvex {

class AgentAppServices : public AppServices {
 public:
  // listener_seams: the collaborators of the poll and the down-alert interval (tests replace the
  // service client's clock so retries do not wait).
  explicit AgentAppServices(ClientEvents& events, Clock& clock = system_clock_instance(),
                            ServerMessageSeams listener_seams = {});

  void create_db_tables_and_update_db_version() override;
  void reset_access_for_working_dir() override;
  void remove_cron_taks() override;
  void remove_old_messages(bool only_ended) override;
  void delete_all_stopped_process() override;

  std::optional<Row> get_current_agent() override;
  void update_agent_version() override;
  std::string renew_agent_session() override;
  std::string renew_agent_utils_path(const Row& agent) override;
  ServiceReply update_agent_on_service(const Row& agent, const std::string& utils_path_json) override;

  void set_subservice_title(std::string_view name) override;
  void reload_global_config() override;
  void pin_remote_server() override;
  std::chrono::seconds pin_interval() override;
  void cleanup_lost_backup_logs() override;
  void delete_log_files_older_then_seven_days() override;
  bool is_active() override;
  void check_scheduled_jobs() override;
  std::int64_t get_down_alert_interval() override;
  void check_dbms_connections() override;
  void update_down_alert_interval() override;
  void update_package_automatically() override;
  bool is_app_run_in_docker_container() override;

  std::vector<Row> get_backup_processes() override;
  void cancel_job(std::int64_t main_runner_id) override;

 private:
  // Runs work with the daemon's service client: the listener seams' one, else a client of its own
  // made for this call (it reads the service's addresses as they are now).
  template <typename Work>
  decltype(auto) with_service(Work&& work);

  ClientEvents& events_;
  Clock& clock_;
  LocalDB db_;
  ServerMessageSeams listener_seams_;
  // The poll's ServerMessage, made at the first poll and kept for the life of the loop.
  std::unique_ptr<ServerMessage> server_message_;
  // Lives as long as the loop process: its throttling counters span loop turns.
  std::unique_ptr<JobScheduler> scheduler_;
};

}  // namespace dorvex
