// Folder backup archives and decompression of archive sets, with the real archivers.
#include "engine/folder_backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "engine/archive_files.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;

// Runs backup_folder, split_file and decompress on real files in a temporary directory and
// compares the contents byte for byte through read, which gives an empty string for a file it
// cannot open. The fixture supplies the WorkingFolders object that creates a run's folder;
// backup_folder then puts its archive in a folder named from the run path and the request's index.
// Archives go back through decompress into a separate output folder, so a test sees the full round
// trip. The name helpers are checked on plain strings, without the fixture.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FolderBackupTest : public ::testing::Test {
 protected:
  static PermissionsOptions permission_options(const std::string& dir) {
    // A private group file in the usual name, password, gid, members form, so the tests work on
    // this copy with root as the group and mysql as its member.
    std::ofstream(fs::path(dir) / "group") << "root:x:0:mysql\n";
    PermissionsOptions options;
    options.group = "root";
    options.group_file = (fs::path(dir) / "group").string();
    options.root = dir;
    return options;
  }
  WorkingFoldersOptions folders_options() {
    WorkingFoldersOptions options;
    options.working_folder = (root() / "work").string();
    return options;
  }
  fs::path root() const { return fs::path(dir_.path()); }

  testing::TempAppDir app_;
  testing::TempDir dir_;
  // Members are built in declaration order: dir_ must exist before its path is used here, and
  // permissions_ before folders_ takes it.
  Permissions permissions_{default_process_runner(), permission_options(dir_.path())};
  WorkingFolders folders_{permissions_, system_clock_instance(), folders_options()};
};

// Names that look like options, list files, shell substitutions, quotes or wildcards, or that hold
// tabs, line breaks or non-ASCII letters. Each can go wrong if a name reaches an archiver or shell
// unprotected.
const char* const HOSTILE_NAMES[] = {"-rf", "$(touch pwned)", "a b\tc", "quote'\"", "star*?[x]", "line\nbreak",
                                     "@list", "ünï"};

TEST_F(FolderBackupTest, HostileFileNamesRoundTripThroughEveryEngine) {
  const fs::path data = root() / "data dir *";
  fs::create_directories(data / "-sub");
  // The names sit in a subfolder that itself starts with a dash, below a folder with spaces and a
  // star, so the path is as awkward as the file name.
  for (const char* name : HOSTILE_NAMES) std::ofstream(data / "-sub" / name) << "content of " << name;
  const std::string run = folders_.create_temp_dir(std::string("7"), TEMP_BACKUP);

  int index = 1;
  for (auto engine : {CompressionEngine::Zip, CompressionEngine::SevenZip}) {
    for (std::string password : {"", "Fold3r pw"}) {
      SCOPED_TRACE(archive_extension(engine) + " " + password);
      FolderBackupRequest request;
      request.folder_path = data.string();
      request.run_temp_dir = run;
      request.base_name = "Docs_20261215";
      request.compression.engine = engine;
      request.compression.password = password;
      request.compression.encrypt = true;
      // Two engines times two passwords give indexes 1000 to 4000, so the four archives land in
      // separate folders under one run.
      request.index = index * 1000;
      const FolderArchive archive = backup_folder(request, folders_);
      EXPECT_EQ(archive.folder, run + std::to_string(index * 1000));
      ++index;

      const fs::path out = root() / "out";
      // Files left by the previous round would satisfy the content checks even if this archive had
      // lost them.
      fs::remove_all(out);
      fs::create_directories(out);
      const auto added = decompress({archive.folder + "/" + archive.archive_name}, out.string(), password);
      ASSERT_EQ(added.size(), 1u);
      // zip keeps the folder's full path, 7-Zip its name.
      const fs::path extracted = engine == CompressionEngine::Zip ? out / data.relative_path() : out / data.filename();
      for (const char* name : HOSTILE_NAMES) EXPECT_EQ(read(extracted / "-sub" / name), std::string("content of ") + name);
      // A shell that expanded the name $(touch pwned) while working in either folder would leave
      // this file behind.
      EXPECT_FALSE(fs::exists(out / "pwned"));
      EXPECT_FALSE(fs::exists(root() / "pwned"));
    }
  }
}

TEST_F(FolderBackupTest, SameNameTwiceGetsANumberAndMissingFolderFails) {
  fs::create_directories(root() / "f");
  std::ofstream(root() / "f" / "x") << "x";
  const std::string run = folders_.create_temp_dir(std::string("8"), TEMP_BACKUP);
  FolderBackupRequest request;
  request.folder_path = (root() / "f").string();
  request.run_temp_dir = run;
  request.base_name = "Docs";
  request.index = 1000;
  EXPECT_EQ(backup_folder(request, folders_).archive_name, "Docs.zip");
  request.index = 2000;
  // The second archive goes to a different index folder, yet its name still gets a number: names
  // are unique across the run, not just within one folder.
  EXPECT_EQ(backup_folder(request, folders_).archive_name, "Docs[1].zip");
  EXPECT_EQ(unique_archive_name(run, "Other", ".zip"), "Other.zip");

  // The climbing base name must not move the output: the archive's folder is still the run path
  // plus the index.
  request.base_name = "../../escape";
  request.index = 3000;
  const FolderArchive archive = backup_folder(request, folders_);
  EXPECT_TRUE(fs::exists(fs::path(archive.folder) / archive.archive_name));
  EXPECT_EQ(fs::path(archive.folder), fs::path(run + "3000"));

  request.folder_path = (root() / "missing").string();
  try {
    backup_folder(request, folders_);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Directory does not exist: " + request.folder_path);
  }
}

TEST_F(FolderBackupTest, SplitArchiveSetDecompresses) {
  fs::create_directories(root() / "src");
  std::string content;
  // The unsigned product wraps round, giving scattered numbers of up to ten digits. A line adds at
  // most 11 bytes, so the text ends between 300000 and 300010 bytes.
  for (int i = 0; content.size() < 300000; ++i) content += std::to_string(i * 2654435761u) + "\n";
  std::ofstream(root() / "src" / "dump.sql") << content;
  for (auto engine : {CompressionEngine::Zip, CompressionEngine::SevenZip}) {
    CompressionRequest request;
    request.engine = engine;
    request.level = "None";
    request.source_path = (root() / "src" / "dump.sql").string();
    request.archive_path = (root() / ("set" + archive_extension(engine))).string();
    Compressor().compress_backup(request);
    const auto parts = split_file(request.archive_path, request.archive_path + ".", 100000);
    // At level None the archive is slightly larger than its 300000-odd bytes of content, so
    // 100000-byte parts make three full ones and a short fourth. Numbering starts at .00, which
    // makes the last one .03.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts.back(), request.archive_path + ".03");

    const fs::path out = root() / ("restore" + archive_extension(engine));
    fs::create_directories(out);
    // The parts are passed in reverse, so decompress has to put them in order itself before
    // joining them.
    std::vector<std::string> shuffled(parts.rbegin(), parts.rend());
    const auto added = decompress(shuffled, out.string(), "");
    EXPECT_EQ(added, (std::vector<std::string>{(out / "dump.sql").string()}));
    EXPECT_EQ(read(out / "dump.sql"), content);
    // Decompressing a split set uses up its parts.
    for (const auto& part : parts) EXPECT_FALSE(fs::exists(part));
  }
}

TEST(ArchiveNames, Helpers) {
  EXPECT_TRUE(is_archive({"a.sql", "b.7z"}));
  EXPECT_TRUE(is_archive({"b.zip"}));
  // The extension needs its dot and must come last, so neither a bare "zip" nor a numbered part
  // counts. In a mixed list one matching name is enough.
  EXPECT_FALSE(is_archive({"a.sql", "zip", "a.zip.00"}));
  EXPECT_EQ(get_ext("a.b.zip"), "zip");
  EXPECT_EQ(get_ext("none"), "");
  EXPECT_EQ(get_archive_ext("M7Zip"), ".7z");
  EXPECT_EQ(get_archive_ext("E7Zip"), ".7z");
  EXPECT_EQ(get_archive_ext("EInternal"), ".zip");
  EXPECT_TRUE(is_windows_path("C:\\backups"));
  // The drive letter must be the first character and a backslash must follow the colon.
  EXPECT_FALSE(is_windows_path("/c:\\x"));
  EXPECT_FALSE(is_windows_path("C:/x"));
}

}  // namespace
}  // namespace dorvex
