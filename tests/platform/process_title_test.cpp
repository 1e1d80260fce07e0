/*
 * Forks children that rename themselves and checks from the parent what /proc, ps and the title
 * readers show for them. The arguments captured before main reach each child through fork, so a
 * child changes its own copy and the test runner keeps its title. A byte on a pipe tells the
 * parent that the title call is over; reading /proc before that byte would race with the child.
 * One test looks from inside the child instead, at argv and the environment, and the last one
 * checks the title rule on plain strings.
 */
#include "platform/process_title.h"
#include "core/unique_fd.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "platform/child_process.h"
#include "platform/pipe.h"
#include "platform/subprocess.h"

namespace dorvex {
namespace {

// glibc hands argc, argv and envp to .init_array functions: the test gets the real argv area,
// as main() would, without a main of its own.
int g_argc = 0;
char** g_argv = nullptr;
void capture_args(int argc, char** argv, char**) {
  g_argc = argc;
  g_argv = argv;
}
// Nothing else names this pointer, so without "used" the compiler could drop it; g_argc would then
// stay 0 and the ASSERT_GT checks on it would fail.
__attribute__((section(".init_array"), used)) void (*g_capture_args)(int, char**, char**) = capture_args;

std::string read_proc(pid_t pid, const char* name) {
  // Files in /proc report a size of 0, so the text is read to the end of the stream instead of
  // being sized first. A process that is gone gives an empty string.
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A forked child that sets a title and stays alive until the handle is dropped.
class TitledChild {
 public:
  // Returns after the child has reported, so a caller may read /proc at once. With init false the
  // child sets its title without having passed argv to init_process_title.
  explicit TitledChild(std::string title, bool init = true) {
    Pipe ready = make_pipe();
    Pipe release = make_pipe();
    int ready_fd = ready.write.get();
    int release_fd = release.read.get();
    int release_write_fd = release.write.get();
    child_ = std::make_unique<ChildProcess>(run_additional_process([=] {
      ::close(release_write_fd);  // or the child would keep its own release pipe open
      if (init) init_process_title(g_argc, g_argv);
      char ok = '1';
      try {
        set_process_title(title);
      } catch (const Error&) {
        ok = '0';
      }
      if (::write(ready_fd, &ok, 1) != 1) std::_Exit(3);
      char byte;
      // The read blocks until the last write end of the release pipe closes, then returns 0 and
      // lets the child finish.
      while (::read(release_fd, &byte, 1) > 0) {
      }
    }));
    // The parent must drop its own write end first. If the child died before writing, the read
    // below would otherwise wait forever on a pipe the parent itself keeps open.
    ready.write.reset();
    char ok = 0;
    if (::read(ready.read.get(), &ok, 1) == 1) title_set_ = ok == '1';
    // Kept in a member because the local Pipe closes its ends when the constructor returns, which
    // would release the child at once.
    release_ = std::move(release.write);
  }
  ~TitledChild() {
    // Close before waiting: the child sits in its read until this end is gone, so the opposite
    // order would hang.
    release_.reset();
    child_->wait();
  }
  pid_t pid() const { return child_->pid(); }
  bool title_set() const { return title_set_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  UniqueFd release_;
  bool title_set_ = false;
};

TEST(ProcessTitleTest, TitleIsShownInCmdlineCommAndPs) {
  ASSERT_GT(g_argc, 0);
  const std::string title = make_subservice_title("backup-log-collector");
  TitledChild child(title);
  ASSERT_TRUE(child.title_set());

  std::string cmdline = read_proc(child.pid(), "cmdline");
  EXPECT_EQ(cmdline.substr(0, cmdline.find('\0')), title);
  // The kernel keeps 15 characters of a thread name, so this title reads back as "Dorvex-backup-l"
  // and a newline.
  EXPECT_EQ(read_proc(child.pid(), "comm"), title.substr(0, 15) + "\n");
  EXPECT_EQ(read_process_title(child.pid()), title);
  EXPECT_TRUE(is_exist_service_subprocess(child.pid()));

  Command ps;
  ps.argv = {"ps", "-o", "args=", "-p", std::to_string(child.pid())};
  CommandResult shown = PosixProcessRunner().run(ps);
  ASSERT_TRUE(shown.success()) << shown.error;
  EXPECT_EQ(shown.output.substr(0, shown.output.find_last_not_of(" \n") + 1), title);
}

// Field 48 of /proc/PID/stat: where the kernel reads the command line from.
unsigned long arg_start_of(pid_t pid) {
  std::string stat = read_proc(pid, "stat");
  // The program name in field 2 may itself hold spaces or brackets, so counting starts after the
  // last ")". Skipping that and one space leaves the stream at field 3.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int index = 3; index <= 48 && fields >> field; ++index) {
  }
  return std::stoul(field);
}

TEST(ProcessTitleTest, TitleThatFitsIsWrittenInPlace) {
  const std::string title = "Dorvex-a-service";
  ASSERT_GT(std::strlen(g_argv[0]), title.size());
  TitledChild child(title);
  ASSERT_TRUE(child.title_set());
  EXPECT_EQ(read_process_title(child.pid()), title);
  // Fork copies the parent's argument address. An equal value in the child shows that the kernel
  // was not pointed at another buffer.
  EXPECT_EQ(arg_start_of(child.pid()), arg_start_of(::getpid()));
}

TEST(ProcessTitleTest, TitleLongerThanTheArgumentAreaIsShownInFull) {
  // The title has 7 + 4 + 300 + 8 = 319 characters.
  const std::string title = make_subservice_title("job-" + std::string(300, 'j'));
  TitledChild child(title);
  ASSERT_TRUE(child.title_set());
  EXPECT_EQ(read_process_title(child.pid()), title);
  EXPECT_TRUE(is_exist_service_subprocess(child.pid()));
}

TEST(ProcessTitleTest, TitleWorksWithoutInitThroughTheKernelPointer) {
  const std::string title = make_subservice_title("handle-message");
  TitledChild child(title, /*init=*/false);
  ASSERT_TRUE(child.title_set());
  EXPECT_EQ(read_process_title(child.pid()), title);
}

TEST(ProcessTitleTest, ArgvAndEnvironmentSurviveTitleChanges) {
  ASSERT_GT(g_argc, 0);
  setenv("DORVEX_TITLE_TEST", "kept", 1);
  Pipe result = make_pipe();
  int out = result.write.get();
  ChildProcess child = run_additional_process([&] {
    // Copied before init_process_title runs, since the memory behind g_argv[0] may be overwritten
    // by a title. The comparison below then shows that argv still reads as before.
    std::string first_arg = g_argv[0];
    init_process_title(g_argc, g_argv);
    set_process_title(make_subservice_title(std::string(200, 'x')));
    set_process_title("short");
    const char* value = std::getenv("DORVEX_TITLE_TEST");
    // Adding a variable after two title changes shows that the environment can still grow, not
    // just be read.
    setenv("DORVEX_TITLE_TEST_2", "added", 1);
    const char* added = std::getenv("DORVEX_TITLE_TEST_2");
    bool ok = first_arg == g_argv[0] && value && std::string(value) == "kept" && added &&
              std::string(added) == "added" && std::getenv("PATH") != nullptr;
    char byte = ok ? '1' : '0';
    if (::write(out, &byte, 1) != 1) std::_Exit(3);
  });
  result.write.reset();
  char byte = 0;
  ASSERT_EQ(::read(result.read.get(), &byte, 1), 1);
  EXPECT_EQ(byte, '1');
  EXPECT_EQ(child.wait(), 0);
}

TEST(ProcessTitleTest, ForeignTitlesAndMissingProcessesAreNotServiceProcesses) {
  for (const std::string title : {"Dorvex-health-check", "dorvex-health-check-service", "health-check-service",
                                  "/usr/bin/dorvex --start"}) {
    TitledChild child(title);
    ASSERT_TRUE(child.title_set());
    EXPECT_FALSE(is_exist_service_subprocess(child.pid())) << title;
  }
  // A PID that no process has: the kernel's limit is below 2^22 by default.
  EXPECT_FALSE(is_exist_service_subprocess(4194304 + 17));
  EXPECT_EQ(read_process_title(0), std::nullopt);
  EXPECT_EQ(read_process_title(-1), std::nullopt);
}

TEST(ProcessTitleTest, ServiceTitleRule) {
  struct Case {
    std::string_view title;
    bool expected;
  };
  // "Dorvex-service" has 14 characters, one fewer than "Dorvex-" and "-service" need side by side
  // (7 + 8), while "Dorvex--service" has exactly 15 and an empty middle.
  const Case cases[] = {
      {"Dorvex-health-check-service", true},
      {"Dorvex-job-42-service", true},
      {"Dorvex--service", true},
      {"", false},
      {"Dorvex-job-42", false},
      {"job-42-service", false},
      {"Dorvex-service", true},  // prefix and suffix may share their "-"
      {"DORVEX-job-service", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_subservice_service_process_title(c.title), c.expected) << c.title;
  EXPECT_EQ(make_subservice_title("user-plan"), "Dorvex-user-plan-service");
}

}  // namespace
}  // namespace dorvex
