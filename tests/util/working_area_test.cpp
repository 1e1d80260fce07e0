// The working folder, its private area and new files, attacked by an unprivileged user (nobody)
// who may write where a real server's users may: a world-writable sticky folder like /tmp.
#include "util/working_area.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/real_servers.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

uid_t nobody_uid() {
  const passwd* entry = ::getpwnam("nobody");
  return entry ? entry->pw_uid : 65534;
}

// Runs a shell script as nobody; its exit code.
int as_nobody(const std::string& script) {
  std::string output;
  const int code = run_program({"runuser", "-u", "nobody", "--", "sh", "-c", script}, &output);
  return code;
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WorkingAreaTest : public ::testing::Test {
 protected:
  WorkingAreaTest() {
    // "shared" plays /tmp: everybody may create entries, only owners may rename or delete them.
    fs::create_directory(shared());
    ::chmod(shared().c_str(), 01777);
    ::chmod(dir_.path().c_str(), 0755);
  }
  std::string shared() const { return dir_.path() + "/shared"; }
  std::string victim() {
    const std::string path = dir_.path() + "/victim";
    fs::create_directories(path);
    std::ofstream(path + "/precious") << "keep";
    return path;
  }
  testing::TempDir dir_;
};

TEST_F(WorkingAreaTest, RefusesFoldersThatAreNotTheAgentsToGive) {
  const std::string base = dir_.path();
  fs::create_directories(base + "/foreign");
  std::ofstream(base + "/foreign/data.db") << "x";
  fs::create_directories(base + "/empty");
  fs::create_directories(base + "/ours/dorvex_t");
  std::ofstream(base + "/ours/" + std::string(WORKING_FOLDER_MARK));
  std::ofstream(base + "/ours/download.zip") << "x";
  fs::create_directories(base + "/upgraded/dorvex_t");
  fs::create_directories(base + "/nobodys");
  ASSERT_EQ(::chown((base + "/nobodys").c_str(), nobody_uid(), 0), 0);
  fs::create_directories(base + "/open");
  ::chmod((base + "/open").c_str(), 0777);
  fs::create_symlink(base + "/empty", base + "/nobodys_link");
  ASSERT_EQ(::lchown((base + "/nobodys_link").c_str(), nobody_uid(), 0), 0);
  fs::create_symlink("/etc", base + "/to_etc");
  const unsigned foreign_mode = mode_of(base + "/foreign");

  const struct {
    std::string folder;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"/", "is a system folder"},
      {"/etc/", "is a system folder"},
      {"/usr/share/doc/", "is a system folder"},
      {"/home/", "is a system folder"},
      {"/var/lib/", "is a system folder"},
      {base + "/to_etc/", "is a system folder"},
      {base + "/foreign/", "already holds \"data.db\""},
      {base + "/nobodys/", "belongs to the user id"},
      {base + "/nobodys/work/", "belongs to the user id"},
      {base + "/nobodys_link/", "is a link that belongs to the user id"},
      {base + "/open/work/", "may be changed by other users"},
      {"relative/work", "is not an absolute path"},
      {base + "/empty/", nullptr},
      {base + "/ours/", nullptr},
      {base + "/upgraded/", nullptr},
      {base + "/new/deeper/", nullptr},
      {shared() + "/work/", nullptr},
  };
  for (const auto& c : cases) {
    const auto refusal = working_folder_refusal(c.folder);
    if (!c.refusal) {
      EXPECT_FALSE(refusal) << c.folder << ": " << refusal.value_or("");
    } else {
      ASSERT_TRUE(refusal) << c.folder;
      EXPECT_NE(refusal->find(c.refusal), std::string::npos) << c.folder << ": " << *refusal;
      EXPECT_THROW(claim_working_folder(c.folder), WorkingFolderRefused) << c.folder;
    }
  }
  EXPECT_EQ(read_text(base + "/foreign/data.db"), "x");
  EXPECT_EQ(mode_of(base + "/foreign"), foreign_mode);
}

TEST_F(WorkingAreaTest, ClaimedFolderIsMarkedAndStickySoNobodyMovesRootsEntries) {
  const std::string work = shared() + "/work/";
  claim_working_folder(work);
  EXPECT_EQ(mode_of(work), 01775u);
  EXPECT_TRUE(fs::is_regular_file(work + std::string(WORKING_FOLDER_MARK)));
  // Once it holds the agent's files, it stays the agent's.
  const std::string area = private_area(work);
  EXPECT_EQ(area, work + "dorvex_t/");
  EXPECT_EQ(mode_of(area), 0711u);
  std::ofstream(work + "restored.zip") << "x";
  EXPECT_NO_THROW(claim_working_folder(work));

  // Even with write access to the working folder, nobody can rename the private area away.
  ::chmod(work.c_str(), 01777);
  ASSERT_EQ(as_nobody("touch " + work + "nobodys_file"), 0);  // nobody may write there
  EXPECT_NE(as_nobody("mv " + work + "dorvex_t " + work + "gone"), 0);
  EXPECT_TRUE(fs::is_directory(area));
  // Nor list or enter what root keeps there.
  const std::string run = make_operation_folder(area, "b_1");
  EXPECT_NE(as_nobody("ls " + area), 0);
  EXPECT_NE(as_nobody("touch " + run + "x"), 0);
}

TEST_F(WorkingAreaTest, WhatNobodyPlantedBeforeTheAgentCameIsRefusedAndLeftAlone) {
  const std::string target = victim();
  const unsigned target_mode = mode_of(target);
  // A working folder nobody made first in the shared folder.
  ASSERT_EQ(as_nobody("mkdir " + shared() + "/pre && ln -s " + target + " " + shared() + "/pre/dorvex_t"), 0);
  EXPECT_THROW(private_area(shared() + "/pre/"), WorkingFolderRefused);

  // A working folder root made but left open, where nobody put a link or a folder of its own in
  // place of the private area.
  for (const std::string& plant : {"ln -s " + target + " ", std::string("mkdir ")}) {
    const std::string work = shared() + "/open_" + std::to_string(plant.size()) + "/";
    fs::create_directories(work);
    ::chmod(work.c_str(), 0777);
    ASSERT_EQ(as_nobody(plant + work + "dorvex_t"), 0);
    EXPECT_THROW(private_area(work), Error) << plant;
  }
  EXPECT_EQ(read_text(target + "/precious"), "keep");
  EXPECT_EQ(mode_of(target), target_mode);
}

TEST_F(WorkingAreaTest, OperationFoldersAreNewAndPrivate) {
  const std::string area = private_area(dir_.path() + "/work/");
  const std::string first = make_operation_folder(area, "r_7_1215000000");
  const std::string second = make_operation_folder(area, "r_7_1215000000");
  EXPECT_EQ(first, area + "r_7_1215000000/");
  EXPECT_EQ(second, area + "r_7_1215000000_1/");
  EXPECT_EQ(mode_of(first), 0700u);
}

TEST_F(WorkingAreaTest, NewFilesNeverFollowOrReuseWhatIsThere) {
  const std::string target = victim();
  const std::string folder = shared() + "/files";
  ASSERT_EQ(as_nobody("mkdir -m 777 " + folder + " && ln -s " + target + "/precious " + folder + "/dump.sql && echo x > " +
                      folder + "/taken.sql"),
            0);
  EXPECT_THROW(create_new_file(folder + "/dump.sql"), Error);
  EXPECT_THROW(create_new_file(folder + "/taken.sql"), Error);
  EXPECT_EQ(read_text(target + "/precious"), "keep");

  UniqueFd fresh = create_new_file(folder + "/new.sql", 0600);
  write_all(fresh.get(), "data", folder + "/new.sql");
  EXPECT_EQ(fresh.reset(), 0);
  EXPECT_EQ(read_text(folder + "/new.sql"), "data");
  EXPECT_EQ(mode_of(folder + "/new.sql"), 0600u);
}

}  // namespace
}  // namespace dorvex
