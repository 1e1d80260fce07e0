// Splitting into "split -d" parts and joining them back.
#include "native/split_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/errors.h"
#include "platform/subprocess.h"
#include "support/small_disk.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that sizes and bytes compare exactly. A file that can't be opened comes back
// as an empty string, so a missing file looks the same as an empty one here.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SplitFiles, SuffixesFollowSplitDashD) {
  // The widths change at 90 and 990, so both sides of each step are listed. There are 90 two-digit
  // suffixes, 00 to 89, then 900 four-digit ones from 9000: index 989 gives 9000 + (989 - 90) =
  // 9899, and index 990 starts six digits. This keeps the names in the right order when sorted as
  // text.
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "00"}, {1, "01"}, {89, "89"}, {90, "9000"}, {91, "9001"}, {989, "9899"}, {990, "990000"}};
  for (const auto& [index, suffix] : cases) EXPECT_EQ(split_part_suffix(index), suffix) << index;
}

TEST(SplitFiles, PartsMatchTheRealSplitAndJoinRestoresTheFile) {
  testing::TempDir dir;
  const fs::path root(dir.path());
  std::string content;
  // Growing numbers make the content differ from part to part, so swapped or repeated parts would
  // be noticed. Just over 2,500,000 bytes gives two full parts of 1,000,000 and a shorter third.
  for (int i = 0; content.size() < 2'500'000; ++i) content += std::to_string(i * 7919) + ",";
  { std::ofstream(root / "backup.zip", std::ios::binary) << content; }

  const auto parts = split_resource(1'000'000, (root / "backup.zip").string(), (root / "backup.zip.").string());
  ASSERT_EQ(parts, (std::vector<std::string>{(root / "backup.zip.00").string(), (root / "backup.zip.01").string(),
                                             (root / "backup.zip.02").string()}));
  EXPECT_EQ(fs::file_size(parts[0]), 1'000'000u);
  EXPECT_EQ(fs::file_size(parts[2]), content.size() - 2'000'000u);
  // Splitting must leave its source in place; the real split below reads the same file.
  EXPECT_TRUE(fs::exists(root / "backup.zip"));

  // The same names and bytes as split -d itself makes.
  fs::create_directories(root / "gnu");
  Command command;
  command.argv = {"split", "-d", "-b", "1000000", (root / "backup.zip").string(), (root / "gnu" / "backup.zip.").string()};
  ASSERT_TRUE(default_process_runner().run(command).success());
  for (const char* suffix : {"00", "01", "02"})
    EXPECT_EQ(read(root / "gnu" / (std::string("backup.zip.") + suffix)), read(root / (std::string("backup.zip.") + suffix)));
  // The loop above compares three names only, so an extra fourth part has to be ruled out
  // separately.
  EXPECT_FALSE(fs::exists(root / "gnu" / "backup.zip.03"));

  // Only the prefix is passed, so the join finds the parts by name and has to read them in suffix
  // order. The source backup.zip doesn't match, because the prefix ends with a dot.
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
  // An empty source gives no parts at all, not a single empty one.
  EXPECT_TRUE(split_resource(10, (root / "empty").string(), (root / "p").string()).empty());
  { std::ofstream(root / "ten", std::ios::binary) << "0123456789"; }
  // The size is an exact multiple of the part size, so no empty second part may follow.
  EXPECT_EQ(split_resource(10, (root / "ten").string(), (root / "t").string()).size(), 1u);
  // One byte per part makes ten parts, numbered 00 to 09.
  EXPECT_EQ(split_resource(1, (root / "ten").string(), (root / "u").string()).back(), (root / "u09").string());
  EXPECT_THROW(split_resource(0, (root / "ten").string(), (root / "v").string()), Error);
  EXPECT_THROW(split_resource(5, (root / "missing").string(), (root / "w").string()), Error);
}

// A link planted at a name the split or the join is about to write must not redirect the write:
// the operation fails, the link's target keeps its bytes and nothing half-written stays.
TEST(SplitFiles, PlantedLinkAtAnOutputNameIsRefused) {
  testing::TempDir dir;
  const fs::path root(dir.path());
  { std::ofstream(root / "backup.zip", std::ios::binary) << std::string(25, 'b'); }
  { std::ofstream(root / "victim", std::ios::binary) << "precious"; }
  struct Case {
    const char* link;
    std::function<void()> run;
  };
  // 25 bytes in parts of 10 make part.00, part.01 and part.02. With the link at part.01, one good
  // part is already written when the split fails, so its removal is tested too.
  const Case cases[] = {
      {"part.01", [&] { split_resource(10, (root / "backup.zip").string(), (root / "part.").string()); }},
      {"joined.zip", [&] { join_files({(root / "backup.zip").string()}, (root / "joined.zip").string()); }},
  };
  for (const auto& c : cases) {
    fs::create_symlink(root / "victim", root / c.link);
    try {
      c.run();
      // Unlike FAIL, this doesn't leave the test, so the checks below and the removal of the link
      // still happen.
      ADD_FAILURE() << c.link << ": no error";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find((root / c.link).string()), std::string::npos) << error.what();
    }
    EXPECT_EQ(read(root / "victim"), "precious") << c.link;
    // The cleanup may remove only what the operation itself created, so the link that was there
    // before must remain.
    EXPECT_TRUE(fs::is_symlink(root / c.link)) << c.link;
    EXPECT_FALSE(fs::exists(root / "part.00")) << c.link;  // the part written before is gone
    fs::remove(root / c.link);
  }
}

// A full disk under the output: the error names the file and the system's reason, and no part or
// truncated join is left behind to pass for a good archive.
TEST(SplitFiles, FullDiskFailsAndLeavesNoOutput) {
  testing::TempDir dir;
  const fs::path root(dir.path());
  // The source is 3 MiB and stays outside the small disk of 1 MiB, so only the output runs out of
  // space.
  const std::string content(3 << 20, 'x');
  { std::ofstream(root / "backup.zip", std::ios::binary) << content; }
  fs::create_directories(root / "small");
  const std::string small = (root / "small").string();
  // Problems are gathered as text and checked once at the end; an empty result means both
  // operations failed as expected and left nothing behind.
  const std::string result = testing::on_small_disk(small, 1 << 20, [&]() -> std::string {
    std::string problems;
    auto expect_full_disk = [&](const std::string& what, const std::function<void()>& run) {
      try {
        run();
        problems += what + ": no error; ";
      } catch (const Error& error) {
        const std::string text = error.what();
        if (text.find(small) == std::string::npos || text.find(std::strerror(ENOSPC)) == std::string::npos)
          problems += what + ": " + text + "; ";
      }
      // Besides checking the cleanup, this matters for the next operation, which should meet the
      // full space limit and not leftovers from the one before.
      if (!fs::is_empty(small)) problems += what + ": output left behind; ";
    };
    // Three parts of 400,000 bytes are more than 1,048,576, so at most two whole parts fit and the
    // failure comes after some are complete.
    expect_full_disk("split", [&] { split_resource(400'000, (root / "backup.zip").string(), small + "/part."); });
    expect_full_disk("join", [&] { join_files({(root / "backup.zip").string()}, small + "/joined.zip"); });
    return problems;
  });
  EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace dorvex
