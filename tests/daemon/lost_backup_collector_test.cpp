/*
 * Runs LostBackupCollector against a local database with a fake clock, recorded events and a
 * recording closer, so that what it closes, reports and sleeps can be compared exactly. The
 * fixture stores an active agent and job 7, add_backup writes runs of a chosen age, and process
 * rows tie some of them to live child processes. One call of cleanup_lost_backup_logs goes through
 * the stored runs, and the tests then read closer, events and clock. The agent must be stored
 * before that call, since without it nothing is closed or reported.
 */
#include "daemon/lost_backup_collector.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/run_codes.h"
#include "daemon/daemon_fakes.h"
#include "daemon/titled_child.h"
#include "store/local_db.h"
#include "support/temp_app_dir.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {
namespace {

using std::chrono::seconds;

// Stands in for the real closing step. closed and keys grow together, so entry i of one belongs to
// entry i of the other.
class RecordingCloser : public LostRunCloser {
 public:
  void close(const Row& backup, std::string_view agent_key) override {
    closed.push_back(*backup.integer("Id"));
    // The view is copied into a string, because it need not outlive the call.
    keys.emplace_back(agent_key);
  }
  std::vector<std::int64_t> closed;
  std::vector<std::string> keys;
};

class LostBackupCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.create_db_tables_and_update_db_version();
    db.execute("INSERT INTO Agent (AgentKey, AgentId, IsActive) VALUES ('agent-key', 'agent-id', 1)");
    db.add_job(nlohmann::json{{"JobId", 7}, {"JobName", "nightly"}});
  }

  // A run of job_id started hours ago; start_text replaces the time when given.
  std::int64_t add_backup(std::int64_t job_id, double hours, std::optional<std::int64_t> remote_id = {},
                          std::optional<std::string> start_text = {}) {
    std::int64_t id = db.add_backup(job_id, "F", std::nullopt).backup_last_row_id;
    // The age is cut to whole seconds: 1.5 hours becomes 5400 s before the fake present.
    auto started = clock.wall_now() - std::chrono::seconds(static_cast<long>(hours * 3600));
    db.execute("UPDATE Backup SET StartTime = ?, RemoteId = ? WHERE Id = ?",
               {start_text.value_or(format_full(local_from_time_point(started))), remote_id, id});
    return id;
  }

  // Declared before db, so the directory is set up before the database object and outlives it.
  testing::TempAppDir app;
  LocalDB db;
  testing::FakeClock clock;
  testing::RecordingEvents events;
  RecordingCloser closer;
};

TEST_F(LostBackupCollectorTest, ClosesOnlyOldRunsWhoseProcessesAreGone) {
  testing::TitledChild job_process("Dorvex-job-7-service");
  ASSERT_TRUE(job_process.started());
  // Not the test process itself: earlier tests in this executable may have titled it as a job.
  testing::TitledChild foreign_process("postgres: checkpointer");
  ASSERT_TRUE(foreign_process.started());

  const std::int64_t old_lost = add_backup(7, 24);
  // 22 hours is still too young to count as lost, while the 24 hours of old_lost are enough.
  const std::int64_t young_lost = add_backup(7, 22);
  const std::int64_t alive_by_id = add_backup(7, 48);
  const std::int64_t alive_by_remote_id = add_backup(7, 48, 9004);
  const std::int64_t alive_by_job_id = add_backup(5, 48);
  const std::int64_t pid_reused = add_backup(7, 48);
  const std::int64_t job_gone = add_backup(99, 48);
  db.add_process(job_process.pid(), 1001, alive_by_id, process_types::BACKUP);
  // 9004 is the RemoteId of alive_by_remote_id, and the 5 in the next record is the job of
  // alive_by_job_id: a process record may hold either in place of the local run id.
  db.add_process(job_process.pid(), 1002, 9004, process_types::BACKUP);
  db.add_process(job_process.pid(), 1003, 5, process_types::BACKUP);
  // A live process that is not one of ours: the PID was given to another program.
  db.add_process(foreign_process.pid(), 1004, pid_reused, process_types::BACKUP);
  // A running restore does not keep a backup alive.
  db.add_process(job_process.pid(), 1005, job_gone, process_types::RESTORE_BACKUP);

  LostBackupCollector(db, events, closer, clock).cleanup_lost_backup_logs();

  // pid_reused is closed although its PID is alive, because that process has a foreign title.
  EXPECT_EQ(closer.closed, (std::vector<std::int64_t>{old_lost, pid_reused}));  // job 99 is not stored
  EXPECT_EQ(closer.keys, (std::vector<std::string>{"agent-key", "agent-key"}));
  // One event for each run found lost: old_lost, pid_reused and job_gone. The last is reported
  // before its missing job stops the closing.
  ASSERT_EQ(events.events.size(), 3u);
  for (const auto& sent : events.events) EXPECT_EQ(sent.event, ClientEvent::TraceAppError);
  EXPECT_TRUE(events.events[0].text.starts_with("Incomplete backup detected with invalid pid. BackupId:\"" +
                                                std::to_string(old_lost) + "\", BackupRemouteId:\"None\", Process: \""));
  EXPECT_NE(events.events[0].text.find(std::to_string(job_process.pid())), std::string::npos);
  EXPECT_NE(events.events[2].text.find("BackupId:\"" + std::to_string(job_gone) + "\""), std::string::npos);
  // A 15 s pause follows each of the three lost runs, the one that could not be closed included;
  // runs that are young or alive cost no sleep.
  EXPECT_EQ(clock.sleeps, std::vector<seconds>(3, seconds(15)));
  (void)young_lost;
  (void)alive_by_remote_id;
  (void)alive_by_job_id;
}

TEST_F(LostBackupCollectorTest, AFailingRunIsReportedAndTheNextOneStillHandled) {
  // A start time that cannot be parsed makes the handling of this run throw.
  add_backup(7, 48, std::nullopt, std::string("yesterday"));
  const std::int64_t lost = add_backup(7, 30);
  LostBackupCollector(db, events, closer, clock).cleanup_lost_backup_logs();
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[0].event, ClientEvent::FailedRunLogsCollector);
  EXPECT_EQ(events.events[0].text, "Failed to handle unsent backup logs - \"Failed to convert yesterday to date: Unknow format.\"");
  EXPECT_EQ(closer.closed, std::vector<std::int64_t>{lost});
  // The failed run costs a 300 s pause, the handled one the usual 15 s.
  EXPECT_EQ(clock.sleeps, (std::vector<seconds>{seconds(300), seconds(15)}));
}

TEST_F(LostBackupCollectorTest, ClosingIsNotAvailableYetAndSaysSo) {
  add_backup(7, 30);
  PendingLostRunCloser pending;
  LostBackupCollector(db, events, pending, clock).cleanup_lost_backup_logs();
  // The run is reported as lost before closing is tried, so the failure comes as a second event,
  // and the 300 s pause replaces the 15 s one.
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[0].event, ClientEvent::TraceAppError);
  EXPECT_EQ(events.events[1].event, ClientEvent::FailedRunLogsCollector);
  EXPECT_NE(events.events[1].text.find("not available yet"), std::string::npos);
  EXPECT_EQ(clock.sleeps, std::vector<seconds>{seconds(300)});
}

TEST_F(LostBackupCollectorTest, NothingWithoutARegisteredAgent) {
  add_backup(7, 30);
  db.execute("DELETE FROM Agent");
  LostBackupCollector(db, events, closer, clock).cleanup_lost_backup_logs();
  EXPECT_TRUE(closer.closed.empty());
  EXPECT_TRUE(events.events.empty());
}

}  // namespace
}  // namespace dorvex
