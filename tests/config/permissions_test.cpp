/*
 * Exercises Permissions on real directories below a temporary fixture and then checks modes and
 * groups on disk, or the list of programs that were run. The options point the group file and the
 * root at the fixture, so a test decides which accounts the group holds and whether a container
 * marker exists by writing files there. Programs are started through a runner that records them,
 * which lets a test prove that nothing was run at all. The checks on group ownership expect the
 * tests to run as root.
 */
#include "config/permissions.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "support/temp_app_dir.h"
#include "util/working_area.h"

namespace dorvex {
namespace {

// Runs chmod/chgrp/chown for real; refuses groupadd and usermod (they would change this
// machine's accounts) and records every program it was asked to run.
class GuardedRunner : public ProcessRunner {
 public:
  // The name is recorded before the refusal, so tests can count attempts that were turned down.
  // The non-zero exit code makes the refusal look like a failed program.
  CommandResult run(const Command& command) override {
    calls.push_back(command.argv[0]);
    if (command.argv[0] == "groupadd" || command.argv[0] == "usermod") {
      CommandResult refused;
      refused.exit_code = 10;
      refused.error = command.argv[0] + ": refused in tests";
      return refused;
    }
    return real.run(command);
  }
  std::vector<std::string> calls;
  PosixProcessRunner real;
};

// Only the nine permission bits: a sticky 01775 reads as 0775 here. When stat fails the result is
// 01000, which the 0777 mask cannot produce, so a missing path equals no expected mode.
unsigned mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 01000;
  return st.st_mode & 0777;
}

class PermissionsTest : public ::testing::Test {
 protected:
  PermissionsTest() {
    // The group counts as usable because database accounts are listed as its members; the group
    // line alone is not enough, as a later test shows.
    std::ofstream(fixture.path() + "group") << "root:x:0:\ndaemon:x:1:mysql,postgres\n";
    options.group = "daemon";  // exists on every Debian system
    options.group_file = fixture.path() + "group";
    options.root = fixture.path();
  }
  testing::TempAppDir app;
  testing::TempDir fixture;
  GuardedRunner runner;
  PermissionsOptions options;
};

TEST_F(PermissionsTest, WorkingDirIsCreatedAndGivenToTheGroup) {
  std::string work = fixture.path() + "work/dir/";
  Permissions(runner, options).reset_access_for_working_dir(work);
  ASSERT_TRUE(std::filesystem::is_directory(work));
  EXPECT_EQ(mode_of(work), 0775u);
  EXPECT_EQ(Permissions(runner, options).get_group_name(work), "daemon");
  // The number is decimal but carries the digits of the octal mode: 0775 on disk is reported as
  // 775, not as its value 509.
  EXPECT_EQ(Permissions(runner, options).get_perm_number(work), 775);
}

TEST_F(PermissionsTest, UnchangedModeIsNotTouchedUnlessForced) {
  std::string work = fixture.path() + "w";
  std::filesystem::create_directories(work);
  ::chmod(work.c_str(), 01775);  // a mode that lets the group write comes with the sticky bit
  Permissions permissions(runner, options);
  permissions.chmod(775, work);
  // The folder is at 01775 and 775 is asked for, so no program is started: the extra sticky bit
  // does not count as a difference.
  EXPECT_TRUE(runner.calls.empty());
  permissions.chmod(775, work, /*force=*/true);
  EXPECT_EQ(runner.calls, std::vector<std::string>{"chmod"});
}

TEST_F(PermissionsTest, DownloadsParentIsOpenedToOthersButNotItsContents) {
  std::string home = fixture.path() + "home/ann";
  std::filesystem::create_directories(home + "/Downloads");
  std::ofstream(home + "/private.txt") << "secret";
  ::chmod(home.c_str(), 0700);
  ::chmod((home + "/private.txt").c_str(), 0600);
  Permissions(runner, options).reset_access_for_working_dir(home + "/Downloads/");
  // 0700 gains read and search for others (05) and nothing for the group, which gives 0705. That
  // is enough to reach Downloads through the parent.
  EXPECT_EQ(mode_of(home), 0705u);
  EXPECT_EQ(mode_of(home + "/private.txt"), 0600u);
}

TEST_F(PermissionsTest, WithoutTheGroupAndNoWayToCreateItTheDirectoryGets777) {
  // Opening the stream truncates the file, so this replaces the fixture's member list before
  // Permissions reads it.
  std::ofstream(options.group_file) << "root:x:0:\ndaemon:x:1:\n";  // no database account in it
  std::string work = fixture.path() + "w/";
  Permissions(runner, options).reset_access_for_working_dir(work);
  EXPECT_EQ(mode_of(work), 0777u);
  // Four usermod calls although each is refused: one failure does not end the attempts, and 0777
  // is the result once they have all failed.
  EXPECT_EQ(std::count(runner.calls.begin(), runner.calls.end(), "usermod"), 4);
  EXPECT_EQ(std::count(runner.calls.begin(), runner.calls.end(), "groupadd"), 1);
}

TEST_F(PermissionsTest, InsideAContainerTheDirectoryGets777) {
  // An empty file is enough, since its presence below options.root is the marker. The group file
  // is still the good one, so only the marker explains 0777.
  std::ofstream(fixture.path() + ".dockerenv") << "";
  std::string work = fixture.path() + "w/";
  Permissions(runner, options).reset_access_for_working_dir(work);
  EXPECT_EQ(mode_of(work), 0777u);
}

TEST_F(PermissionsTest, NeverActsOnTheRootDirectory) {
  Permissions permissions(runner, options);
  // Different spellings of the same directory: "/tmp/.." has to be resolved, a plain comparison
  // with "/" would miss it. Force is on so that an unchanged mode cannot be the reason why no
  // program runs.
  for (const char* path : {"/", "//", "/./", "/tmp/.."}) {
    EXPECT_THROW(permissions.chmod(777, path, true), Error) << path;
    EXPECT_THROW(permissions.set_group_name(path, "daemon"), Error) << path;
  }
  EXPECT_TRUE(runner.calls.empty());
}

TEST_F(PermissionsTest, GroupDetectionNeedsADatabaseAccount) {
  Permissions permissions(runner, options);
  EXPECT_TRUE(permissions.exist_dorvex_group());
  // A group file that cannot be read means no group, not an error.
  options.group_file = fixture.path() + "missing";
  EXPECT_FALSE(Permissions(runner, options).exist_dorvex_group());
}

TEST_F(PermissionsTest, FullAccessRetryRunsTheActionOnceMore) {
  std::string work = fixture.path() + "w";
  std::filesystem::create_directories(work);
  ::chmod(work.c_str(), 0700);
  int calls = 0;
  // The first call throws, the folder is opened to 0777, and the second call succeeds, so the
  // caller sees no error.
  Permissions(runner, options).try_with_full_access_folder([&] {
    if (++calls == 1) throw Error("permission denied");
  }, work);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(mode_of(work), 0777u);
  // An action that fails again on the retry passes its error on to the caller.
  EXPECT_THROW(Permissions(runner, options).try_with_full_access_folder([] { throw Error("still"); }, work), Error);
}

// Records what it is asked to run and runs nothing: a fault here must not reach the machine's
// own folders.
class RecordingRunner : public ProcessRunner {
 public:
  CommandResult run(const Command& command) override {
    calls.push_back(command.argv);
    return {};
  }
  std::vector<std::vector<std::string>> calls;
};

TEST_F(PermissionsTest, AFolderThatIsNotTheAgentsIsRefusedAndNothingInItChanges) {
  const std::string foreign = fixture.path() + "data/";
  std::filesystem::create_directories(foreign + "mysql");
  std::ofstream(foreign + "mysql/user.MYD") << "rows";
  ::chmod((foreign + "mysql/user.MYD").c_str(), 0640);
  RecordingRunner recording;
  // The first three are refused for what they are, the last for what it holds: a fresh folder
  // under the fixture with a database's files already in it.
  for (const std::string& folder : {std::string("/etc/"), std::string("/home/"), std::string("/var/lib/"), foreign}) {
    EXPECT_THROW(Permissions(recording, options).reset_access_for_working_dir(folder), WorkingFolderRefused) << folder;
  }
  EXPECT_TRUE(recording.calls.empty());
  EXPECT_EQ(mode_of(foreign + "mysql/user.MYD"), 0640u);
}

TEST_F(PermissionsTest, GroupAndModeGoToTheFolderAloneNeverToWhatItHolds) {
  const std::string work = fixture.path() + "work/";
  // This first call claims the still empty folder. The entries added below then stand for the
  // agent's own work, so the second call accepts the folder and shows what a repeated reset does
  // to its contents.
  Permissions(runner, options).reset_access_for_working_dir(work);
  std::filesystem::create_directories(work + "dorvex_t/b_1");
  ::chmod((work + "dorvex_t/b_1").c_str(), 0700);
  std::ofstream(work + "dorvex_t/b_1/dump.sql") << "secret";
  ::chmod((work + "dorvex_t/b_1/dump.sql").c_str(), 0600);
  Permissions(runner, options).reset_access_for_working_dir(work);
  struct stat st {};
  ASSERT_EQ(::stat(work.c_str(), &st), 0);
  // The mask is 07777 because mode_of() would drop the sticky bit that is checked here.
  EXPECT_EQ(st.st_mode & 07777, 01775u);  // the group may write, so only owners move entries
  EXPECT_EQ(Permissions(runner, options).get_group_name(work), "daemon");
  EXPECT_EQ(mode_of(work + "dorvex_t/b_1"), 0700u);
  EXPECT_EQ(mode_of(work + "dorvex_t/b_1/dump.sql"), 0600u);
  // The file keeps the group it was created with, so the group change on the folder did not go
  // down the tree.
  EXPECT_EQ(Permissions(runner, options).get_group_name(work + "dorvex_t/b_1/dump.sql"), "root");
}

}  // namespace
}  // namespace dorvex
