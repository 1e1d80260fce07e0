// The real program: "dorvex --start" detaches and runs its titled loops; "--stop"; the root check;
// a later "--start" goes to the console. The test process makes itself a child subreaper, so the
// detached service is adopted by it (not by init): the test finds exactly its own service among
// parallel tests, and reaps it.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/run_codes.h"
#include "platform/process_title.h"
#include "platform/subprocess.h"
#include "store/local_db.h"
#include "support/process_table.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A zombie has no title worth reading.
std::vector<pid_t> children_of(pid_t parent) { return testing::children_of(parent, /*include_zombies=*/false); }

CommandResult run_dorvex(std::vector<std::string> args, std::vector<std::string> prefix = {}) {
  Command command;
  command.argv = std::move(prefix);
  command.argv.push_back(DORVEX_BINARY);
  for (auto& arg : args) command.argv.push_back(std::move(arg));
  return PosixProcessRunner().run(command);
}

// Adopts orphans of this test, reaps them, and kills whatever of the service is left at the end.
class Subreaper {
 public:
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() {
    for (pid_t pid : children_of(::getpid())) {
      for (pid_t loop : children_of(pid)) ::kill(loop, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    reap_for(2s, -1);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  // Reaps adopted children until `wanted` has been reaped or the time is up; its exit code or -1.
  int reap_for(std::chrono::milliseconds limit, pid_t wanted) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      pid_t pid;
      while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid == wanted) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= give_up) return -1;
      std::this_thread::sleep_for(20ms);
    }
  }
};

std::set<std::string> service_titles_of(pid_t main) {
  std::set<std::string> titles;
  for (pid_t pid : children_of(main)) {
    auto title = read_process_title(pid);
    if (title && is_subservice_service_process_title(*title)) titles.insert(*title);
  }
  return titles;
}

TEST(DaemonBinaryTest, StartRunsTheTitledLoopsAndEndsWhenTheyAreKilled) {
  testing::TempAppDir app;
  // The start-up report of the agent's settings goes to a local service, which does not know
  // this agent's key and refuses at once.
  testing::ServiceEmulator service;
  // A registered agent whose working folder lies in the test's own directory: the start-up
  // resets that folder's rights and must not touch the default one under /tmp.
  const std::string work_dir = app.path() + "work/";
  {
    LocalDB db;
    db.create_db_tables_and_update_db_version();
    db.execute("INSERT INTO Agent (AgentKey, AgentId, IsActive, WorkingDir) VALUES ('key', 'id', 1, ?)", {work_dir});
  }
  Subreaper reaper;
  const bool in_container = ::access("/.dockerenv", F_OK) == 0;
  std::set<std::string> expected = {"Dorvex-health-check-service", "Dorvex-backup-log-collector-service",
                                    "Dorvex-schedule-job-service", "Dorvex-dbms-health-check-service",
                                    "Dorvex-user-plan-service"};
  if (!in_container) expected.insert("Dorvex-app-update-service");  // inside one, that loop ends at once

  const auto started = std::chrono::steady_clock::now();
  CommandResult result = run_dorvex({"--start"});
  ASSERT_EQ(result.exit_code, 0) << result.output << result.error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "--start must return once detached";

  pid_t main = -1;
  std::set<std::string> titles;
  for (int i = 0; i < 500 && titles != expected; ++i) {
    reaper.reap_for(0ms, 0);  // the intermediate process of the double fork
    for (pid_t pid : children_of(::getpid())) {
      auto title = read_process_title(pid);
      if (title && title->ends_with("--start")) main = pid;
    }
    if (main > 0) titles = service_titles_of(main);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GT(main, 0) << "the detached service was not found";
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(service.control("GET", "calls?operation=UpdateAgent").size(), 1u)
      << "the start-up report of the agent's settings was not sent";

  // Detached: its own session, working in "/", private files, standard streams on /dev/null.
  std::string status = read_file("/proc/" + std::to_string(main) + "/status");
  EXPECT_NE(status.find("Umask:\t0077"), std::string::npos);
  char cwd[64] = {};
  EXPECT_GT(::readlink(("/proc/" + std::to_string(main) + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
  EXPECT_STREQ(cwd, "/");
  char in[64] = {};
  EXPECT_GT(::readlink(("/proc/" + std::to_string(main) + "/fd/0").c_str(), in, sizeof in - 1), 0);
  EXPECT_STREQ(in, "/dev/null");
  EXPECT_NE(::getsid(main), ::getsid(0));
  EXPECT_NE(::getsid(main), main);  // not a session leader: it can never take a terminal
  struct stat work_info {};
  ASSERT_EQ(::stat(work_dir.c_str(), &work_info), 0) << "the working folder was not prepared";
  EXPECT_TRUE(S_ISDIR(work_info.st_mode));
  if (in_container) {
    EXPECT_EQ(work_info.st_mode & 0777, 0777u);
  }

  // Comm holds the title's first 15 characters.
  for (pid_t pid : children_of(main)) {
    auto title = read_process_title(pid);
    if (title && expected.count(*title)) {
      EXPECT_EQ(read_file("/proc/" + std::to_string(pid) + "/comm"), title->substr(0, 15) + "\n");
    }
  }

  // Kill the loops by their titles: the main process then ends, and nothing is left.
  for (pid_t pid : children_of(main)) {
    auto title = read_process_title(pid);
    if (title && is_subservice_service_process_title(*title)) ::kill(pid, SIGTERM);
  }
  EXPECT_EQ(reaper.reap_for(10s, main), 0);
  EXPECT_EQ(children_of(::getpid()), std::vector<pid_t>{service.pid()});
  EXPECT_TRUE(children_of(main).empty());
}

TEST(DaemonBinaryTest, StopSaysWhichRunItCouldNotCancelRatherThanClaimingSuccess) {
  testing::TempAppDir app;
  LocalDB db;
  db.create_db_tables_and_update_db_version();

  CommandResult nothing_running = run_dorvex({"--stop"});
  EXPECT_EQ(nothing_running.exit_code, 0) << nothing_running.output;
  EXPECT_EQ(nothing_running.output, "");

  db.add_process(::getpid(), 7, 4242, process_types::BACKUP);
  CommandResult running = run_dorvex({"--stop"});
  EXPECT_EQ(running.exit_code, 1);
  EXPECT_NE(running.output.find("Failed to cancel the backup run 4242"), std::string::npos) << running.output;
  EXPECT_NE(running.output.find("Backup was not found by a remote id - \"4242\". "), std::string::npos) << running.output;
}

TEST(DaemonBinaryTest, NonRootUserIsToldToUseSudo) {
  testing::TempAppDir app;
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--start"}, {"--version"}}) {
    CommandResult result = run_dorvex(args, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("Dorvex must be run with sudo!"), std::string::npos) << result.output << result.error;
  }
  EXPECT_NE(::access(app.file("dorvex.db").c_str(), F_OK), 0);
}

TEST(DaemonBinaryTest, StartAsALaterArgumentGoesToTheConsole) {
  testing::TempAppDir app;
  Subreaper reaper;
  CommandResult result = run_dorvex({"-v", "--start"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.output.find("invalid syntax: --start"), std::string::npos) << result.output;
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(children_of(::getpid()).empty()) << "a service was started";
}

}  // namespace
}  // namespace dorvex
