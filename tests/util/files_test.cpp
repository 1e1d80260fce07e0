/*
 * Checks size, listing, removal and free-space helpers on a real temporary tree. The fixture
 * builds the tree anew for each test and places links in it that lead to a second directory, whose
 * file shows whether a helper followed them. Removal depends on a shared log setting, so the
 * fixture turns it on before and after each test.
 */
#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "log/log_settings.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;

// An output stream doesn't create folders, so the parents have to be made first.
void write(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// A tree with files at several depths, and links that lead out of it to a file and a folder that
// must be neither counted nor touched.
class FilesTest : public ::testing::Test {
 protected:
  // The sizes 100, 20 and 3 add up to 123 in just one way, and the 5000 bytes outside would stand
  // out in any sum.
  void SetUp() override {
    root_ = fs::path(tree_.path()) / "tree";
    outside_ = fs::path(outside_dir_.path());
    write(root_ / "a.bak", 100);
    write(root_ / "sub" / "b.bak", 20);
    write(root_ / "sub" / "deeper" / "c.bak", 3);
    fs::create_directories(root_ / "empty");
    write(outside_ / "precious.db", 5000);
    fs::create_symlink(outside_ / "precious.db", root_ / "link-to-file");
    fs::create_symlink(outside_, root_ / "sub" / "link-to-dir");
    set_rm_temp_files(true);
  }
  // One test turns the setting off, and it outlives the fixture, so it is put back here.
  void TearDown() override { set_rm_temp_files(true); }

  // Copies the current settings and changes one field, which leaves the others as they were.
  static void set_rm_temp_files(bool on) {
    LogSettings settings = log_settings();
    settings.rm_temp_files = on;
    set_log_settings(settings);
  }

  testing::TempDir tree_;
  testing::TempDir outside_dir_;
  fs::path root_;
  fs::path outside_;
};

TEST_F(FilesTest, SizesCountRegularFilesAtAnyDepthAndSkipLinks) {
  EXPECT_EQ(get_resource_size((root_ / "a.bak").string()), 100);
  EXPECT_EQ(get_resource_size(root_.string()), 123);
  EXPECT_EQ(get_directory_size(root_.string()), 123);
  EXPECT_EQ(get_directory_size((root_ / "empty").string()), 0);
  // The message is compared word for word, which EXPECT_THROW can't do.
  try {
    get_resource_size((root_ / "missing").string());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "A resource \"" + (root_ / "missing").string() + "\" doesn't exist. ");
  }
  EXPECT_THROW(get_directory_size((root_ / "missing").string()), Error);
  // A plain file is refused here, although get_resource_size accepts one.
  EXPECT_THROW(get_directory_size((root_ / "a.bak").string()), Error);
}

TEST_F(FilesTest, ListsNamesSorted) {
  // The listing stays on one level and names folders and links as well as files.
  EXPECT_EQ(get_files_in_directory(root_.string()),
            (std::vector<std::string>{"a.bak", "empty", "link-to-file", "sub"}));
  EXPECT_EQ(get_files_in_directory((root_ / "empty").string()), std::vector<std::string>{});
  EXPECT_THROW(get_files_in_directory((root_ / "missing").string()), Error);
}

TEST_F(FilesTest, RemovesFilesAndTreesWithoutFollowingLinks) {
  // The missing path sits in the middle to show that it neither throws nor stops the removal of
  // what follows.
  remove_file_or_dir({(root_ / "a.bak").string(), (root_ / "missing").string(), (root_ / "link-to-file").string()});
  EXPECT_FALSE(fs::exists(root_ / "a.bak"));
  // symlink_status looks at the link itself, while exists on the bare path would follow it to its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link-to-file")));
  EXPECT_TRUE(fs::exists(outside_ / "precious.db"));

  // The trailing slash has to be tolerated, and the tree still contains link-to-dir, whose target
  // has to survive.
  remove_file_or_dir({root_.string() + "/"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_)));
  EXPECT_TRUE(fs::exists(outside_ / "precious.db"));
  EXPECT_EQ(fs::file_size(outside_ / "precious.db"), 5000u);
}

TEST_F(FilesTest, RemovingALinkToADirectoryLeavesTheDirectory) {
  remove_file_or_dir({(root_ / "sub" / "link-to-dir").string()});
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "sub" / "link-to-dir")));
  EXPECT_TRUE(fs::exists(outside_ / "precious.db"));
  EXPECT_TRUE(fs::exists(root_ / "sub" / "b.bak"));
}

TEST_F(FilesTest, RemovesNothingWhileTheSettingIsOff) {
  set_rm_temp_files(false);
  remove_file_or_dir({(root_ / "a.bak").string(), root_.string()});
  EXPECT_TRUE(fs::exists(root_ / "a.bak"));
  EXPECT_TRUE(fs::exists(root_ / "sub" / "deeper" / "c.bak"));
}

TEST_F(FilesTest, RefusesTheRootAndEmptyPaths) {
  // The last two paths turn into the root only once their dots are resolved. SetUp left removal
  // on, so a change that breaks this refusal would let the test delete real files.
  for (const char* path : {"/", "", "//", "/tmp/..", "/."}) {
    EXPECT_THROW(remove_file_or_dir({path}), Error) << path;
  }
  EXPECT_TRUE(fs::exists("/tmp"));
}

TEST_F(FilesTest, FreeSpaceAndPathChecks) {
  EXPECT_GT(get_client_free_space(root_.string()), 0);
  // A path that doesn't exist reports 0 bytes and no error.
  EXPECT_EQ(get_client_free_space((root_ / "missing" / "x").string()), 0);
  EXPECT_TRUE(is_path_exists_and_valid(root_.string()));
  EXPECT_TRUE(is_path_exists_and_valid((root_ / "a.bak").string()));
  EXPECT_FALSE(is_path_exists_and_valid((root_ / "missing").string()));
  EXPECT_FALSE(is_path_exists_and_valid(root_.string() + "\\"));
  EXPECT_FALSE(is_path_exists_and_valid(""));
}

}  // namespace
}  // namespace dorvex
