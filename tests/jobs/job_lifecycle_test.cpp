// The life of a run: announcing it (quiet and intensive), counting errors, per-object results,
// the silent-run cleanup, the end report and the cancel of a running run process.
#include "core/run_codes.h"
#include "jobs/job.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "jobs/job_fixture.h"
#include "platform/child_process.h"
#include "platform/pipe.h"
#include "platform/process_title.h"
#include "util/dates.h"

namespace dorvex {
namespace {

using nlohmann::json;
using testing::JobFixture;
using testing::start_titled_run;

// Ordering by Id gives the order in which the records were stored. A missing action type becomes
// an empty string, so the record still counts in the size.
std::vector<std::string> stored_actions(LocalDB& db, std::int64_t backup_id) {
  std::vector<std::string> out;
  for (const Row& row : db.fetch_all("SELECT ActionType FROM BackupLog WHERE BackupId = ? ORDER BY Id", {backup_id})) {
    out.push_back(row.text("ActionType").value_or(""));
  }
  return out;
}

class JobLifecycleTest : public JobFixture {
 protected:
  // Loads the record into the fixture's one Job and returns that same object for chaining. A
  // second call in a test replaces the record of the first.
  Job& job_for(const json& record) {
    job.set_record(record, true);
    return job;
  }

  // A result of the run for object_type of name; outcomes: (destination id, success) pairs.
  static ObjectResult object(const std::string& name, int object_type,
                             std::vector<std::pair<std::int64_t, bool>> outcomes = {}) {
    ObjectResult result;
    result.object_name = name;
    result.full_object_name = name;
    result.object_type = object_type;
    for (const auto& [id, success] : outcomes) result.destinations.push_back({id, false, success, nullptr});
    return result;
  }

  // Reads the stored result of job 7 for one object and object type. Type codes keep separate rows
  // for the same name, which is how a test can tell the full, differential and log results of
  // "shop" apart.
  json result_of(const std::string& name, int object_type) {
    auto row = db.get_object_backup_result(name, 7, object_type);
    // Without a row the result is a null value, so a comparison of its fields with 0 or 1 fails
    // the test rather than passing by accident.
    if (!row) return nullptr;
    return {{"IsSuccess", row->integer("IsSuccess").value_or(-1)}, {"BackupType", row->text("BackupType").value_or("")},
            {"Id", row->integer("ObjectBackupResultId").value_or(0)}};
  }

  // Built after the base class's members, which it needs as constructor arguments.
  Job job{db, service, environment, planner};
};

TEST_F(JobLifecycleTest, QuietRunKeepsTheLocalIdAndAsksNothing) {
  json record = open_run();
  job_for(record).begin_job();
  EXPECT_FALSE(job.backup_remote_id());
  EXPECT_EQ(db.get_process_by_main_id(record["BackupId"], process_types::BACKUP).size(), 1u);
  // calls() also lists refused calls, so this shows that the service was not even asked.
  EXPECT_TRUE(emulator.calls("BeginJob").empty());
}

TEST_F(JobLifecycleTest, IntensiveRunLearnsTheServiceIdAndMovesTheRegistryRow) {
  // Must be set before begin_job(), which decides there whether to ask the service for an id.
  environment.intensive = true;
  json record = open_run();
  job_for(record).begin_job();
  ASSERT_TRUE(job.backup_remote_id());
  const std::int64_t remote_id = job.backup_remote_id().value();
  // The row is moved, not copied: one under the service's id and none left under the local one. A
  // leftover row would make the run look as if it were running twice.
  EXPECT_EQ(db.get_process_by_main_id(remote_id, process_types::BACKUP).size(), 1u);
  EXPECT_TRUE(db.get_process_by_main_id(record["BackupId"], process_types::BACKUP).empty());
  EXPECT_EQ(db.get_backup_by_id(record["BackupId"])->integer("RemoteId"), remote_id);
  // The key is the same on both sides, while the numeric ids differ in origin.
  EXPECT_EQ(emulator.run(remote_id)["BackupKey"], record["BackupKey"]);
}

TEST_F(JobLifecycleTest, RefusedBeginGoesOnWithTheLocalId) {
  json record = open_run();
  record["IsSilentMode"] = false;
  emulator.add_fault("BeginJob", "failure", {{"message", "no"}});
  // A refused begin is not an error for the caller, unlike a refused end, which end_job() throws.
  EXPECT_NO_THROW(job_for(record).begin_job());
  EXPECT_FALSE(job.backup_remote_id());
  EXPECT_EQ(db.get_process_by_main_id(record["BackupId"], process_types::BACKUP).size(), 1u);
}

TEST_F(JobLifecycleTest, ErrorsAreCountedAndLoggedWithTheKnowledgeBaseCode) {
  json record = open_run();
  // The text of the error decides the code: the missing mysqldump command puts
  // "#[DBMS-MYSQL:100001] " in front of the unchanged message.
  job_for(record).catch_job_error("/bin/sh: mysqldump: command not found");
  job.catch_job_warning("slow disk");
  // One error and one warning were reported, and the count is 1, so a warning doesn't make the run
  // fail.
  EXPECT_EQ(job.totals().count_job_errors, 1);
  EXPECT_FALSE(job.is_backup_result_success());
  job.log().verify_file(job.state(), "shop.zip");  // what follows them is information again
  auto logs = db.fetch_all("SELECT Id, ActionType, Severity FROM BackupLog WHERE BackupId = ? ORDER BY Id", {record["BackupId"].get<std::int64_t>()});
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].integer("Severity"), severity_params::Error);
  EXPECT_EQ(logs[1].integer("Severity"), severity_params::Warning);
  EXPECT_EQ(logs[2].integer("Severity"), severity_params::Info);
  const std::string error = db.get_backup_log_params(logs[0].integer("Id").value())[0].text("ParamValue").value();
  EXPECT_EQ(error, "#[DBMS-MYSQL:100001] /bin/sh: mysqldump: command not found");
}

TEST_F(JobLifecycleTest, OneFailedDatabaseMakesEveryObjectOfTheRunUnsuccessful) {
  json record = open_run();
  record["ServerType"] = "mysql";
  // The error count is set by hand and must be in place before set_object_backup_result() runs,
  // since it decides the success of all the objects.
  job_for(record).totals().count_job_errors = 1;
  job.results() = {object("shop", 1, {{5, false}}), object("crm", 1, {{5, true}})};
  job.set_object_backup_result();
  EXPECT_EQ(result_of("shop", 1)["IsSuccess"], 0);
  // The backup of "crm" reached its destination, yet its object result is 0 because the run as a
  // whole has an error.
  EXPECT_EQ(result_of("crm", 1)["IsSuccess"], 0);
  EXPECT_EQ(result_of("crm", 1)["BackupType"], "f");
  // Each destination keeps its own outcome.
  EXPECT_EQ(db.get_object_destination_result(result_of("shop", 1)["Id"], 5)->integer("IsSuccess"), 0);
  EXPECT_EQ(db.get_object_destination_result(result_of("crm", 1)["Id"], 5)->integer("IsSuccess"), 1);
}

TEST_F(JobLifecycleTest, SuccessfulFullBackupRestartsTheChains) {
  const DateTime earlier{2026, 12, 1, 1, 0, 0, 0};
  // Seeds failed results for type codes 2 ("d") and 3 ("l"), so that a later 1 can only come from
  // the run under test.
  db.add_object_backup_result("shop", false, 7, "d", 2, 1, earlier, std::string("mysql"));
  db.add_object_backup_result("shop", false, 7, "l", 3, 1, earlier, std::string("mysql"));
  json record = open_run();
  record["ServerType"] = "mysql";
  job_for(record).results() = {object("shop", 1)};
  job.set_object_backup_result();
  EXPECT_EQ(result_of("shop", 1)["IsSuccess"], 1);
  // The run listed only type 1 for "shop". Types 2 and 3 turn from 0 to 1 because a good full
  // backup gives both chains a new base.
  EXPECT_EQ(result_of("shop", 2)["IsSuccess"], 1);
  EXPECT_EQ(result_of("shop", 3)["IsSuccess"], 1);

  // A later failed DIFF run resets the DIFF result of the listed database only.
  json diff = open_run(backup_job_mode::MANUAL, "DIFF");
  diff["Databases"] = {"shop"};
  job_for(diff).reset_object_backup_result();
  // Only type 2 falls back to 0; the full backup from the earlier run still counts as good.
  EXPECT_EQ(result_of("shop", 2)["IsSuccess"], 0);
  EXPECT_EQ(result_of("shop", 1)["IsSuccess"], 1);
}

TEST_F(JobLifecycleTest, SilentSuccessfulRunKeepsOnlyStartTypeChangeAndFinish) {
  json record = open_run();
  Job& run = job_for(record);
  // Five records go in. The working folders and the verified file are routine and are dropped by
  // the cleanup, which leaves three in their original order.
  run.log().start_backup_log(run.state(), run.run_settings());
  run.log().working_folders_log(run.state(), run.run_settings().path_to_backup, 0);
  run.log().backup_type_changed(run.state(), "shop", "DIFF", "FULL", severity_params::Warning);
  run.log().verify_file(run.state(), "shop.zip");
  run.log().finish_job_log(run.state(), true, run.run_settings().job_name);
  run.cleanup_backup_job_logs();
  EXPECT_EQ(stored_actions(db, record["BackupId"]),
            (std::vector<std::string>{"Job_Start5", "Job_ChangeBackupType4", "Job_FinishedSuccessfully1"}));
}

TEST_F(JobLifecycleTest, EndJobReportsClosesAndRemovesTheConfirmedHistory) {
  json record = open_run();
  Job& run = job_for(record);
  run.totals().general_size = 2048;
  const std::int64_t backup_id = record["BackupId"];
  run.log().start_backup_log(run.state(), run.run_settings());
  // The run is quiet and never called begin_job(), so this bulk upload is what gives it a service
  // id. It also confirms the stored records, which end_job() needs before it may delete them.
  run.send_unsend_backup_logs(backup_id, backup_job_mode::MANUAL);
  const std::int64_t remote_id = run.backup_remote_id().value();
  run.end_job();
  EXPECT_FALSE(db.get_backup_by_id(backup_id));  // confirmed and reported: gone
  EXPECT_TRUE(db.get_process(7, process_types::BACKUP).empty());
  json end = emulator.run(remote_id)["End"];
  EXPECT_EQ(end["IsSuccess"], true);
  // The size reported to the service is the general_size of the totals, here 2048.
  EXPECT_EQ(end["Size"], 2048);
}

TEST_F(JobLifecycleTest, RefusedEndKeepsTheHistoryButClosesTheRun) {
  environment.intensive = true;
  json record = open_run();
  Job& run = job_for(record);
  const std::int64_t backup_id = record["BackupId"];
  run.begin_job();
  run.log().start_backup_log(run.state(), run.run_settings());
  // The refusal holds for up to ten calls, so a repeated attempt is refused as well.
  emulator.add_fault("EndJob", "failure", {{"message", "refused"}, {"count", 10}});
  EXPECT_THROW(run.end_job(), Error);
  auto row = db.get_backup_by_id(backup_id);
  ASSERT_TRUE(row);
  // The local row gets its end time and the registry row goes even though the service refused.
  // Otherwise the job would seem to be still running.
  EXPECT_FALSE(row->is_null("EndTime"));
  // The history stays, because the service has not accepted the end of the run.
  EXPECT_EQ(stored_actions(db, backup_id).size(), 1u);
  EXPECT_TRUE(db.get_process(7, process_types::BACKUP).empty());
}

TEST_F(JobLifecycleTest, CancelKillsTheRunProcessAndReportsItFailed) {
  environment.intensive = true;
  json record = open_run();
  Job& run = job_for(record);
  run.begin_job();
  const std::int64_t remote_id = run.backup_remote_id().value();
  const std::int64_t backup_id = record["BackupId"];

  // The run process: a child with a run's service title, registered under the service's id.
  ChildProcess child = start_titled_run();
  // begin_job() has moved the run to the service's id, so the child must be registered under that
  // id for the cancel to find it.
  db.add_process(child.pid(), 7, remote_id, process_types::BACKUP);

  // A separate Job that was given no record: the cancel has to gather all it needs from the id and
  // the database.
  Job canceller(db, service, environment, planner);
  canceller.cancel_job(remote_id);

  // A child ended by a signal reports 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  EXPECT_TRUE(db.get_process_by_main_id(remote_id, process_types::BACKUP).empty());
  json service_run = emulator.run(remote_id);
  EXPECT_EQ(service_run["End"]["IsSuccess"], false);
  EXPECT_EQ(service_run["End"]["Status"], 3);
  // The flag makes the test fail when no such record arrives, since the check inside the loop
  // would then never run.
  bool cancelled_logged = false;
  for (const auto& entry : service_run["LogRecords"]) {
    if (entry["ActionType"] == "Job_JobCancelled1") {
      cancelled_logged = true;
      // The trailing space is part of the stored text.
      EXPECT_EQ(entry["BackupLogParamRecords"][0]["ParamValue"], "The job is canceled by a user. ");
    }
  }
  EXPECT_TRUE(cancelled_logged);
  EXPECT_FALSE(db.get_backup_by_id(backup_id));
}

TEST_F(JobLifecycleTest, QuietRunIsCancelledByTheLocalIdItIsRegisteredUnder) {
  json record = open_run();
  Job& run = job_for(record);
  run.begin_job();
  const std::int64_t backup_id = record["BackupId"];
  run.log().start_backup_log(run.state(), run.run_settings());
  ChildProcess child = start_titled_run();
  // A quiet run has no service id, so its local id is the only one the registry can hold.
  db.add_process(child.pid(), 7, backup_id, process_types::BACKUP);

  Job canceller(db, service, environment, planner);
  canceller.cancel_job(backup_id);  // what the daemon's stop passes for a quiet run

  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  json runs = emulator.runs();
  ASSERT_EQ(runs.size(), 1u);  // the bulk upload told the service of the run
  // The service gave the id during the upload in cancel_job(), so the test has to ask the emulator
  // for it.
  json service_run = emulator.run(runs[0]["BackupId"]);
  // The start record and the cancel record. The start record had been waiting in the local
  // database and is delivered first.
  EXPECT_EQ(service_run["LogRecords"].size(), 2u);
  EXPECT_EQ(service_run["LogRecords"][1]["ActionType"], "Job_JobCancelled1");
  EXPECT_EQ(service_run["End"]["IsSuccess"], false);
  EXPECT_FALSE(db.get_backup_by_id(backup_id));
}

TEST_F(JobLifecycleTest, CancelOfAnUnknownRunSaysSo) {
  // The catch block compares the message, which EXPECT_THROW alone doesn't do. FAIL() covers the
  // case where nothing is thrown.
  try {
    job.cancel_job(424242);
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Backup was not found by a remote id - \"424242\". ");
  }
}

TEST_F(JobLifecycleTest, CancelNeverKillsAProcessThatIsNotARun) {
  environment.intensive = true;
  json record = open_run();
  job_for(record).begin_job();
  const std::int64_t remote_id = job.backup_remote_id().value();
  // A PID the system gave to another program after the run died: no service title.
  ChildProcess stranger = run_additional_process([] {
    for (;;) ::pause();
  });
  db.add_process(stranger.pid(), 7, remote_id, process_types::BACKUP);
  Job canceller(db, service, environment, planner);
  canceller.cancel_job(remote_id);
  EXPECT_EQ(::kill(stranger.pid(), 0), 0);
  // The stale registry row is removed all the same, so the run no longer counts as running.
  EXPECT_TRUE(db.get_process_by_main_id(remote_id, process_types::BACKUP).empty());
}

TEST_F(JobLifecycleTest, ClosingRecordOfALostRun) {
  json record = open_run();
  // Written straight into the database, so the run looks as if it had learnt its service id before
  // it was lost.
  db.update_backup_remote_id(record["BackupId"], 5123);
  Row row = *db.get_backup_by_id(record["BackupId"]);
  const ClosingRun closed = job.get_backup_settings(row, agent_key);
  EXPECT_TRUE(closed.state.is_silent_mode);
  EXPECT_EQ(closed.state.backup_id, record["BackupId"].get<std::int64_t>());
  EXPECT_EQ(closed.state.backup_remote_id, 5123);
  // A lost run can't report its own outcome. It starts with one counted error, so that it is
  // closed as failed.
  EXPECT_EQ(closed.totals.count_job_errors, 1);
  // open_run() made a MANUAL record, but the mode isn't passed to the stored row, so a closing run
  // is given SCHEDULE. State and settings must agree on it.
  EXPECT_EQ(closed.state.job_mode, backup_job_mode::SCHEDULE);
  EXPECT_EQ(closed.settings.job_mode, backup_job_mode::SCHEDULE);
  EXPECT_EQ(closed.settings.backup_key, record["BackupKey"].get<std::string>());
  // Comes from the job document stored in SetUp(), not from the run's record.
  EXPECT_EQ(closed.settings.email.failure_mail_address_to, "ops@x");
  EXPECT_TRUE(closed.settings.email.email_info_enabled);
  // Taken over, the run is one that failed.
  job.take_over(closed);
  EXPECT_FALSE(job.is_backup_result_success());
  EXPECT_EQ(job.backup_remote_id(), 5123);
}

TEST(JobBackupTypeTest, LettersOfTheObjectTypes) {
  // Several codes share a letter: 1, 4 and 6 all give "f". Code 0 gives "u", and 7, the first
  // above this range, is refused instead of getting a default letter.
  const std::pair<int, std::string> cases[] = {{1, "f"}, {2, "d"}, {3, "l"}, {4, "f"}, {5, "i"}, {0, "u"}, {6, "f"}};
  for (const auto& [code, letter] : cases) EXPECT_EQ(Job::get_backup_type(code), letter) << code;
  EXPECT_THROW(Job::get_backup_type(7), Error);
}

}  // namespace
}  // namespace dorvex
