// PlainJob: the guard against double runs, the run-kind choice and the report of a run that
// failed, with the pipeline replaced by a recording stand-in and the service emulated.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/run_codes.h"
#include "core/errors.h"
#include "daemon/titled_child.h"
#include "engine/plain_job.h"
#include "support/registered_agent.h"
#include "store/local_db.h"

namespace dorvex {
namespace {

using testing::RegisteredAgent;
using testing::json;

// Drives PlainJob::run_job with a real local store, an emulated service and a pipeline replaced by
// lambdas. A test stores jobs, builds a Harness and calls make for a fresh PlainJob per run; the
// job's document decides whether the backup or the maintenance seam receives the request. The
// result has three states: true for success, false for a run that ended with errors, and no value
// for a run that did not start. Harness vectors, the output stream and the emulator's recorded
// calls show what each run reported.
constexpr const char* kBackupJob =
    "<JobInfo JobType='Backup'><EmailInfo><FailureMail AddressTo='ops@example.com'/></EmailInfo></JobInfo>";

// A PlainJob whose pipeline records the requests it got and answers (or raises) as told.
struct Harness {
  std::vector<JobRequest> backups;
  std::vector<JobRequest> maintenance;
  std::vector<std::string> events;
  std::ostringstream out;
  // Tests swap this function to make a run succeed, return false or throw; the seam looks it up
  // when called.
  std::function<bool(const JobRequest&)> pipeline = [](const JobRequest&) { return true; };

  PlainJob make() {
    PlainJobSeams seams;
    // The lambdas capture this and the stream is passed by address, so the harness must outlive
    // the PlainJob it makes.
    seams.run_backup_job = [this](const JobRequest& request) {
      // Recorded before the pipeline is asked, so a request whose pipeline throws is still
      // counted.
      backups.push_back(request);
      return pipeline(request);
    };
    seams.handle_maintenance_job = [this](const JobRequest& request) {
      maintenance.push_back(request);
      return true;
    };
    seams.failed_to_handle_scheduled_job = [this](std::string_view text) { events.emplace_back(text); };
    seams.out = &out;
    return PlainJob(std::move(seams));
  }
};

JobRequest request_for(std::int64_t job_id, int mode) {
  JobRequest request;
  request.job_id = job_id;
  request.job_backup_type = "FULL";
  request.job_mode = mode;
  return request;
}

std::string kernel_name() {
  // Linux keeps at most 15 bytes of a process name here, so a longer title reads back cut off.
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(PlainJobTest, RunsTheStoredJobsKindAndStampsItsStart) {
  RegisteredAgent agent;
  LocalDB db;
  db.add_job(json{{"JobId", 7}, {"JobName", "nightly"}, {"JobInfo", kBackupJob}});
  db.add_job(json{{"JobId", 8}, {"JobName", "tidy"}, {"JobInfo", "<JobInfo JobType='Maintenance'/>"}});
  Harness harness;

  EXPECT_EQ(harness.make().run_job(request_for(7, backup_job_mode::MANUAL)), std::optional<bool>(true));
  ASSERT_EQ(harness.backups.size(), 1u);
  EXPECT_FALSE(harness.backups[0].is_maintenance_job);
  EXPECT_EQ(harness.backups[0].job_id, 7);
  // The start time is written to the stored job, which had none when it was added.
  EXPECT_TRUE(db.get_job_by_id(7)->text("LastRunAt"));
  // The 15 characters kept from a title such as Dorvex-job-7-service.
  EXPECT_EQ(kernel_name(), "Dorvex-job-7-se");  // the registry's test recognises the run by it

  // A run that ended with counted errors is a false result, not an error.
  harness.pipeline = [](const JobRequest&) { return false; };
  EXPECT_EQ(harness.make().run_job(request_for(7, backup_job_mode::CLI)), std::optional<bool>(false));
  EXPECT_TRUE(harness.events.empty());

  EXPECT_EQ(harness.make().run_job(request_for(8, backup_job_mode::SCHEDULE)), std::optional<bool>(true));
  ASSERT_EQ(harness.maintenance.size(), 1u);
  EXPECT_TRUE(harness.maintenance[0].is_maintenance_job);
  // Still the two runs of job 7: the maintenance job went to the other seam alone.
  EXPECT_EQ(harness.backups.size(), 2u);

  // A document in the request wins over the store (the job need not be stored at all).
  JobRequest with_document = request_for(9, backup_job_mode::SCHEDULE);
  // Job 9 was not added to the store, so its kind can come only from this document.
  with_document.job_info = "<JobInfo JobType='Maintenance'/>";
  EXPECT_EQ(harness.make().run_job(with_document), std::optional<bool>(true));
  EXPECT_EQ(harness.maintenance.size(), 2u);
  EXPECT_EQ(agent.emulator.calls("EndJob").size(), 0u);  // nothing failed, nothing traced
}

TEST(PlainJobTest, ASecondRunOfARunningJobDoesNotStartAndReportsNothing) {
  RegisteredAgent agent;
  LocalDB db;
  db.add_job(json{{"JobId", 7}, {"JobName", "nightly"}, {"JobInfo", kBackupJob}});
  // The guard needs a live process that carries the job's service title as well as a row in the
  // process table, so a real child is started under that title.
  testing::TitledChild running("Dorvex-job-7-service");
  ASSERT_TRUE(running.started());
  db.add_process(running.pid(), 7, 7, process_types::BACKUP);

  Harness harness;
  EXPECT_EQ(harness.make().run_job(request_for(7, backup_job_mode::SCHEDULE)), std::nullopt);
  // The scheduled run goes first because the stream accumulates: it must leave no text, while the
  // command-line run after it prints the notice.
  EXPECT_EQ(harness.out.str(), "");
  EXPECT_EQ(harness.make().run_job(request_for(7, backup_job_mode::CLI)), std::nullopt);
  EXPECT_NE(harness.out.str().find("Backup job alredy running"), std::string::npos);
  EXPECT_TRUE(harness.backups.empty());
  EXPECT_TRUE(harness.events.empty());
  // The refused run leaves no trace: no start stamp and no BeginJob call.
  EXPECT_FALSE(db.get_job_by_id(7)->text("LastRunAt"));
  EXPECT_EQ(agent.emulator.calls("BeginJob").size(), 0u);

  // A recorded PID whose process carries no service title is not a running job.
  db.delete_process_by_pid(running.pid());
  // The parent process is alive but has another title, so the run goes ahead. The child's row had
  // to be deleted first, since the child is still running and would block the job again.
  db.add_process(::getppid(), 7, 7, process_types::BACKUP);
  EXPECT_EQ(harness.make().run_job(request_for(7, backup_job_mode::SCHEDULE)), std::optional<bool>(true));
}

TEST(PlainJobTest, AFailedRunIsTracedAndReachesManualAndCommandLineCallersOnly) {
  RegisteredAgent agent;
  LocalDB db;
  db.add_job(json{{"JobId", 7}, {"JobName", "nightly"}, {"JobInfo", kBackupJob}});
  struct Case {
    int mode;
    bool raises;
  };
  const Case cases[] = {{backup_job_mode::MANUAL, true}, {backup_job_mode::CLI, true}, {backup_job_mode::SCHEDULE, false}};
  // The emulator lives through the whole loop, so its EndJob calls add up to 1, 2 and 3, and
  // back() is the one from the current case.
  std::size_t traced = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Harness harness;
    // The return type must be spelled out: a body that only throws would be deduced as void, which
    // does not fit a function returning bool.
    harness.pipeline = [](const JobRequest&) -> bool { throw Error("the dump exploded"); };
    JobRequest request = request_for(7, c.mode);
    request.message_id = 1234;
    if (c.raises) {
      EXPECT_THROW(harness.make().run_job(request), Error);
    } else {
      // A scheduled run turns the error into a false result; the other two modes rethrow it after
      // the same report.
      EXPECT_EQ(harness.make().run_job(request), std::optional<bool>(false));
    }
    EXPECT_EQ(harness.events, std::vector<std::string>{"Execution of the job failed: the dump exploded"});
    auto ends = agent.emulator.calls("EndJob");
    ASSERT_EQ(ends.size(), ++traced);
    const json& end = ends.back().at("body");
    EXPECT_EQ(end.at("IsSuccess"), false);
    // The address comes from the FailureMail element of the stored job document and travels with
    // the failed EndJob.
    EXPECT_EQ(end.at("MailLogInfo").dump().find("ops@example.com") != std::string::npos, true) << end.dump();
    auto begins = agent.emulator.calls("BeginJob");
    // The request's message id is passed on when the failed run is opened at the service.
    EXPECT_EQ(begins.back().at("body").at("MessageId"), 1234);
  }

  // A request without a job id starts nothing and reports nothing.
  Harness harness;
  try {
    // A missing id raises even in schedule mode, where a failed run would have returned false.
    harness.make().run_job(request_for(0, backup_job_mode::SCHEDULE));
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "JobId is not defined");
  }
  EXPECT_TRUE(harness.events.empty());

  // When the report itself fails, that is said too.
  agent.emulator.add_fault("BeginJob", "failure", json{{"message", "the service is busy"}, {"count", 1}});
  harness.pipeline = [](const JobRequest&) -> bool { throw Error("no agent"); };
  EXPECT_EQ(harness.make().run_job(request_for(7, backup_job_mode::SCHEDULE)), std::optional<bool>(false));
  // The failed trace is reported first, and the run's own error still follows it, so neither hides
  // the other.
  ASSERT_EQ(harness.events.size(), 2u);
  EXPECT_EQ(harness.events[0], "Failed to trace failed job: Failed to trace begin job");
  EXPECT_EQ(harness.events[1], "Execution of the job failed: no agent");
}

TEST(PlainJobTest, JobTypeAndFailureAddressAreReadFromTheDocument) {
  EXPECT_EQ(PlainJob::get_job_type("<JobInfo JobType='Backup'/>"), "Backup");
  EXPECT_EQ(PlainJob::get_job_type("<JobInfo JobType='Maintenance'><X/></JobInfo>"), "Maintenance");
  // The type is case-sensitive, and a missing attribute or unreadable document raises as well.
  for (const char* bad : {"<JobInfo JobType='backup'/>", "<JobInfo/>", "not xml", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(PlainJob::get_job_type(bad), Error);
  }
  EXPECT_EQ(PlainJob::failure_mail_address(kBackupJob), "ops@example.com");
  // The first FailureMail has no address and is passed over; the search goes on into nested
  // elements.
  EXPECT_EQ(PlainJob::failure_mail_address("<J><FailureMail/><A><FailureMail AddressTo='b@x'/></A></J>"), "b@x");
  EXPECT_EQ(PlainJob::failure_mail_address("<J/>"), "");
  // Unlike get_job_type, a broken document gives an empty address here, not an error.
  EXPECT_EQ(PlainJob::failure_mail_address("<broken"), "");
}

}  // namespace
}  // namespace dorvex
