// Working folder layout, temporary folders and their removal.
#include "engine/working_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <vector>

#include "core/errors.h"
#include "log/log_settings.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks where WorkingFolders puts a run's folders and how it removes them, on the real file
// system below a temporary directory. The clock's wall time is fixed at construction, so the stamp
// the fixture computes matches the one in a folder name, and requested pauses are recorded instead
// of slept. Tests that need failing removals pass a function to folders_options, which wraps it in
// a file system object; the others use the real removal. Each WorkingFolders is a local of its
// test and borrows the fixture's permissions and clock.
class FakeClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return {}; }
  std::chrono::system_clock::time_point wall_now() override { return wall; }
  void sleep_for(std::chrono::milliseconds duration) override { sleeps.push_back(duration); }
  std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
  std::vector<std::chrono::milliseconds> sleeps;
};

// The real file system, whose removals do what remove says.
class ScriptedRemovals : public SystemFileSystem {
 public:
  // The given function replaces the removal completely; unless it deletes the path itself, nothing
  // is deleted.
  explicit ScriptedRemovals(std::function<void(const std::string&)> remove) : remove_(std::move(remove)) {}
  void remove_path(const std::string& path) override { remove_(path); }

 private:
  std::function<void(const std::string&)> remove_;
};

class WorkingFoldersTest : public ::testing::Test {
 protected:
  // The group is "root" here, so the tests never create a group on the machine.
  static PermissionsOptions permission_options(const std::string& dir) {
    std::ofstream(fs::path(dir) / "group") << "root:x:0:mysql\n";
    PermissionsOptions options;
    options.group = "root";
    options.group_file = (fs::path(dir) / "group").string();
    options.root = dir;
    return options;
  }
  WorkingFoldersOptions folders_options(std::function<void(const std::string&)> remover = {}) {
    WorkingFoldersOptions options;
    options.working_folder = (fs::path(dir_.path()) / "work").string();
    if (remover) {
      // The options hold a raw pointer, so the fixture keeps ownership until the test ends.
      // Storing unique_ptr keeps the object's address stable when the vector grows.
      removals_.push_back(std::make_unique<ScriptedRemovals>(std::move(remover)));
      options.files = removals_.back().get();
    }
    return options;
  }
  std::string stamp() const {
    const std::time_t t = std::chrono::system_clock::to_time_t(clock_.wall);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[16];
    // Month, day, hour, minute and second in local time: 5 March 14:07:09 gives 0305140709, ten
    // characters and a terminator.
    std::strftime(text, sizeof text, "%m%d%H%M%S", &local);
    return text;
  }

  testing::TempAppDir app_;
  testing::TempDir dir_;
  // dir_ is declared earlier because its path is needed here to write the group file.
  Permissions permissions_{default_process_runner(), permission_options(dir_.path())};
  FakeClock clock_;
  std::vector<std::unique_ptr<ScriptedRemovals>> removals_;
};

TEST(WorkingFolderPaths, CorrectPath) {
  // A relative path becomes absolute, repeated slashes shrink to one and a closing slash is added.
  // Blank input stays empty instead of turning into the root.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"}, {"", ""}, {"  ", ""}, {"data/backups", "/data/backups/"}, {"/data/backups/", "/data/backups/"},
      {"//tmp//", "/tmp/"}, {"///", "/"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(get_correct_path(in), out) << in;
}

TEST_F(WorkingFoldersTest, TemporaryFoldersFollowTheLayout) {
  WorkingFolders folders(permissions_, clock_, folders_options());
  const std::string work = get_correct_path((fs::path(dir_.path()) / "work").string());
  EXPECT_EQ(folders.working_folder(), work);

  const std::string run = folders.create_temp_dir(std::string("1234"), TEMP_BACKUP);
  // The letter tells the kind of run, b for backup and r for restore, followed by the id and the
  // stamp. The closing slash lets callers append a subfolder name directly.
  EXPECT_EQ(run, work + "dorvex_t/b_1234_" + stamp() + "/");
  EXPECT_TRUE(fs::is_directory(run));
  // Only root enters a run's folder; the database tools get its files through the agent's pipes.
  EXPECT_EQ(fs::status(run).permissions() & fs::perms::all, fs::perms(0700));

  // Without an id, unknown_job and a stamp take its place, and the usual stamp follows, so the
  // stamp appears twice.
  const std::string unknown = folders.create_temp_dir(std::nullopt, TEMP_RESTORE);
  EXPECT_EQ(unknown, work + "dorvex_t/r_unknown_job_" + stamp() + "_" + stamp() + "/");
  EXPECT_TRUE(fs::is_directory(unknown));

  // An id from outside names one folder inside the area, never a path elsewhere.
  const std::string hostile = folders.create_temp_dir(std::string("../../x"), TEMP_SCRIPTS);
  // The first parent_path only drops the closing slash; the second gives the containing folder.
  // Slashes surviving from the id would make that something other than dorvex_t.
  EXPECT_EQ(fs::path(hostile).parent_path().parent_path(), fs::path(work + "dorvex_t"));

  // Unlike the run folder, the returned path has no closing slash.
  EXPECT_EQ(folders.create_sub_directory(run, "1000"), run + "1000");
  EXPECT_TRUE(fs::is_directory(run + "1000"));
}

TEST_F(WorkingFoldersTest, CreateFailureRaises) {
  std::ofstream(fs::path(dir_.path()) / "file") << "x";
  WorkingFoldersOptions options;
  // A regular file stands where the working folder should be, so no folder can be created below
  // it, not even by root.
  options.working_folder = (fs::path(dir_.path()) / "file").string();
  WorkingFolders folders(permissions_, clock_, options);
  EXPECT_THROW(folders.create_temp_dir(std::string("1"), TEMP_BACKUP), Error);
}

TEST_F(WorkingFoldersTest, RemovalRetriesFiveTimesFifteenSecondsApart) {
  const fs::path victim = fs::path(dir_.path()) / "victim";
  fs::create_directories(victim / "a" / "b");
  std::ofstream(victim / "a" / "b" / "f") << "x";

  int calls = 0;
  WorkingFolders failing(permissions_, clock_, folders_options([&](const std::string&) {
    ++calls;
    throw Error("busy");
  }));
  try {
    failing.remove_temp_resource(victim.string());
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "busy");
  }
  EXPECT_EQ(calls, 5);
  // A pause follows every failed try, the fifth included, before the last error is raised: 75
  // seconds in all, recorded but not waited.
  EXPECT_EQ(clock_.sleeps, std::vector<std::chrono::milliseconds>(5, 15s));

  clock_.sleeps.clear();
  calls = 0;
  WorkingFolders flaky(permissions_, clock_, folders_options([&](const std::string& path) {
    // Calls 1 and 2 fail and the third deletes the tree, which leaves two pauses.
    if (++calls < 3) throw Error("busy");
    fs::remove_all(path);
  }));
  flaky.remove_temp_resource(victim.string());
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_EQ(clock_.sleeps.size(), 2u);

  // The real removal: a tree, a file, a link (not its target), a missing path.
  WorkingFolders real(permissions_, clock_, folders_options());
  fs::create_directories(victim / "x");
  std::ofstream(fs::path(dir_.path()) / "target") << "keep";
  fs::create_symlink(fs::path(dir_.path()) / "target", victim / "x" / "link");
  // Clearing empties the folder but keeps the folder itself. The link inside is deleted as a link,
  // so its target must survive.
  real.clear_all_files_in_folder(victim.string());
  EXPECT_TRUE(fs::is_empty(victim));
  EXPECT_TRUE(fs::exists(fs::path(dir_.path()) / "target"));
  real.remove_temp_resource(victim.string());
  // The path is already gone on this second call, which must pass without an error.
  real.remove_temp_resource(victim.string());
  EXPECT_FALSE(fs::exists(victim));
}

// A run folder swapped for a link (its path ends in "/") loses the link, not the link's target.
TEST_F(WorkingFoldersTest, RemovingARunFolderSwappedForALinkLeavesTheTargetAlone) {
  WorkingFolders folders(permissions_, clock_, folders_options());
  const std::string run = folders.create_temp_dir(std::string("9"), TEMP_BACKUP);
  const fs::path target = fs::path(dir_.path()) / "database_files";
  fs::create_directories(target / "db");
  std::ofstream(target / "db" / "table.ibd") << "rows";
  fs::remove_all(run);
  // The closing slash is cut off because a path ending in one names the directory behind a link,
  // not the link itself.
  fs::create_directory_symlink(target, run.substr(0, run.size() - 1));
  folders.remove_temp_resource(run);
  // symlink_status does not follow links, so a link left behind would still be found here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(run.substr(0, run.size() - 1))));
  EXPECT_TRUE(fs::exists(target / "db" / "table.ibd"));
}

TEST_F(WorkingFoldersTest, KeptWhenRemovalOfTemporaryFilesIsOff) {
  const fs::path victim = fs::path(dir_.path()) / "kept";
  fs::create_directories(victim);
  LogSettings settings = log_settings();
  settings.rm_temp_files = false;
  // The settings are shared by the whole process, so the old values are saved before the change
  // and put back before the check; otherwise later tests would find removal switched off.
  const LogSettings saved = log_settings();
  set_log_settings(settings);
  // No scripted removal is passed, so the folder survives because of the setting alone.
  WorkingFolders(permissions_, clock_, folders_options()).remove_temp_resource(victim.string());
  set_log_settings(saved);
  EXPECT_TRUE(fs::exists(victim));
}

}  // namespace
}  // namespace dorvex
