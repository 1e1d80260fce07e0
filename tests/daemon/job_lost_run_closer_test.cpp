// Closing a run whose process died, through the job lifecycle, against the service emulator.
#include "core/run_codes.h"
#include "daemon/job_lost_run_closer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "jobs/job_fixture.h"
#include "jobs/job_log.h"
#include "jobs/run_settings.h"
#include "jobs/run_state.h"

namespace dorvex {
namespace {

using nlohmann::json;

class JobLostRunCloserTest : public testing::JobFixture {};

TEST_F(JobLostRunCloserTest, UploadsTheRunWithTheInterruptedRecordAndEndsItFailed) {
  json record = open_run(backup_job_mode::SCHEDULE);
  RunState dead_run = read_run_state(record);
  JobLog(db, service, environment).start_backup_log(dead_run, read_run_settings(record));  // what the dead run left behind
  const std::int64_t backup_id = record["BackupId"];
  Row row = db.get_unfinished_backup_job().at(0);

  JobLostRunCloser(db, service, environment).close(row, agent_key);

  json runs = emulator.runs();
  ASSERT_EQ(runs.size(), 1u);
  json run = emulator.run(runs[0]["BackupId"]);
  ASSERT_EQ(run["LogRecords"].size(), 2u);
  EXPECT_EQ(run["LogRecords"][1]["ActionType"], "Job_RunError1");
  EXPECT_EQ(run["LogRecords"][1]["Severity"], 4);
  EXPECT_EQ(run["LogRecords"][1]["BackupLogParamRecords"][0]["ParamValue"],
            "[JOB:1001] The backup job was unexpectedly interrupted. ");
  EXPECT_EQ(run["Bulk"]["Mode"], 2);
  EXPECT_EQ(run["End"]["IsSuccess"], false);
  EXPECT_EQ(run["End"]["MailLogInfo"]["SmtpInfo"]["MailTo"], "ops@x");
  EXPECT_FALSE(db.get_backup_by_id(backup_id));  // confirmed and closed: nothing left locally
}

// While the service does not take the run's log, the run stays open for the next cycle: ended
// now, it would be closed locally for good and its log and end report never sent. The
// interrupted-job record is written once however many attempts it takes.
class UndeliveredLogTest : public testing::JobFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(UndeliveredLogTest, KeepsTheRunOpenAndTheRecordIsWrittenOnce) {
  const bool dead_run_left_records = GetParam();
  json record = open_run(backup_job_mode::SCHEDULE);
  RunState dead_run = read_run_state(record);
  if (dead_run_left_records) JobLog(db, service, environment).start_backup_log(dead_run, read_run_settings(record));
  const std::int64_t backup_id = record["BackupId"];

  emulator.add_fault("UploadJobBackupX", "failure", {{"message", "down"}, {"count", 10}});
  for (int attempt = 0; attempt < 2; ++attempt) {
    Row row = db.get_unfinished_backup_job().at(0);
    EXPECT_THROW(JobLostRunCloser(db, service, environment).close(row, agent_key), Error);
  }
  ASSERT_EQ(db.get_unfinished_backup_job().size(), 1u);
  // With records left by the dead run nothing is added while the service is away; without
  // them the interrupted record was written, and only once.
  ASSERT_EQ(unsent_count(backup_id), 1);
  EXPECT_EQ(db.get_backup_logs(backup_id).at(0).text("ActionType"),
            dead_run_left_records ? "Job_ScheduledStart5" : "Job_RunError1");
  EXPECT_TRUE(calls_of("EndJob").empty());

  emulator.clear_faults();
  JobLostRunCloser(db, service, environment).close(db.get_unfinished_backup_job().at(0), agent_key);
  json runs = emulator.runs();
  ASSERT_EQ(runs.size(), 1u);
  json run = emulator.run(runs[0]["BackupId"]);
  ASSERT_EQ(run["LogRecords"].size(), dead_run_left_records ? 2u : 1u);
  EXPECT_EQ(run["LogRecords"].back()["BackupLogParamRecords"][0]["ParamValue"],
            "[JOB:1001] The backup job was unexpectedly interrupted. ");
  EXPECT_EQ(run["End"]["IsSuccess"], false);
  EXPECT_TRUE(db.get_unfinished_backup_job().empty());
  EXPECT_FALSE(db.get_backup_by_id(backup_id));
}

INSTANTIATE_TEST_SUITE_P(DeadRunLeftRecords, UndeliveredLogTest, ::testing::Bool());

}  // namespace
}  // namespace dorvex
