// A backup run killed mid-run (the real program, "--run-job", against a private MariaDB, a folder
// destination and the service emulator): the next run of the job is not blocked by what the dead
// one left behind, and the lost-run collector closes the dead run once it is more than 23 hours
// old, with the run's age faked through the collector's clock.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "daemon/client_events.h"
#include "daemon/job_lost_run_closer.h"
#include "daemon/lost_backup_collector.h"
#include "jobs/run_environment.h"
#include "support/message_handling.h"
#include "support/registered_agent.h"
#include "listener/message_types.h"
#include "support/process_table.h"
#include "support/real_servers.h"
#include "support/server_connections.h"
#include "util/catalog_lookup.h"

namespace dorvex {
namespace {

using testing::RegisteredAgent;
using testing::json;
namespace fs = std::filesystem;
namespace t = message_types;
using namespace std::chrono_literals;

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().string());
  }
  return names;
}

std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// Every process below root, children before grandchildren.
std::vector<pid_t> descendants_of(pid_t root) {
  std::vector<pid_t> found = testing::children_of(root, false);
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (pid_t child : testing::children_of(found[i], false)) found.push_back(child);
  }
  return found;
}

// Processes the dead run left running (its script runs in a process group of its own and outlives
// it); killed and reaped at the end of the test, as the test process adopted them.
struct Leftovers {
  std::vector<pid_t> pids;
  ~Leftovers() {
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  }
};

class KilledRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::skip_reason_without({"mariadbd", "mysqldump", "zip"}); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    agent = std::make_unique<RegisteredAgent>();
    server = std::make_unique<testing::MariaDbServer>();
    server->sql("CREATE DATABASE shop; CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(40));"
                "INSERT INTO shop.items VALUES (1, 'marker-apple');");
    destination = agent->app.path() + "backups/";
    second_run_flag = agent->app.path() + "second-run";
    const NewConnection connection = testing::mariadb_connection(*server, 3, "main", "mysql");
    db.add_connection(connection);
    db.save_job_credential(3, "main", get_dbms_type_by_name("mysql", "tcp/ip"));

    // The script after the backup keeps the first run busy for a minute, once its log has
    // records to deliver; later runs pass it at once.
    const std::string job_info =
        "<?xml version=\"1.0\" encoding=\"utf-16\"?><JobInfo JobType=\"Backup\"><DatabaseBackupInfo><Databases>"
        "<Database>shop</Database></Databases></DatabaseBackupInfo><FolderBackupInfo Enabled=\"false\"/>"
        "<CompressionInfo IsCompressionEnabled=\"true\" CompressionLevel=\"Normal\" Password=\"\" EncryptionMethod=\"\"/>"
        "<JobScripts><ScriptsAfter><Entry Timeout=\"00:02:00\"><CommandScript ScriptType=\"Bash\"><Lines><Line>[ -e " +
        second_run_flag + " ] || sleep 60</Line></Lines></CommandScript></Entry></ScriptsAfter></JobScripts>"
        "<EmailInfo Enabled=\"true\"><FailureMail AddressTo=\"ops@example.com\"/></EmailInfo></JobInfo>";
    const json job{{"JobId", 7},
                   {"JobName", "nightly"},
                   {"JobInfo", job_info},
                   {"JobVersion", 1},
                   {"IsScheduled", false},
                   {"JobCredentialsId", 3},
                   {"Destinations", json::array({{{"DestinationId", 5},
                                                  {"DestinationName", "local"},
                                                  {"DestinationType", 1},
                                                  {"DestinationSettings", "<S Path=\"" + destination + "\"/>"},
                                                  {"AccessInfo", "{}"}}})},
                   {"JobDestinations", json::array({{{"DestinationId", 5}, {"Ord", 1}}})}};
    ASSERT_EQ(handle(*agent, t::SAVE_JOB, job), std::vector<json>{ServerMessage::success_answer()});
  }

  // Starts "--run-job" in a process group of its own and kills that group once the run sits in
  // its script. Returns the dead run's process id.
  pid_t start_and_kill_a_run() {
    const pid_t run = ::fork();
    if (run < 0) throw std::runtime_error("fork failed");
    if (run == 0) {
      ::setpgid(0, 0);
      const int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      ::execl(DORVEX_BINARY, DORVEX_BINARY, "--run-job", "--job-id=7", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(run, run);
    bool in_script = false;
    for (int i = 0; i < 600 && !in_script; ++i) {
      for (pid_t pid : descendants_of(run)) in_script = in_script || command_line(pid).starts_with("sleep 60");
      if (!in_script) std::this_thread::sleep_for(50ms);
    }
    const std::vector<pid_t> script = descendants_of(run);
    ::kill(-run, SIGKILL);
    int status = 0;
    ::waitpid(run, &status, 0);
    leftovers.pids = script;
    if (!in_script) throw std::runtime_error("the run never reached its script");
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) throw std::runtime_error("the run was not killed");
    return run;
  }

  // One collector cycle with the real lifecycle, the service's client events and a clock that
  // stands the given time after now.
  void collect(std::chrono::hours later) {
    agent->clock.shift = later;
    agent->clock.sleeps.clear();
    RemoteServerRequest service;
    SystemRunEnvironment environment(db, agent->clock);
    JobLostRunCloser closer(db, service, environment);
    ServiceClientEvents events;
    LostBackupCollector(db, events, closer, agent->clock).cleanup_lost_backup_logs();
  }

  std::vector<std::string> run_folders() {
    std::vector<std::string> folders;
    const std::string base = agent->work_dir + "dorvex_t/";
    if (!fs::exists(base)) return folders;
    // Backup runs' folders only: a script's own folder sits beside them while it runs.
    for (const auto& entry : fs::directory_iterator(base)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("b_")) folders.push_back(name);
    }
    return folders;
  }

  std::size_t incomplete_run_events() {
    const std::string events = agent->emulator.events().dump();
    std::size_t count = 0;
    for (auto at = events.find("Incomplete backup detected with invalid pid"); at != std::string::npos;
         at = events.find("Incomplete backup detected with invalid pid", at + 1)) {
      ++count;
    }
    return count;
  }

  std::unique_ptr<RegisteredAgent> agent;
  std::unique_ptr<testing::MariaDbServer> server;
  Leftovers leftovers;  // destroyed before the server and the agent
  LocalDB db;
  std::string destination;
  std::string second_run_flag;
};

TEST_F(KilledRunTest, TheNextRunIsNotBlockedAndTheCollectorClosesTheDeadRunAfter23Hours) {
  const pid_t dead = start_and_kill_a_run();

  // What the dead run left: an open run row, its registry row, its temporary folder, and a log
  // that never reached the service (a quiet run reports in bulk at its end).
  const std::vector<Row> unfinished = db.get_unfinished_backup_job();
  ASSERT_EQ(unfinished.size(), 1u);
  const std::int64_t dead_run_id = *unfinished[0].integer("Id");
  const std::string dead_run_key = unfinished[0].text("BackupKey").value_or("");
  ASSERT_FALSE(db.get_backup_logs(dead_run_id).empty());
  const std::vector<std::string> dead_run_folders = run_folders();
  ASSERT_EQ(dead_run_folders.size(), 1u);
  bool registered = false;
  for (const Row& row : db.get_all_process()) registered = registered || row.integer("Pid") == dead;
  ASSERT_TRUE(registered);
  EXPECT_EQ(agent->emulator.runs().size(), 0u);
  ASSERT_EQ(files_in(destination).size(), 1u);  // the backup went out before the script

  // (a) The next run of the job starts and finishes.
  std::ofstream(second_run_flag).put('1');
  std::string output;
  ASSERT_EQ(testing::run_program({DORVEX_BINARY, "--run-job", "--job-id=7"}, &output), 0) << output;
  EXPECT_FALSE(files_in(destination).empty()) << output;
  json runs = agent->emulator.runs();
  ASSERT_EQ(runs.size(), 1u) << runs.dump();
  EXPECT_EQ(runs[0].at("End").at("IsSuccess"), true) << runs.dump();
  EXPECT_EQ(db.get_unfinished_backup_job().size(), 1u);  // only the dead one

  // (b) 22 hours on, the dead run is too young to be closed.
  collect(22h);
  EXPECT_EQ(agent->emulator.runs().size(), 1u);
  EXPECT_EQ(incomplete_run_events(), 0u);
  EXPECT_EQ(db.get_unfinished_backup_job().size(), 1u);
  EXPECT_TRUE(agent->clock.sleeps.empty());

  // 24 hours on, it is closed: reported, its log delivered with the interrupted-job record last,
  // and ended as failed.
  collect(24h);
  EXPECT_EQ(incomplete_run_events(), 1u);
  EXPECT_EQ(agent->clock.sleeps, std::vector<std::chrono::milliseconds>{15s});
  runs = agent->emulator.runs();
  ASSERT_EQ(runs.size(), 2u) << runs.dump();
  json closed;
  for (const json& run : runs) {
    if (run.at("BackupKey") == dead_run_key) closed = agent->emulator.run(run.at("BackupId").get<std::int64_t>());
  }
  ASSERT_TRUE(closed.is_object()) << runs.dump();
  EXPECT_EQ(closed.at("JobId"), 7);
  ASSERT_FALSE(closed.at("End").is_null()) << closed.dump();
  EXPECT_EQ(closed.at("End").at("IsSuccess"), false);
  EXPECT_EQ(closed.at("Ends").size(), 1u);
  const json& records = closed.at("LogRecords");
  ASSERT_GE(records.size(), 2u) << closed.dump();
  EXPECT_EQ(records[0].at("ActionType"), "Job_CliStart5");
  EXPECT_EQ(records.back().at("ActionType"), "Job_RunError1");
  EXPECT_EQ(records.back().at("Severity"), 4);
  EXPECT_EQ(records.back().at("BackupLogParamRecords")[0].at("ParamValue"),
            "[JOB:1001] The backup job was unexpectedly interrupted. ");
  EXPECT_TRUE(db.get_unfinished_backup_job().empty());
  EXPECT_TRUE(db.get_backup_logs(dead_run_id).empty());  // every record confirmed by the service
  EXPECT_EQ(db.get_backup_by_id(dead_run_id)->integer("IsSuccess"), std::optional<std::int64_t>(0));
  for (const Row& row : db.get_all_process()) EXPECT_NE(row.integer("Pid"), dead);

  // A later cycle has nothing left to do.
  collect(48h);
  EXPECT_EQ(agent->emulator.runs().size(), 2u);
  EXPECT_EQ(incomplete_run_events(), 1u);
  EXPECT_EQ(agent->emulator.calls("EndJob").size(), 2u);
}

}  // namespace
}  // namespace dorvex
