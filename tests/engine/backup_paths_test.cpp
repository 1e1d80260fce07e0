// Names from a job never make a path outside their folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/errors.h"
#include "engine/backup_paths.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

TEST(BackupPathsTest, NamesThatWouldLeaveTheFolderAreRefused) {
  EXPECT_EQ("/run/b_1/shop.sql", path_inside("/run/b_1/", "shop.sql"));
  // Only the whole name ".." is refused; a name that merely begins with two dots is an ordinary
  // file name.
  EXPECT_EQ("/run/b_1/..shop", path_inside("/run/b_1/", "..shop"));
  // The explicit length 3 keeps the NUL byte; without it the string would end at "a", an
  // acceptable name.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../../x", "a/b", "/etc/passwd", std::string("a\0b", 3)}) {
    EXPECT_THROW(path_inside("/run/b_1/", name), Error) << name;
  }
  // Passes by not throwing: unlike path_inside, which refuses "a/b", this check takes a full path
  // and allows subfolders.
  check_path_inside("/run/b_1/", "/run/b_1/0/shop.zip");
  EXPECT_THROW(check_path_inside("/run/b_1/", "/run/b_1/../x.sql"), Error);
  // "/run/b_10" also begins with "/run/b_1", so a prefix comparison must include the trailing
  // slash.
  EXPECT_THROW(check_path_inside("/run/b_1/", "/run/b_10/x.sql"), Error);
  EXPECT_THROW(check_path_inside("/run/b_1/", "/run/b_1/"), Error);
}

TEST(BackupPathsTest, SizeOnDiskCountsFilesOfAFolderTree) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/d/e");
  // The temporary stream closes at the end of the statement, so the bytes are written before any
  // size is read.
  std::ofstream(dir.path() + "/d/a") << std::string(100, 'a');
  std::ofstream(dir.path() + "/d/e/b") << std::string(23, 'b');
  EXPECT_EQ(100, size_on_disk(dir.path() + "/d/a"));
  // 100 bytes in d/a plus 23 in the nested d/e/b; the folders themselves add nothing.
  EXPECT_EQ(123, size_on_disk(dir.path() + "/d"));
  EXPECT_THROW(size_on_disk(dir.path() + "/missing"), Error);
}

}  // namespace
}  // namespace dorvex
