/*
 * Runs real programs through PosixProcessRunner and checks the exit code, signal, captured text
 * and truncation flags that come back. A program that fails or cannot be found is reported in the
 * result, while an expired deadline, an absent input file or an absent working directory throws.
 * The commands rely on /bin/sh and common tools of the machine. Files go into a TempDir, and the
 * test that changes the process environment unsets its variables again. The last test checks the
 * library path rule without starting a program.
 */
#include "platform/subprocess.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "platform/pipe.h"
#include "support/temp_app_dir.h"
#include "util/deadline.h"

namespace dorvex {
namespace {

// The script is one argument to sh -c, so redirections, $$ and background jobs work here; a plain
// argv gets no such treatment.
Command shell(std::string script) {
  Command command;
  command.argv = {"/bin/sh", "-c", std::move(script)};
  return command;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Alive: the process exists and is not a zombie waiting for a parent to reap it.
bool process_exists(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  // In "12 (sleep) S 1" the last ")" is at index 9 and the state letter at 11. An absent file
  // reads as an empty string, finds no ")" and counts as not existing.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(SubprocessTest, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    int exit_code;
    int term_signal;
  };
  // A signal shows as 128 plus its number, 128 + 9 = 137 and 128 + 15 = 143, with term_signal set.
  // The exit 255 case shows that a high code alone is not taken for a signal.
  const Case cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -KILL $$", 137, SIGKILL},
      {"kill -TERM $$", 143, SIGTERM},
  };
  PosixProcessRunner runner;
  for (const auto& c : cases) {
    CommandResult result = runner.run(shell(c.script));
    EXPECT_EQ(result.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(result.term_signal, c.term_signal) << c.script;
    EXPECT_EQ(result.success(), c.exit_code == 0) << c.script;
  }
}

TEST(SubprocessTest, ArgumentsAreLiteral) {
  Command command;
  const std::string tricky = "a b; echo injected $(id) `id` 'q' \"d\" \\ *";
  // printf reuses its format for the second argument, so the empty one still prints its "|".
  // Losing that argument would leave one bar instead of two.
  command.argv = {"printf", "%s|", tricky, ""};
  CommandResult result = PosixProcessRunner().run(command);
  ASSERT_TRUE(result.success()) << result.error;
  EXPECT_EQ(result.output, tricky + "||");
}

TEST(SubprocessTest, StandardInputFromTextFileOrNothing) {
  testing::TempDir dir;
  PosixProcessRunner runner;

  Command from_text;
  from_text.argv = {"cat"};
  std::string big(3 * 1024 * 1024 + 7, 'x');  // larger than a pipe holds: needs the poll loop
  big[12345] = '\n';
  from_text.input = CommandInput::text(big);
  // cat writes while it reads. A runner that sent the whole input before reading any output would
  // block with both pipes full.
  EXPECT_EQ(runner.run(from_text).output, big);

  const std::string path = dir.path() + "in.txt";
  std::ofstream(path) << "from a file\n";
  Command from_file;
  from_file.argv = {"cat"};
  from_file.input = CommandInput::file(path);
  EXPECT_EQ(runner.run(from_file).output, "from a file\n");

  Command from_nothing;
  from_nothing.argv = {"cat"};
  // With no input set, cat must meet end of file at once; an inherited terminal would leave it
  // waiting.
  CommandResult empty = runner.run(from_nothing);
  EXPECT_TRUE(empty.success());
  EXPECT_EQ(empty.output, "");

  Command missing;
  missing.argv = {"cat"};
  missing.input = CommandInput::file(dir.path() + "absent");
  EXPECT_THROW(runner.run(missing), Error);
}

TEST(SubprocessTest, ProgramThatStopsReadingItsInputDoesNotHurtTheAgent) {
  Command command = shell("exit 0");
  // The shell exits without reading, so most of the 8 MiB meets a closed pipe. By default the
  // SIGPIPE from such a write would end the test process itself.
  command.input = CommandInput::text(std::string(8 * 1024 * 1024, 'y'));
  CommandResult result = PosixProcessRunner().run(command);
  EXPECT_TRUE(result.success());
}

TEST(SubprocessTest, StandardErrorIsCapturedAndKeepsItsLastBytes) {
  PosixProcessRunner runner;
  CommandResult result = runner.run(shell("echo out; echo 'first problem' >&2; exit 2"));
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.output, "out\n");
  EXPECT_EQ(result.error, "first problem\n");
  EXPECT_FALSE(result.error_truncated);

  Command noisy = shell("head -c 300000 /dev/zero | tr '\\0' 'n' >&2; echo 'the real reason' >&2; exit 1");
  // The script writes 300000 + 16 bytes to standard error. A limit of 1000 leaves the last 984 "n"
  // characters and the 16 bytes of the final line.
  noisy.error = CommandOutput::capture(1000);
  CommandResult bounded = runner.run(noisy);
  EXPECT_TRUE(bounded.error_truncated);
  EXPECT_EQ(bounded.error.size(), 1000u);
  EXPECT_TRUE(bounded.error.ends_with("the real reason\n"));
}

TEST(SubprocessTest, CapturedOutputIsBounded) {
  Command command = shell("head -c 5000000 /dev/zero");
  command.output = CommandOutput::capture(4096);
  CommandResult result = PosixProcessRunner().run(command);
  // Success means the output past the 4096 kept bytes was still taken from the pipe; otherwise
  // head would block or be ended by SIGPIPE.
  EXPECT_TRUE(result.success());
  EXPECT_TRUE(result.output_truncated);
  EXPECT_EQ(result.output.size(), 4096u);
}

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives this peak in KiB, and it does not fall during the life of the process, so a
  // difference shows growth beyond the earlier peak.
  return usage.ru_maxrss;
}

TEST(SubprocessTest, LargeOutputIsStreamedToAFileWithFlatMemory) {
  testing::TempDir dir;
  const std::string path = dir.path() + "dump.sql";
  const long before = max_rss_kib();
  Command command;
  command.argv = {"head", "-c", "400000000", "/dev/zero"};
  command.output = CommandOutput::file(path);
  CommandResult result = PosixProcessRunner().run(command);
  ASSERT_TRUE(result.success()) << result.error;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 400000000);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The file holds 390625 KiB and the allowed growth is 8192 KiB, so buffering even a small part
  // of it would show.
  EXPECT_LT(max_rss_kib() - before, 8 * 1024) << "the dump passed through the agent's memory";

  Command again;
  again.argv = {"printf", "tail"};
  again.output = CommandOutput::append_to_file(path);
  ASSERT_TRUE(PosixProcessRunner().run(again).success());
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The four bytes of "tail" are added to the 400000000 already there; a truncating open would
  // leave a size of 4.
  EXPECT_EQ(info.st_size, 400000004);
}

TEST(SubprocessTest, OutputToADescriptorAndDiscarded) {
  Pipe pipe = make_pipe();
  Command command = shell("echo to-descriptor; echo hidden >&2");
  command.output = CommandOutput::to_descriptor(pipe.write.get());
  command.error = CommandOutput::discard();
  CommandResult result = PosixProcessRunner().run(command);
  EXPECT_TRUE(result.success());
  EXPECT_EQ(result.error, "");
  // With the test's own write end closed, the read returns 0 if nothing was written, and the
  // assertion fails instead of blocking.
  pipe.write.reset();
  char buffer[64] = {};
  ASSERT_GT(::read(pipe.read.get(), buffer, sizeof buffer - 1), 0);
  EXPECT_STREQ(buffer, "to-descriptor\n");
}

TEST(SubprocessTest, DeadlineKillsTheWholeProcessGroup) {
  testing::TempDir dir;
  const std::string pid_file = dir.path() + "pids";
  // The shell and its background child both ignore SIGTERM: only SIGKILL after the grace ends them.
  Command command = shell("trap '' TERM; sleep 60 & echo $$ $! > " + pid_file + "; wait");
  PosixProcessRunner runner(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner block ends the deadline before the checks that follow. Expected time is about 500
    // ms plus the 300 ms grace, far below both the 5 s limit and the 60 s sleep.
    DeadlineScope scope(std::chrono::milliseconds(500));
    EXPECT_THROW(runner.run(command), TimeoutError);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  std::istringstream pids(read_file(pid_file));
  pid_t shell_pid = 0, sleep_pid = 0;
  pids >> shell_pid >> sleep_pid;
  ASSERT_GT(shell_pid, 0);
  ASSERT_GT(sleep_pid, 0);
  EXPECT_NE(::access(("/proc/" + std::to_string(shell_pid)).c_str(), F_OK), 0);  // reaped: not even a zombie
  // The sleep is not the runner's direct child, so its new parent reaps it in its own time. The
  // loop waits up to 100 * 20 ms = 2 s, and a zombie already counts as gone.
  for (int i = 0; i < 100 && process_exists(sleep_pid); ++i) usleep(20000);
  EXPECT_FALSE(process_exists(sleep_pid));
}

TEST(SubprocessTest, ExpiredDeadlineRunsNothing) {
  testing::TempDir dir;
  DeadlineScope scope(std::chrono::milliseconds(0));
  Command command = shell("touch " + dir.path() + "ran");
  EXPECT_THROW(PosixProcessRunner().run(command), TimeoutError);
  // The exception alone could also come after a start; the absent file shows that the script did
  // not run.
  EXPECT_NE(::access((dir.path() + "ran").c_str(), F_OK), 0);
}

TEST(SubprocessTest, MissingProgramIsReportedLikeAShell) {
  Command command;
  command.argv = {"dorvex-no-such-program"};
  CommandResult result = PosixProcessRunner().run(command);
  EXPECT_EQ(result.exit_code, 127);
  EXPECT_EQ(result.error, "dorvex-no-such-program: command not found");

  testing::TempDir dir;
  const std::string script = dir.path() + "not-executable";
  // A stream creates the file without execute permission, so the program is found but cannot be
  // started: 126, against 127 for one that is not found.
  std::ofstream(script) << "#!/bin/sh\n";
  command.argv = {script};
  result = PosixProcessRunner().run(command);
  EXPECT_EQ(result.exit_code, 126);
  EXPECT_NE(result.error.find("Permission denied"), std::string::npos);
}

TEST(SubprocessTest, ChildGetsOnlyItsStandardStreamsWorkingDirAndEnvironment) {
  testing::TempDir dir;
  // ls runs as the shell's only child, with no pipe of the shell's own open meanwhile.
  Command command = shell("pwd; ls /proc/$$/fd; echo \"$DORVEX_X|$LD_LIBRARY_PATH\"");
  command.working_directory = dir.path();
  // PATH has to be listed because this environment replaces the inherited one, and the shell needs
  // it to find ls.
  command.environment = Environment{"DORVEX_X=1", "LD_LIBRARY_PATH=/bundle", "PATH=/usr/bin:/bin"};
  CommandResult result = PosixProcessRunner().run(command);
  ASSERT_TRUE(result.success()) << result.error;
  std::string expected_dir = dir.path();
  // The directory path ends in "/", which pwd does not print.
  expected_dir.pop_back();
  // Descriptors 0, 1 and 2 are the whole expected listing; one leaked from the test process would
  // add another number.
  EXPECT_EQ(result.output, expected_dir + "\n0\n1\n2\n1|/bundle\n");

  Command missing_dir = shell("true");
  missing_dir.working_directory = dir.path() + "absent";
  EXPECT_THROW(PosixProcessRunner().run(missing_dir), Error);
}

TEST(SubprocessTest, DefaultEnvironmentRestoresTheUsersLibraryPath) {
  setenv("LD_LIBRARY_PATH", "/opt/bundle/lib", 1);
  setenv("LD_LIBRARY_PATH_ORIG", "/usr/local/lib", 1);
  // The form with "-" prints "unset" just when the variable is absent. An empty value would print
  // a blank line, so removal and emptying can be told apart.
  Command command = shell("echo \"${LD_LIBRARY_PATH-unset}\"");
  EXPECT_EQ(PosixProcessRunner().run(command).output, "/usr/local/lib\n");
  unsetenv("LD_LIBRARY_PATH_ORIG");
  EXPECT_EQ(PosixProcessRunner().run(command).output, "unset\n");
  unsetenv("LD_LIBRARY_PATH");
}

TEST(SubprocessTest, LibraryPathRule) {
  struct Case {
    Environment in;
    Environment out;
  };
  // A saved value replaces the current one and moves to the end, and without a saved value the
  // variable goes away. An empty saved value still counts as saved. Names must match in full, so a
  // longer name on either side is left alone.
  const Case cases[] = {
      {{"A=1", "LD_LIBRARY_PATH=/b", "LD_LIBRARY_PATH_ORIG=/o"}, {"A=1", "LD_LIBRARY_PATH_ORIG=/o", "LD_LIBRARY_PATH=/o"}},
      {{"A=1", "LD_LIBRARY_PATH=/b"}, {"A=1"}},
      {{"LD_LIBRARY_PATH_ORIG="}, {"LD_LIBRARY_PATH_ORIG=", "LD_LIBRARY_PATH="}},
      {{"LD_LIBRARY_PATHX=1", "XLD_LIBRARY_PATH=2"}, {"LD_LIBRARY_PATHX=1", "XLD_LIBRARY_PATH=2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(restore_library_path(c.in), c.out);
}

}  // namespace
}  // namespace dorvex
