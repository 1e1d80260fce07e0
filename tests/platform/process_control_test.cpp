/*
 * Checks finding processes by command line, killing one of them and changing its priority, using
 * real sleeping children as targets. Each child gets a chosen title for the search to match, and
 * its handle supplies the PID and later reaps it.
 */
#include "platform/process_control.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/child_process.h"
#include "platform/pipe.h"
#include "platform/process_title.h"
#include "platform/titled_sleeper.h"

namespace dorvex {
namespace {

bool contains(const std::vector<pid_t>& pids, pid_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

TEST(ProcessControlTest, FindsProcessesByCommandLineIgnoringCase) {
  // This process's own PID makes the marker unique, so children of another test run can't match
  // the search.
  const std::string marker = "Dorvex-Marker-" + std::to_string(::getpid()) + "-service";
  ChildProcess child = titled_sleeper(marker);
  EXPECT_TRUE(contains(get_processes_id_by_name("dorvex-marker-" + std::to_string(::getpid())), child.pid()));
  EXPECT_TRUE(contains(get_processes_id_by_name("MARKER-" + std::to_string(::getpid()) + "-SERVICE"), child.pid()));
  EXPECT_FALSE(contains(get_processes_id_by_name(marker + "-other"), child.pid()));
}

TEST(ProcessControlTest, StopKillsOneProcessAndRefusesGroupAddresses) {
  ChildProcess child = titled_sleeper("stop-me");
  EXPECT_TRUE(stop_process_and_return_is_success(child.pid()));
  // Death by a signal is reported as 128 plus the signal number, here 137. This wait also reaps
  // the child, without which its PID would still exist for the next check.
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  EXPECT_FALSE(stop_process_and_return_is_success(child.pid()));  // reaped: no such process
  // To kill(), 0 means the caller's whole process group and -1 every process it may signal, so
  // neither may reach it.
  EXPECT_FALSE(stop_process_and_return_is_success(0));
  EXPECT_FALSE(stop_process_and_return_is_success(-1));
}

TEST(ProcessControlTest, PriorityWordsBecomeNiceValues) {
  struct Case {
    std::string_view word;
    std::optional<int> nice;
  };
  // An empty optional means the priority is left alone. The words match by exact case, so "idle"
  // is as unknown as an empty word.
  const Case cases[] = {
      {"Idle", 10}, {"BelowNormal", 5}, {"Normal", std::nullopt}, {"AboveNormal", -5}, {"High", -10},
      {"idle", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nice_value_for_priority(c.word), c.nice) << c.word;

  ChildProcess child = titled_sleeper("nice-me");
  set_process_priority(child.pid(), "Idle");
  errno = 0;
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(child.pid())), 10);
  set_process_priority(child.pid(), "Normal");  // left alone
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(child.pid())), 10);
  // Going from 10 down to -10 raises the priority, which Linux allows only to a privileged
  // process.
  set_process_priority(child.pid(), "High");
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(child.pid())), -10);
  // Linux PIDs stay below 4194304, so this one can't belong to a running process.
  set_process_priority(4194304 + 17, "High");  // no such process: ignored
}

}  // namespace
}  // namespace dorvex
