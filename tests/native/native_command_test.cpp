/*
 * Runs real shell commands through NativeCommand and checks what its caller gets: the output on
 * success, or an exception with an exit code and masked text on failure. Commands go either
 * straight to a shell or through a script file in a private folder, which must be gone afterwards.
 * The test with a second user needs the right to switch users with runuser and fails if that
 * process never starts.
 */
#include "native/native_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_app_dir.h"
#include "util/working_area.h"

namespace dorvex {
namespace {

// The whole script is one argument after -c, so this shell is the one that parses it.
Command sh(const std::string& script) {
  Command c;
  c.argv = {"/bin/sh", "-c", script};
  return c;
}

TEST(NativeCommand, ReturnsOutputAndRaisesTheErrorTextMasked) {
  testing::TempAppDir app;
  NativeCommand native;
  EXPECT_EQ(native.run_linux_script(sh("printf 'hello\\n'")), "hello\n");
  try {
    native.run_linux_script_with_password(sh("echo \"login failed for s3cr'et; then s3cr'et again\" >&2; exit 3"),
                                          {"s3cr'et", ""});
    FAIL() << "no error";
  } catch (const CommandFailed& e) {
    // Both occurrences of the secret are replaced, and the newline that echo wrote is kept.
    EXPECT_EQ(std::string(e.what()), "login failed for xz_rwvj; then xz_rwvj again\n");
    EXPECT_EQ(e.exit_code(), 3);
  }
  // No error text: the command (password masked) and the exit code are named instead.
  try {
    // The shell treats the part after # as a comment, so the secret is in the command text while
    // nothing is printed.
    native.run_linux_script_with_password(sh("exit 4 # pw42"), {"pw42"});
    FAIL() << "no error";
  } catch (const CommandFailed& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("exit code 4"), std::string::npos) << text;
    EXPECT_EQ(text.find("pw42"), std::string::npos) << text;
    EXPECT_NE(text.find("xz_rwvj"), std::string::npos) << text;
  }
  // The try variant turns a failing exit status into an empty optional instead of an exception.
  EXPECT_EQ(native.try_run_linux_script(sh("exit 1")), std::nullopt);
  EXPECT_EQ(native.try_run_linux_script(sh("echo ok")), "ok\n");
}

TEST(NativeCommand, ReportsExitStatusFaithfullyAndAMissingTool) {
  testing::TempAppDir app;
  NativeCommand native;
  // Exit 0 with no output is the caller's to judge: run() reports it as it is.
  CommandResult empty = native.run(sh("true"));
  EXPECT_TRUE(empty.success());
  EXPECT_EQ(empty.output, "");
  Command missing;
  missing.argv = {"/nonexistent/mysqldump"};
  try {
    native.run_linux_script(missing);
    FAIL() << "no error";
  } catch (const CommandFailed& e) {
    // 127 is the status shells use for a command that was not found; here it is reported although
    // no shell is involved.
    EXPECT_EQ(e.exit_code(), 127);
  }
}

TEST(NativeCommand, StreamsOutputToAFile) {
  testing::TempAppDir app;
  NativeCommand native;
  // Three million bytes are far more than a pipe holds, so the command could not finish if its
  // output were left unread in one.
  Command c = sh("head -c 3000000 /dev/zero | tr '\\0' x");
  c.output = CommandOutput::file(app.file("dump.sql"));
  EXPECT_EQ(native.run_linux_script(c), "");
  EXPECT_EQ(std::filesystem::file_size(app.file("dump.sql")), 3000000u);
}

TEST(NativeCommand, RunsLinesAsAPrivateScriptAndRemovesIt) {
  testing::TempAppDir app;
  NativeCommand native;
  const std::string parent = private_area(app.file("work"));
  // The script examines itself through $0: its mode is 700 and the first eight characters of its
  // folder's name are scripts_. The list elements become lines of one script, and the single
  // quotes keep $x literal.
  std::string out = native.run_linux_script_as_file(
      {"set -e", "stat -c %a \"$0\"", "echo \"$(basename \"$(dirname \"$0\")\" | cut -c1-8)\"", "echo 'a;b $x'"},
      parent);
  EXPECT_EQ(out, "700\nscripts_\na;b $x\n");
  EXPECT_TRUE(std::filesystem::is_empty(parent));
  EXPECT_THROW(native.run_linux_script_as_file({"echo bad >&2", "exit 2"}, parent), CommandFailed);
  // The folder is empty after a failing script too, so cleanup does not depend on success.
  EXPECT_TRUE(std::filesystem::is_empty(parent));
  // Never in a folder that others may change.
  const std::string open = app.file("open");
  // The mode is set in a separate step because the umask could remove bits at creation.
  std::filesystem::create_directory(open);
  ::chmod(open.c_str(), 0777);
  EXPECT_THROW(native.run_linux_script_as_file({"true"}, open), WorkingFolderRefused);
}

// nobody, with write access to the working folder itself, races to swap every script the agent
// writes for one of its own: the scripts wait where nobody can reach them.
TEST(NativeCommand, ScriptsCannotBeSwappedByAnotherUser) {
  testing::TempAppDir app;
  ::chmod(app.path().c_str(), 0755);
  const std::string work = app.file("work/");
  // The private area is created before the working folder is opened to everyone. The sticky bit
  // set next lets other users add entries there but not rename or remove those they do not own.
  const std::string area = private_area(work);
  ::chmod(work.c_str(), 01777);
  const std::string evil = app.file("evil");
  const std::string heartbeat = work + "racer_started";
  // The loop keeps trying to overwrite files in the working folder and any script.sh one level
  // below the area. A replaced script would create the evil file when run.
  const std::string race = "touch " + heartbeat + "; while :; do for f in " + work + "* " + area + "*/script.sh " + area +
                           "scripts_*/script.sh; do echo 'touch " + evil + "' > \"$f\" 2>/dev/null; done; done";
  // The child leads its own process group, so the negative pid in kill also reaches the shell that
  // runuser starts. The second kill covers a child that has not yet changed its group.
  const pid_t racer = ::fork();
  ASSERT_GE(racer, 0);
  if (racer == 0) {
    ::setpgid(0, 0);
    ::execlp("runuser", "runuser", "-u", "nobody", "--", "sh", "-c", race.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  NativeCommand native;
  // Twenty runs give the racer repeated chances; each must still print its own text.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(native.run_linux_script_as_file({"echo mine"}, area), "mine\n");
  ::kill(-racer, SIGKILL);
  ::kill(racer, SIGKILL);
  int status = 0;
  ::waitpid(racer, &status, 0);
  // Without this proof that the loop ran, the missing evil file would show nothing.
  EXPECT_TRUE(std::filesystem::exists(heartbeat)) << "the racer never ran";
  EXPECT_FALSE(std::filesystem::exists(evil));
}

TEST(NativeCommand, RestoresTheLibraryPathForChildren) {
  testing::TempAppDir app;
  ::setenv("LD_LIBRARY_PATH", "/bundle/lib", 1);
  ::setenv("LD_LIBRARY_PATH_ORIG", "/user/lib", 1);
  // The child must see the value saved under the _ORIG name, not the one this process has, so both
  // variables are set before the run.
  std::string out = NativeCommand().run_linux_script(sh("echo \"$LD_LIBRARY_PATH\""));
  ::unsetenv("LD_LIBRARY_PATH");
  ::unsetenv("LD_LIBRARY_PATH_ORIG");
  EXPECT_EQ(out, "/user/lib\n");
}

TEST(CommandLineText, QuotesWordsForLogs) {
  // A single quote cannot be escaped inside single quotes, so it's is closed, given an escaped
  // quote and reopened: 'it'\''s'. Words such as --x=1 stay bare.
  EXPECT_EQ(command_line_text({"mysqldump", "-h", "my host", "it's", "--x=1", ""}),
            "mysqldump -h 'my host' 'it'\\''s' --x=1 ''");
}

}  // namespace
}  // namespace dorvex
