// Closing a run whose process died, through the job lifecycle, against the service emulator.
#include "daemon/job_lost_run_closer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "jobs/job_fixture.h"
#include "jobs/job_log.h"

namespace dorvex {
namespace {

using nlohmann::json;

class JobLostRunCloserTest : public testing::JobFixture {};

TEST_F(JobLostRunCloserTest, UploadsTheRunWithTheInterruptedRecordAndEndsItFailed) {
  json record = open_run(backup_job_mode::SCHEDULE);
  JobLog(db, service, environment).start_backup_log(record);  // what the dead run left behind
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

TEST_F(JobLostRunCloserTest, ARefusedEndKeepsTheRunForTheNextCycle) {
  json record = open_run(backup_job_mode::SCHEDULE);
  Row row = db.get_unfinished_backup_job().at(0);
  emulator.add_fault("UploadJobBackupX", "failure", {{"message", "down"}, {"count", 10}});
  EXPECT_THROW(JobLostRunCloser(db, service, environment).close(row, agent_key), Error);
  EXPECT_TRUE(db.get_backup_by_id(record["BackupId"]));
}

}  // namespace
}  // namespace dorvex
