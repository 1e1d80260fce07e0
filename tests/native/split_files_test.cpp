// Splitting into "split -d" parts and joining them back.
#include "native/split_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "platform/subprocess.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SplitFiles, SuffixesFollowSplitDashD) {
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "00"}, {1, "01"}, {89, "89"}, {90, "9000"}, {91, "9001"}, {989, "9899"}, {990, "990000"}};
  for (const auto& [index, suffix] : cases) EXPECT_EQ(split_part_suffix(index), suffix) << index;
}

TEST(SplitFiles, PartsMatchTheRealSplitAndJoinRestoresTheFile) {
  testing::TempDir dir;
  const fs::path root(dir.path());
  std::string content;
  for (int i = 0; content.size() < 2'500'000; ++i) content += std::to_string(i * 7919) + ",";
  { std::ofstream(root / "backup.zip", std::ios::binary) << content; }

  const auto parts = split_resource(1'000'000, (root / "backup.zip").string(), (root / "backup.zip.").string());
  ASSERT_EQ(parts, (std::vector<std::string>{(root / "backup.zip.00").string(), (root / "backup.zip.01").string(),
                                             (root / "backup.zip.02").string()}));
  EXPECT_EQ(fs::file_size(parts[0]), 1'000'000u);
  EXPECT_EQ(fs::file_size(parts[2]), content.size() - 2'000'000u);
  EXPECT_TRUE(fs::exists(root / "backup.zip"));

  // The same names and bytes as split -d itself makes.
  fs::create_directories(root / "gnu");
  Command command;
  command.argv = {"split", "-d", "-b", "1000000", (root / "backup.zip").string(), (root / "gnu" / "backup.zip.").string()};
  ASSERT_TRUE(default_process_runner().run(command).success());
  for (const char* suffix : {"00", "01", "02"})
    EXPECT_EQ(read(root / "gnu" / (std::string("backup.zip.") + suffix)), read(root / (std::string("backup.zip.") + suffix)));
  EXPECT_FALSE(fs::exists(root / "gnu" / "backup.zip.03"));

  join_split_resource((root / "backup.zip.").string(), (root / "joined.zip").string());
  EXPECT_EQ(read(root / "joined.zip"), content);
  // The target may share the prefix; it is not read into itself.
  join_split_resource((root / "backup.zip.").string(), (root / "backup.zip.joined").string());
  EXPECT_EQ(read(root / "backup.zip.joined"), content);
}

TEST(SplitFiles, EdgeCases) {
  testing::TempDir dir;
  const fs::path root(dir.path());
  { std::ofstream(root / "empty", std::ios::binary); }
  EXPECT_TRUE(split_resource(10, (root / "empty").string(), (root / "p").string()).empty());
  { std::ofstream(root / "ten", std::ios::binary) << "0123456789"; }
  EXPECT_EQ(split_resource(10, (root / "ten").string(), (root / "t").string()).size(), 1u);
  EXPECT_EQ(split_resource(1, (root / "ten").string(), (root / "u").string()).back(), (root / "u09").string());
  EXPECT_THROW(split_resource(0, (root / "ten").string(), (root / "v").string()), Error);
  EXPECT_THROW(split_resource(5, (root / "missing").string(), (root / "w").string()), Error);
}

}  // namespace
}  // namespace dorvex
