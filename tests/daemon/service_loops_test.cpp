/*
 * Runs the endless service loops of App on fake services and a fake clock that ends them. The
 * clock records each sleep up to its budget and throws StopLoop from the next one, so a loop that
 * works before it sleeps does one round more than the budget. Tests compare the recorded sleeps,
 * the service calls and the events. Most loops report an error and start again from the top, title
 * included, whereas the ping and scheduler loops carry on inside. A loop that returns by itself
 * needs no StopLoop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/errors.h"
#include "daemon/app.h"
#include "daemon/daemon_fakes.h"

namespace dorvex {
namespace {

using std::chrono::seconds;
using testing::FakeClock;
using testing::FakeServices;
using testing::RecordingEvents;
using testing::StopLoop;

// Needed because seconds has no implicit conversion from an integer, so a plain list of numbers
// cannot initialize the vector.
std::vector<seconds> secs(std::initializer_list<long> values) {
  std::vector<seconds> out;
  for (long v : values) out.emplace_back(v);
  return out;
}

// app takes the other three members by reference and is declared last, so they are built before it
// and destroyed after it.
struct LoopFixture {
  explicit LoopFixture(std::size_t budget) : clock(budget), app(services, events, clock) {}
  FakeServices services;
  RecordingEvents events;
  FakeClock clock;
  App app;
};

TEST(PollingLoopTest, RepeatedErrorIsReportedOnceThenWithItsCountAfterTheWindow) {
  LoopFixture f(8);
  f.services.failures["pin"] = "service down";
  EXPECT_THROW(f.app.pin_remote_server_service(), StopLoop);
  // Failures at 0, 45, ..., 360 s: reported at 0 (count 1) and at 315 s (the 7 since then).
  ASSERT_EQ(f.events.events.size(), 2u);
  EXPECT_EQ(f.events.events[0].event, ClientEvent::FailedPinServer);
  EXPECT_EQ(f.events.events[0].text, "The attempt to ping a remote server was unsuccessful (\"1\"). \"service down\"");
  EXPECT_EQ(f.events.events[1].text, "The attempt to ping a remote server was unsuccessful (\"7\"). \"service down\"");
  EXPECT_EQ(f.clock.sleeps, std::vector<seconds>(8, seconds(45)));
  EXPECT_EQ(f.services.count("title:health-check"), 1u);
  // Eight sleeps are recorded and the ninth throws, after the ninth ping.
  EXPECT_EQ(f.services.count("pin"), 9u);
}

TEST(PollingLoopTest, SuccessfulPollsSleepThePollInterval) {
  LoopFixture f(3);
  f.services.interval = seconds(20);
  EXPECT_THROW(f.app.pin_remote_server_service(), StopLoop);
  EXPECT_TRUE(f.events.events.empty());
  EXPECT_EQ(f.clock.sleeps, secs({20, 20, 20}));
  // The settings are reloaded before each ping, so a changed interval can take effect without a
  // restart; the title is set once.
  EXPECT_EQ(f.services.calls, (std::vector<std::string>{"title:health-check", "reload", "pin", "reload", "pin",
                                                         "reload", "pin", "reload", "pin"}));
}

TEST(CollectorLoopTest, CyclesAfterFirstDelayAndStartsAgainAfterAFailure) {
  LoopFixture ok(3);
  EXPECT_THROW(ok.app.run_backup_log_collector_service(), StopLoop);
  // The first delay is 5 minutes and the pause between cycles 30. The fourth sleep throws after
  // the third cycle, hence three cycles below.
  EXPECT_EQ(ok.clock.sleeps, secs({300, 1800, 1800}));
  std::vector<std::string> expected{"title:backup-log-collector"};
  for (int cycle = 0; cycle < 3; ++cycle) {
    expected.insert(expected.end(), {"reload", "collect", "delete_logs", "remove_ended_messages"});
  }
  EXPECT_EQ(ok.services.calls, expected);
  EXPECT_TRUE(ok.events.events.empty());

  LoopFixture failing(4);
  failing.services.failures["collect"] = "db locked forever";
  EXPECT_THROW(failing.app.run_backup_log_collector_service(), StopLoop);
  // A failure waits 23 hours and then starts from the top, so the 300 s first delay comes again.
  // The fifth sleep is the first delay of the third start, which is why the title is set three
  // times but only two failures are reported.
  EXPECT_EQ(failing.clock.sleeps, secs({300, 82800, 300, 82800}));
  EXPECT_EQ(failing.services.count("title:backup-log-collector"), 3u);  // set again at each start
  ASSERT_EQ(failing.events.events.size(), 2u);
  EXPECT_EQ(failing.events.events[0].event, ClientEvent::FailedRunLogsCollector);
  EXPECT_EQ(failing.events.events[0].text, "db locked forever");
}

TEST(SchedulerLoopTest, TicksWhileActiveWaitsWhileInactiveAndSurvivesErrors) {
  LoopFixture active(3);
  EXPECT_THROW(active.app.scheduled_job_service(), StopLoop);
  EXPECT_EQ(active.clock.sleeps, secs({1, 1, 1}));
  EXPECT_EQ(active.services.count("schedule"), 4u);  // the fourth tick's sleep ends the test

  LoopFixture inactive(3);
  inactive.services.active = false;
  EXPECT_THROW(inactive.app.scheduled_job_service(), StopLoop);
  EXPECT_EQ(inactive.clock.sleeps, secs({10, 10, 10}));
  EXPECT_EQ(inactive.services.count("schedule"), 0u);

  LoopFixture failing(2);
  failing.services.failures["reload"] = "bad settings";
  EXPECT_THROW(failing.app.scheduled_job_service(), StopLoop);
  EXPECT_EQ(failing.clock.sleeps, secs({55, 55}));
  EXPECT_EQ(failing.services.count("title:schedule-job"), 1u);  // the loop goes on, no restart
  // Each failed tick is reported, even with the same text; repeats are not merged as in the ping
  // loop.
  ASSERT_EQ(failing.events.events.size(), 3u);
  EXPECT_EQ(failing.events.events[0].event, ClientEvent::FailedToHandleScheduledJob);
  EXPECT_EQ(failing.events.events[0].text, "Failed to verify scheduled jobs: \"bad settings\"");
}

TEST(WatchdogLoopTest, IntervalZeroOnlySleepsOtherwiseChecksEveryInterval) {
  LoopFixture off(3);
  EXPECT_THROW(off.app.check_dbms_connections_service(), StopLoop);
  EXPECT_EQ(off.clock.sleeps, secs({10, 10, 10}));
  EXPECT_EQ(off.services.count("check_dbms"), 0u);

  LoopFixture on(2);
  on.services.down_alert_interval = 120;
  EXPECT_THROW(on.app.check_dbms_connections_service(), StopLoop);
  EXPECT_EQ(on.clock.sleeps, secs({120, 120}));
  // The check comes before the sleep: two recorded sleeps and the throwing third make three
  // checks.
  EXPECT_EQ(on.services.count("check_dbms"), 3u);

  LoopFixture failing(2);
  failing.services.down_alert_interval = 60;
  failing.services.failures["check_dbms"] = "refused";
  EXPECT_THROW(failing.app.check_dbms_connections_service(), StopLoop);
  // After a failure the loop waits 23 hours, not the 60 s of the configured interval.
  EXPECT_EQ(failing.clock.sleeps, secs({82800, 82800}));
  EXPECT_EQ(failing.services.count("title:dbms-health-check"), 3u);
  ASSERT_FALSE(failing.events.events.empty());
  EXPECT_EQ(failing.events.events[0].event, ClientEvent::FailedCheckDbmsConnections);
  EXPECT_EQ(failing.events.events[0].text, "refused");
}

TEST(UserPlanLoopTest, RefreshesEveryFourHoursAndStartsAgainAfterAFailure) {
  LoopFixture ok(2);
  EXPECT_THROW(ok.app.check_down_alert_interval_service(), StopLoop);
  EXPECT_EQ(ok.clock.sleeps, secs({14400, 14400}));
  EXPECT_EQ(ok.services.count("update_interval"), 3u);

  LoopFixture failing(2);
  failing.services.failures["update_interval"] = "no plan";
  EXPECT_THROW(failing.app.check_down_alert_interval_service(), StopLoop);
  // The pause after a failure equals the normal one, so the sleeps alone do not show a restart;
  // the title count of 3 below does.
  EXPECT_EQ(failing.clock.sleeps, secs({14400, 14400}));
  EXPECT_EQ(failing.services.count("title:user-plan"), 3u);
  ASSERT_FALSE(failing.events.events.empty());
  EXPECT_EQ(failing.events.events[0].event, ClientEvent::FailedCheckDownAlertInterval);
}

TEST(UpdateLoopTest, EndsAtOnceInAContainer) {
  LoopFixture f(5);
  f.services.in_container = true;
  // A StopLoop here would fail the test. The container check comes before even the first delay, so
  // no sleep is recorded.
  f.app.check_app_updates_service();  // returns: the process then exits
  EXPECT_TRUE(f.clock.sleeps.empty());
  EXPECT_EQ(f.services.count("update_package"), 0u);
}

TEST(UpdateLoopTest, UpdatesDailyAfterDelayAndStartsAgainAfterAFailure) {
  LoopFixture ok(3);
  EXPECT_THROW(ok.app.check_app_updates_service(), StopLoop);
  EXPECT_EQ(ok.clock.sleeps, secs({180, 82800, 82800}));

  LoopFixture failing(4);
  failing.services.failures["update_package"] = "bad package";
  EXPECT_THROW(failing.app.check_app_updates_service(), StopLoop);
  // The second 180 shows the restart: without it the sleeps after a failure would look like those
  // of successful updates.
  EXPECT_EQ(failing.clock.sleeps, secs({180, 82800, 180, 82800}));
  ASSERT_EQ(failing.events.events.size(), 2u);
  EXPECT_EQ(failing.events.events[0].event, ClientEvent::FailedCheckAppUpdates);
  EXPECT_EQ(failing.events.events[0].text, "Failed to update the app by an auto mode. \"bad package\"");
}

// The updater's quiet outcomes (nothing newer, updates off, not possible now) are no failures.
class QuietUpdateServices : public FakeServices {
 public:
  void update_package_automatically() override {
    // The base call keeps the recording of the fake before the outcome is thrown.
    FakeServices::update_package_automatically();
    throw UpdateIsActual();
  }
};

TEST(UpdateLoopTest, QuietUpdaterOutcomesAreNotReported) {
  // Built by hand, since LoopFixture owns a plain FakeServices and could not hold the overriding
  // one.
  QuietUpdateServices services;
  RecordingEvents events;
  FakeClock clock(3);
  App app(services, events, clock);
  EXPECT_THROW(app.check_app_updates_service(), StopLoop);
  EXPECT_TRUE(events.events.empty());
  // The same sleeps as after successful updates: with no second 180, the loop went on without
  // starting again.
  EXPECT_EQ(clock.sleeps, secs({180, 82800, 82800}));
}

}  // namespace
}  // namespace dorvex
