// The six service loops of App. Each catches every ordinary error of a cycle (std::exception),
// reports it and sleeps; "start again" repeats a loop from its first step, title included.
#include <string>

#include "core/app_output.h"
#include "core/units_and_limits.h"
#include "core/errors.h"
#include "daemon/app.h"
#include "log/log.h"

namespace dorvex {

namespace {

using std::chrono::seconds;

constexpr seconds kCollectorFirstDelay{300};
constexpr seconds kCollectorCycle{1800};
// 23 hours. Three loops use it as their failure pause, and the update check also as its normal
// cycle.
constexpr seconds kDayLongPause{82800};
constexpr seconds kSchedulerTick{1};
constexpr seconds kInactivePause{10};
constexpr seconds kSchedulerErrorPause{55};
constexpr seconds kSchedulerRestartPause{299};
constexpr seconds kUserPlanCycle{14400};
constexpr seconds kUpdateFirstDelay{180};

}  // namespace

// The title is set once, outside the loop, so a failed cycle starts again at the config reload.
void App::pin_remote_server_service() {
  services_.set_subservice_title(POLLING_SERVICE_NAME);
  for (;;) {
    try {
      services_.reload_global_config();
      services_.pin_remote_server();
      sleep(services_.pin_interval());
    } catch (const std::exception& error) {
      const std::string text = error.what();
      // Throttling is keyed by the error text, so the check and the count must get the same
      // string. A text the check holds back is not reported, but the loop pauses all the same.
      if (throttling_.check_error_throttling(text)) {
        report(ClientEvent::FailedPinServer, app_output("FAILED_PIN_SERVER", throttling_.get_error_count(text), text));
      }
      // A constant rather than services_.pin_interval(): an exception thrown inside this handler
      // would leave the loop.
      sleep(seconds(PIN_INTERVAL));
    }
  }
}

// A failing step skips the steps after it in that cycle. The first delay lies inside the outer
// loop, so the next cleanup after a failure comes 82800 + 300 = 83100 seconds later.
void App::run_backup_log_collector_service() {
  for (;;) {
    services_.set_subservice_title(LOG_COLLECTOR_SERVICE_NAME);
    sleep(kCollectorFirstDelay);
    try {
      for (;;) {
        services_.reload_global_config();
        services_.cleanup_lost_backup_logs();
        services_.delete_log_files_older_then_seven_days();
        services_.remove_old_messages(true);
        sleep(kCollectorCycle);
      }
    } catch (const std::exception& error) {
      report(ClientEvent::FailedRunLogsCollector, error.what());
      sleep(kDayLongPause);
    }
  }
}

// The inner handler deals with a failed check and goes on without setting the title again. The
// outer one catches what the inner cannot: a failure to set the title, or an exception thrown by
// the inner handler itself.
void App::scheduled_job_service() {
  for (;;) {
    try {
      services_.set_subservice_title(SCHEDULER_SERVICE_NAME);
      for (;;) {
        try {
          services_.reload_global_config();
          if (services_.is_active()) {
            services_.check_scheduled_jobs();
            sleep(kSchedulerTick);
          } else {
            sleep(kInactivePause);
          }
        } catch (const std::exception& error) {
          report(ClientEvent::FailedToHandleScheduledJob, app_output("FAILED_VERIFY_SCHEDULED_JOBS", error.what()));
          sleep(kSchedulerErrorPause);
        }
      }
    } catch (const std::exception& error) {
      // Logged only, not sent through report(), because report() may be the call that threw.
      log_error(error, "App.scheduled_job_service");
      sleep(kSchedulerRestartPause);
    }
  }
}

void App::check_dbms_connections_service() {
  for (;;) {
    services_.set_subservice_title(DBMS_CHECK_SERVICE_NAME);
    try {
      for (;;) {
        services_.reload_global_config();
        // Asked again in each cycle after the reload. Zero or less switches the check off, and the
        // loop asks again ten seconds later. With 60, the next check starts 60 seconds after the
        // last one finished.
        const std::int64_t interval = services_.get_down_alert_interval();
        if (interval <= 0) {
          sleep(kInactivePause);
        } else {
          services_.check_dbms_connections();
          sleep(seconds(interval));
        }
      }
    } catch (const std::exception& error) {
      report(ClientEvent::FailedCheckDbmsConnections, error.what());
      sleep(kDayLongPause);
    }
  }
}

void App::check_down_alert_interval_service() {
  for (;;) {
    services_.set_subservice_title(USER_PLAN_SERVICE_NAME);
    try {
      for (;;) {
        services_.reload_global_config();
        services_.update_down_alert_interval();
        sleep(kUserPlanCycle);
      }
    } catch (const std::exception& error) {
      report(ClientEvent::FailedCheckDownAlertInterval, error.what());
      sleep(kUserPlanCycle);
    }
  }
}

// Unlike the other loops this one can return: in a container the service ends before its first
// update attempt.
void App::check_app_updates_service() {
  for (;;) {
    services_.set_subservice_title(APP_UPDATE_SERVICE_NAME);
    if (services_.is_app_run_in_docker_container()) return;
    sleep(kUpdateFirstDelay);
    try {
      for (;;) {
        services_.reload_global_config();
        try {
          // These three are outcomes, not failures. Caught here, they lead to the normal pause
          // below; another std::exception reaches the outer handler, is reported, and costs the
          // first delay again.
          services_.update_package_automatically();
        } catch (const UpdateIsActual&) {
          // Nothing newer, or updates are off or impossible now: a quiet end of the cycle.
        } catch (const UpdateIsNotPossibleNow&) {
        } catch (const AutoUpdateIsDisabled&) {
        }
        sleep(kDayLongPause);
      }
    } catch (const std::exception& error) {
      report(ClientEvent::FailedCheckAppUpdates, app_output("FAILED_AUTO_UPDATE", error.what()));
      sleep(kDayLongPause);
    }
  }
}

}  // namespace dorvex
