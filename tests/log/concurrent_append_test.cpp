// Several processes append to the same day's file at once: every line must arrive whole.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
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

  std::map<std::string, int> next{{"child0", 0}, {"child1", 0}};
  std::map<std::string, std::string> pid_of;
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u + 2 * kLinesPerProcess);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string head = "line " + std::to_string(i) + ": " + lines[i].substr(0, 200);
    auto fields = testing::split(lines[i], '|');
    ASSERT_EQ(fields.size(), 8u) << head;
    ASSERT_EQ(fields[0], "INFO") << head;
    ASSERT_EQ(fields[1].size(), 23u) << head;
    ASSERT_EQ(fields[3], "concurrent_append_test.cpp") << head;
    ASSERT_EQ(fields[5].substr(0, 12), "write_lines ") << head;
    ASSERT_EQ(fields[6], "INFO ") << head;
    // The data: who, its own line number, the padding and the end mark, nothing else.
    auto words = testing::split(fields[7], ' ');
    ASSERT_EQ(words.size(), 4u) << head;
    const std::string& who = words[0];
    ASSERT_TRUE(who == "child0" || who == "child1") << head;
    ASSERT_EQ(words[1], std::to_string(next[who]++)) << head;  // each process's lines in its own order
    ASSERT_EQ(words[2].find_first_not_of('z'), std::string::npos) << head;
    ASSERT_EQ(words[3], "end") << head;
    if (pid_of[who].empty()) pid_of[who] = fields[2];
    ASSERT_EQ(pid_of[who], fields[2]) << head;
  }
  EXPECT_EQ(next["child0"], kLinesPerProcess);
  EXPECT_EQ(next["child1"], kLinesPerProcess);
  EXPECT_NE(pid_of["child0"], pid_of["child1"]);
}

}  // namespace
}  // namespace dorvex
