/*
 * Checks what happens around a child process: the exit code its parent sees, the handlers it
 * skips, and who reaps it. An attached child is waited for once, or stopped and reaped when its
 * handle goes out of scope. A detached child does not belong to the caller and can't be waited
 * for. Results that must cross the process border travel through files, because a child's memory
 * is a copy.
 */
#include "platform/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/errors.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A global, because exit handlers take no arguments. The PID in the file name tells which process
// ran the handler, and an empty marker switches it off.
std::string g_atexit_marker;
void write_atexit_marker() {
  if (!g_atexit_marker.empty()) std::ofstream(g_atexit_marker + std::to_string(::getpid())) << "ran";
}

// A normal return gives 0, and any exception gives 1, even one that isn't derived from
// std::exception. A code the target sets by itself, such as 7, arrives unchanged.
TEST(ChildProcessTest, ExitCodeTellsWhetherTheTargetRaised) {
  testing::TempAppDir app;
  EXPECT_EQ(run_additional_process([] {}).wait(), 0);
  EXPECT_EQ(run_additional_process([] { throw Error("escaped"); }).wait(), 1);
  EXPECT_EQ(run_additional_process([] { throw 42; }).wait(), 1);
  EXPECT_EQ(run_additional_process([] { std::_Exit(7); }).wait(), 7);
}

TEST(ChildProcessTest, ChildSkipsTheParentsExitHandlers) {
  testing::TempDir dir;
  g_atexit_marker = dir.path() + "atexit-";
  std::atexit(write_atexit_marker);
  std::printf("buffered before the fork ");  // would be written twice if the child flushed it too
  pid_t child_pid = 0;
  ChildProcess child = run_additional_process([&] { std::ofstream(dir.path() + "child-ran") << "yes"; });
  child_pid = child.pid();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(exists(dir.path() + "child-ran"));
  EXPECT_FALSE(exists(g_atexit_marker + std::to_string(child_pid)));
  // The handler stays registered until this test program exits, long after the directory is gone,
  // so it is switched off here.
  g_atexit_marker.clear();
}

TEST(ChildProcessTest, WaitTwiceIsAnError) {
  ChildProcess child = run_additional_process([] {});
  EXPECT_EQ(child.wait(), 0);
  EXPECT_THROW(child.wait(), Error);
}

TEST(ChildProcessTest, DroppedHandleTerminatesAndReapsItsChild) {
  pid_t pid = 0;
  {
    ChildProcess child = run_additional_process([] {
      for (;;) pause();
    });
    pid = child.pid();
    // Signal 0 delivers nothing and only tests that the PID exists, which proves the child was
    // there before its handle was dropped.
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  // Not running and not a zombie: the PID is gone and cannot be waited for.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_LT(::waitpid(pid, nullptr, WNOHANG), 0);
}

TEST(ChildProcessTest, ChildIgnoringSigtermIsKilledAfterTheGrace) {
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    ChildProcess child = run_additional_process([] {
      signal(SIGTERM, SIG_IGN);
      for (;;) pause();
    });
    pid = child.pid();
    // Gives the child time to start ignoring SIGTERM; stopped earlier, it could die from the first
    // signal and the grace period would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ChildProcessTest, DetachedChildRunsWithoutBeingOurs) {
  testing::TempDir dir;
  const std::string done = dir.path() + "done";
  ChildProcess child = run_additional_process(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ofstream(done) << ::getppid();
      },
      ChildMode::Detached);
  EXPECT_GT(child.pid(), 0);
  EXPECT_NE(child.pid(), ::getpid());
  EXPECT_THROW(child.wait(), Error);
  EXPECT_LT(::waitpid(child.pid(), nullptr, WNOHANG), 0);  // not our child: nothing to reap
  // wait() is refused for a detached child, so its file is polled instead, for up to 250 times 20
  // ms, or 5 seconds.
  for (int i = 0; i < 250 && !exists(done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(exists(done));
}

}  // namespace
}  // namespace dorvex
