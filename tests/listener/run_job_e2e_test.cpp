// A job saved from the service, run from the service (RUN_JOB through a poll) and from the
// command line (the real program), against a private MariaDB and a folder destination: the
// archives land in the folder and the service holds the run, its log and its objects.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "run_job_fixture.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {
namespace {

using testing::files_in;
using testing::json;
using testing::RunJobEndToEnd;
using testing::sql_in_zip;
namespace fs = std::filesystem;
namespace t = message_types;
using namespace std::chrono_literals;

TEST_F(RunJobEndToEnd, ARunOrderedByTheServiceBacksUpIntoTheFolderAndReportsIt) {
  save_job(7, "nightly", {"shop"});
  auto answers = handle(*agent, t::RUN_JOB, json{{"JobId", 7}});
  EXPECT_EQ(answers, std::vector<json>{ServerMessage::success_answer()});

  auto archives = files_in(destination);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(fs::path(archives[0]).extension(), ".zip");
  EXPECT_NE(sql_in_zip(archives[0]).find("marker-pear"), std::string::npos);

  // The service holds one successful run with its log and the database's object.
  auto ends = agent->emulator.calls("EndJob");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].at("status"), 200);
  EXPECT_EQ(ends[0].at("body").at("IsSuccess"), true) << ends[0].dump();
  json runs = agent->emulator.runs();
  ASSERT_EQ(runs.size(), 1u) << runs.dump();
  EXPECT_EQ(runs[0].at("JobId"), 7);
  EXPECT_EQ(runs[0].at("Ends").size(), 1u);
  EXPECT_EQ(runs[0].at("ObjectIds").size(), 1u);
  EXPECT_NE(agent->emulator.objects().dump().find("shop"), std::string::npos);
  // Nothing of the run is left in the working folder.
  // Nothing of the run is left; only the agent's mark of its working folder.
  EXPECT_EQ(files_in(agent->work_dir), std::vector<std::string>{(fs::path(agent->work_dir) / ".dorvex-working-folder").string()});
}

TEST_F(RunJobEndToEnd, TheCommandLineRunsAJobAndItsExitStatusTellsTheOutcome) {
  save_job(7, "nightly", {"shop"});
  std::string output;
  EXPECT_EQ(testing::run_program({DORVEX_BINARY, "--run-job"}, &output), 0) << output << refused_calls() << agent->emulator.runs().dump();
  ASSERT_EQ(files_in(destination).size(), 1u) << output;
  EXPECT_NE(sql_in_zip(files_in(destination)[0]).find("marker-apple"), std::string::npos);
  // A command-line run's backup is root's alone, as the service's are.
  EXPECT_EQ(fs::status(files_in(destination)[0]).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  json runs = agent->emulator.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].at("Bulk").at("Mode"), 3) << runs.dump();  // a command-line run
  EXPECT_EQ(runs[0].at("End").at("IsSuccess"), true);

  // A job with a database the server does not have: the good one is still backed up, the run fails.
  save_job(8, "partly", {"shop", "no_such_db"});
  fs::remove_all(destination);
  output.clear();
  EXPECT_EQ(testing::run_program({DORVEX_BINARY, "--run-job", "--job-name='partly'"}, &output), 1) << output;
  EXPECT_NE(output.find("Unknown database 'no_such_db'"), std::string::npos) << output;
  ASSERT_EQ(files_in(destination).size(), 1u) << output;
  EXPECT_NE(sql_in_zip(files_in(destination)[0]).find("marker-apple"), std::string::npos);
  runs = agent->emulator.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].at("JobId"), 8);
  EXPECT_EQ(runs[1].at("End").at("IsSuccess"), false);

  // Two jobs and no choice: nothing runs, the user is told which names exist.
  output.clear();
  EXPECT_NE(testing::run_program({DORVEX_BINARY, "--run-job"}, &output), 0);
  EXPECT_NE(output.find("Several jobs were found. Please choose the one you need. For example: dorvex --run-job "
                        "--job-name=\"nightly\" Exists job: ['nightly', 'partly']"),
            std::string::npos)
      << output;
  output.clear();
  EXPECT_NE(testing::run_program({DORVEX_BINARY, "--run-job", "--job-name=weekly"}, &output), 0);
  EXPECT_NE(output.find("The \"weekly\" job cannot be found. Exists job: ['nightly', 'partly']"), std::string::npos)
      << output;
  EXPECT_EQ(agent->emulator.runs().size(), 2u);
}

TEST_F(RunJobEndToEnd, ARunCancelledFromTheServiceStopsAndEndsAsFailed) {
  // A script before the backup keeps the run busy long enough to be cancelled.
  save_job(7, "slow", {"shop"},
           "<JobScripts><ScriptsBefore><Entry Timeout=\"00:02:00\"><CommandScript ScriptType=\"Bash\"><Lines>"
           "<Line>sleep 60</Line></Lines></CommandScript></Entry></ScriptsBefore></JobScripts>");
  // In intensive mode the run makes itself known to the service at once, so it can be named.
  LocalDB().save_request_params(format_full(add_seconds(local_now(), 600)), 1000);

  const pid_t run = ::fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::execl(DORVEX_BINARY, DORVEX_BINARY, "--run-job", "--job-id=7", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::int64_t run_id = 0;
  for (int i = 0; i < 400 && run_id == 0; ++i) {
    json runs = agent->emulator.runs();
    if (!runs.empty()) run_id = runs[0].at("BackupId").get<std::int64_t>();
    if (run_id == 0) std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(run_id, 0) << "the run never reached the service";
  std::this_thread::sleep_for(500ms);  // into the script

  EXPECT_EQ(handle(*agent, t::CANCEL_JOB, json{{"BackupId", run_id}}),
            std::vector<json>{ServerMessage::success_answer()});
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 400 && ended == 0; ++i) {
    ended = ::waitpid(run, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(50ms);
  }
  if (ended == 0) {
    ::kill(run, SIGKILL);
    ::waitpid(run, &status, 0);
    FAIL() << "the run went on after its cancellation";
  }
  EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0);
  EXPECT_EQ(files_in(destination), std::vector<std::string>{});
  json runs = agent->emulator.runs();
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_FALSE(runs[0].at("End").is_null()) << runs.dump();
  EXPECT_EQ(runs[0].at("End").at("IsSuccess"), false);
}

// A job with full and incremental schedules on a server that keeps a binary log in ROW format: the
// service's run makes the full backup, the incremental runs (the program as its schedule starts
// it) archive the new binary logs, and a restore the service orders of the last one brings back
// exactly its data under a new name.
TEST_F(RunJobEndToEnd, IncrementalRunsOfABinaryLoggingServerRestoreAsAChain) {
  server->sql("SET GLOBAL binlog_format = 'ROW'");
  save_job(7, "chained", {"shop"}, "<JobScripts/>", full_and_incremental_schedule());
  run_full_then_incrementals(7, {"INSERT INTO items VALUES (3, 'marker-fig'); UPDATE items SET name = 'marker-pear2' WHERE id = 2;",
                                 "DELETE FROM items WHERE id = 1; INSERT INTO items VALUES (4, 'marker-kiwi');"});
  if (HasFatalFailure()) return;
  const std::string expected = server->sql("SELECT id, name FROM items ORDER BY id", "shop");
  server->sql("INSERT INTO shop.items VALUES (99, 'after the last backup')");

  const auto [types, last] = reported_objects();
  ASSERT_EQ(types, (std::vector<std::int64_t>{1, 5, 5})) << agent->emulator.objects().dump();

  const std::vector<json> answers = handle(*agent, t::RESTORE_BACKUP, restore_order(last, "shop_back"));
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers, std::vector<json>{ServerMessage::success_answer()});
  EXPECT_EQ(server->sql("SELECT id, name FROM items ORDER BY id", "shop_back"), expected) << refused_calls();
  const json ends = agent->emulator.calls("EndRestore");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].at("body").at("Status"), 6) << ends[0].dump();
}

}  // namespace
}  // namespace dorvex
