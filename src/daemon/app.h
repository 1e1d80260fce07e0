// The service object: start-up, the six service loops and stop.
//
// "dorvex --start" builds an App and calls start_app(): the local database is created or
// upgraded, the process detaches (Daem), and run() performs the start-up sequence, forks the six
// loops in their order and waits until all have ended, reaping each as it ends. The loops run
// until their process is killed; nothing restarts a loop that has died. Every loop catches every ordinary error of its cycle, reports it
// as a client event and sleeps as its table says; all timing goes through the Clock.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>

#include "daemon/app_services.h"
#include "daemon/client_events.h"
#include "daemon/daem.h"
#include "util/error_throttling.h"
#include "util/clock.h"

namespace dorvex {

// Titles of the six loops, in the order they are started.
inline constexpr std::string_view POLLING_SERVICE_NAME = "health-check";
inline constexpr std::string_view LOG_COLLECTOR_SERVICE_NAME = "backup-log-collector";
inline constexpr std::string_view SCHEDULER_SERVICE_NAME = "schedule-job";
inline constexpr std::string_view DBMS_CHECK_SERVICE_NAME = "dbms-health-check";
inline constexpr std::string_view USER_PLAN_SERVICE_NAME = "user-plan";
inline constexpr std::string_view APP_UPDATE_SERVICE_NAME = "app-update";

class App : public Daem {
 public:
  App(AppServices& services, ClientEvents& events, Clock& clock = system_clock_instance());

  // Creates or upgrades the local database, then detaches and runs the service. A failure is
  // sent as the "Run" application event and raised again. Returns the side of the fork, as
  // Daem::start does.
  Side start_app();

  // Asks the job lifecycle to cancel every running backup; a failure to cancel one is printed
  // and the next is tried. Never raises; returns 0 when nothing failed, 1 otherwise.
  int stop_app(std::ostream& out);

  // Start-up report of the agent's settings to the service; skipped without a registered agent.
  // Never raises: a failure is reported as a client error.
  void setup_app_settings();

  // Deletes stale process-registry rows; a failure is reported and start-up continues.
  void cleanup_process();

  // The six loops. Each runs until its process is killed (the auto-update loop returns at once
  // inside a container).
  void pin_remote_server_service();
  void run_backup_log_collector_service();
  void scheduled_job_service();
  void check_dbms_connections_service();
  void check_down_alert_interval_service();
  void check_app_updates_service();

 protected:
  void run() override;

 private:
  void sleep(std::chrono::seconds duration) { clock_.sleep_for(duration); }
  void report(ClientEvent event, std::string_view text) { events_.send(event, text); }

  AppServices& services_;
  ClientEvents& events_;
  Clock& clock_;
  ErrorThrottling throttling_;
};

}  // namespace dorvex
