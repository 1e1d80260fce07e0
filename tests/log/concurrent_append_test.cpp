// Several processes append to the same day's file at once: every line must arrive whole.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>

#include "log/log.h"
#include "log/log_file.h"
#include "log_fixture.h"

namespace dorvex {
namespace {

using ConcurrentAppendTest = testing::LogFixture;

constexpr int kLinesPerProcess = 2000;

void write_lines(const std::string& who) {
  // Lines of different lengths, some long, so that a torn write would show.
  for (int i = 0; i < kLinesPerProcess; ++i) {
    log_data(who + " " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 7) * 300, 'z') + " end");
  }
}

TEST_F(ConcurrentAppendTest, TwoProcessesAppendingAtOnceNeverTearOrInterleaveLines) {
  start_with(R"({"is_logging_activated": true})");
  log_data("before the fork");  // the children inherit this open descriptor

  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      // The second child opens the file itself; the first keeps the inherited descriptor.
      if (c == 1) log_detail::close_log_file();
      write_lines("child" + std::to_string(c));
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::regex line_form(
      R"(INFO\|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\| *(\d+)\|concurrent_append_test.cpp\| *\d+\|write_lines +\|INFO \|(child[01]) (\d+) z* end)");
  std::map<std::string, int> next{{"child0", 0}, {"child1", 0}};
  std::map<std::string, std::string> pid_of;
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u + 2 * kLinesPerProcess);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, line_form)) << "line " << i << ": " << lines[i].substr(0, 200);
    const std::string who = m[2];
    // Each process's lines arrive complete and in its own order.
    ASSERT_EQ(std::stoi(m[3]), next[who]++) << lines[i].substr(0, 200);
    ASSERT_EQ(lines[i].size(), lines[i].find(" end") + 4);
    if (pid_of[who].empty()) pid_of[who] = m[1];
    ASSERT_EQ(pid_of[who], std::string(m[1]));
  }
  EXPECT_EQ(next["child0"], kLinesPerProcess);
  EXPECT_EQ(next["child1"], kLinesPerProcess);
  EXPECT_NE(pid_of["child0"], pid_of["child1"]);
}

}  // namespace
}  // namespace dorvex
