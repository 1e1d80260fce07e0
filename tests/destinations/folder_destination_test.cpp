// FolderDestination against temporary folders: the round trip of files and folders, missing
// objects, names that try to leave the destination folder, and a copy that fails half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/app_output.h"
#include "core/errors.h"
#include "destinations/folder_destination.h"
#include "destinations/local_transfer.h"
#include "support/small_disk.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FolderDestinationTest : public ::testing::Test {
 protected:
  FolderDestinationTest() { fs::create_directories(local()); }
  std::string local() const { return temp.path() + "local/"; }
  std::string dest() const { return temp.path() + "mnt/backups/daily/"; }
  static DestinationSettings settings(std::string path) {
    DestinationSettings settings;
    settings.destination_type = 1;
    settings.destination_path = std::move(path);
    return settings;
  }
  FolderDestination destination(std::string path) { return FolderDestination(settings(std::move(path))); }
  FolderDestination destination() { return destination(dest()); }

  testing::TempDir temp;
};

TEST(FolderPath, IsNormalised) {
  EXPECT_EQ("/backups/daily/", FolderDestination::normalise_folder("backups/daily"));
  EXPECT_EQ("/backups/daily/", FolderDestination::normalise_folder("//backups/daily//"));
  EXPECT_EQ("/", FolderDestination::normalise_folder("/"));
  EXPECT_EQ("/", FolderDestination::normalise_folder(" / "));
  EXPECT_EQ("", FolderDestination::normalise_folder(""));
  EXPECT_EQ("", FolderDestination::normalise_folder("  "));
}

TEST(FolderPath, AnEmptyFolderIsRefused) {
  DestinationSettings blank;
  blank.destination_path = " ";
  EXPECT_THROW(FolderDestination{blank}, Error);
  EXPECT_THROW(FolderDestination{DestinationSettings{}}, Error);
}

TEST_F(FolderDestinationTest, FileRoundTrip) {
  // Larger than one copy piece, with every byte value.
  std::string content;
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) content += static_cast<char>(i * 31 % 256);
  write_file(local() + "db_full.zip", content);
  auto folder = destination();

  folder.connect();
  EXPECT_FALSE(folder.send_backup_to_destination(local(), "db_full.zip").has_value());
  EXPECT_TRUE(fs::is_directory(dest()));  // made with its parents
  EXPECT_EQ(fs::perms(0775), fs::status(dest()).permissions() & fs::perms::all);
  EXPECT_TRUE(folder.is_file_exist("db_full.zip", std::nullopt));
  EXPECT_EQ(static_cast<std::int64_t>(content.size()), folder.get_uploaded_file_size("db_full.zip", std::nullopt));
  EXPECT_EQ(std::vector<std::string>{"db_full.zip"}, folder.get_file_names_placed_at_destination());

  fs::create_directories(temp.path() + "restore");
  folder.download_file("db_full.zip", temp.path() + "restore", std::nullopt);
  EXPECT_EQ(content, read_file(temp.path() + "restore/db_full.zip"));

  folder.delete_file("db_full.zip", std::nullopt);
  EXPECT_FALSE(folder.is_file_exist("db_full.zip", std::nullopt));
  EXPECT_THROW(folder.delete_file("db_full.zip", std::nullopt), DestinationFileDoesNotExist);
  EXPECT_TRUE(entries(dest()).empty());
  folder.close_connection();
}

TEST_F(FolderDestinationTest, SendingAgainReplacesTheObject) {
  auto folder = destination();
  write_file(local() + "a.zip", "first version, longer");
  folder.send_backup_to_destination(local(), "a.zip");
  write_file(local() + "a.zip", "second");
  folder.send_backup_to_destination(local(), "a.zip");
  EXPECT_EQ("second", read_file(dest() + "a.zip"));
  EXPECT_EQ(std::vector<std::string>{"a.zip"}, entries(dest()));
}

TEST_F(FolderDestinationTest, FolderBackupsRoundTripAndDeleteWithTheirContent) {
  fs::create_directories(local() + "site/img");
  write_file(local() + "site/index.html", "12345");
  write_file(local() + "site/img/logo.png", "1234567");
  fs::create_symlink("/etc/passwd", local() + "site/link");
  auto folder = destination();

  folder.send_backup_to_destination(local(), "site");
  EXPECT_EQ(12, folder.get_uploaded_file_size("site", std::nullopt));
  EXPECT_TRUE(fs::is_symlink(dest() + "site/link"));  // copied as a link, not followed
  // Sending a changed folder replaces it whole.
  fs::remove(local() + "site/index.html");
  folder.send_backup_to_destination(local(), "site");
  EXPECT_FALSE(fs::exists(dest() + "site/index.html"));
  EXPECT_EQ(std::vector<std::string>{"site"}, entries(dest()));

  folder.delete_file("site", std::nullopt);
  EXPECT_FALSE(fs::exists(dest() + "site"));
  EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST_F(FolderDestinationTest, MissingObjectsRaise) {
  auto folder = destination();
  EXPECT_THROW(folder.get_file_names_placed_at_destination(), Error);  // the folder is not there yet
  EXPECT_THROW(folder.send_backup_to_destination(local(), "absent.zip"), Error);
  EXPECT_TRUE(entries(dest()).empty());
  EXPECT_THROW(folder.get_uploaded_file_size("absent.zip", std::nullopt), Error);
  EXPECT_THROW(folder.download_file("absent.zip", local(), std::nullopt), Error);
  EXPECT_FALSE(folder.is_file_exist("absent.zip", std::nullopt));
  EXPECT_THROW(folder.delete_file("absent.zip", std::nullopt), DestinationFileDoesNotExist);
}

TEST_F(FolderDestinationTest, NamesCannotLeaveTheFolder) {
  // A victim beside the destination folder and a local file outside the local folder.
  fs::create_directories(dest());
  write_file(temp.path() + "mnt/backups/victim", "keep");
  write_file(local() + "ok.zip", "data");
  auto folder = destination();
  for (const std::string& name : std::vector<std::string>{
           "../victim", "../../backups/victim", "/etc/passwd", "a/../../victim", "", ".", "..", "a//b", "x/.",
        std::string("ok.zip\0/../victim", 17)}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(folder.send_backup_to_destination(local(), name), Error);
    EXPECT_THROW(folder.delete_file(name, std::nullopt), Error);
    EXPECT_THROW(folder.is_file_exist(name, std::nullopt), Error);
    EXPECT_THROW(folder.get_uploaded_file_size(name, std::nullopt), Error);
    EXPECT_THROW(folder.download_file(name, local(), std::nullopt), Error);
  }
  EXPECT_EQ("keep", read_file(temp.path() + "mnt/backups/victim"));
  EXPECT_TRUE(fs::is_directory(dest()));
  try {
    folder.delete_file("../victim", std::nullopt);
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("must stay inside the destination folder"), std::string::npos);
  }
}

TEST_F(FolderDestinationTest, NamesWithSubfoldersStayInside) {
  fs::create_directories(local() + "job7");
  write_file(local() + "job7/part.00", "p");
  auto folder = destination();
  folder.send_backup_to_destination(local(), "job7/part.00");
  EXPECT_EQ("p", read_file(dest() + "job7/part.00"));
  folder.delete_file("job7/part.00", std::nullopt);
  EXPECT_FALSE(fs::exists(dest() + "job7/part.00"));
}

TEST(FolderDestinationRoot, EmptyNameInRootIsRefused) {
  DestinationSettings settings;
  settings.destination_path = "/";
  FolderDestination root(settings);
  try {
    root.delete_file("", std::nullopt);
    FAIL() << "no error";
  } catch (const DestinationFileDoesNotExist&) {
    FAIL() << "wrong error";
  } catch (const Error& error) {
    EXPECT_STREQ("Cannot delete root directory", error.what());
  }
  EXPECT_TRUE(fs::exists("/tmp"));
}

TEST_F(FolderDestinationTest, TestLeavesNothingBehind) {
  write_file(local() + "test_file_1.txt", "Test string");
  auto folder = destination();
  folder.test_destination(local(), "test_file_1.txt");
  EXPECT_TRUE(entries(dest()).empty());
  EXPECT_TRUE(fs::exists(local() + "test_file_1.txt"));  // the caller removes its own file
}

// A copy cut short by the file system (here: a file size limit, as a full disk would) leaves the
// previous backup under the name intact and no partial copy anywhere.
TEST_F(FolderDestinationTest, FailedCopyLeavesNoPartialFile) {
  auto folder = destination();
  write_file(local() + "db.zip", "old backup");
  folder.send_backup_to_destination(local(), "db.zip");
  write_file(local() + "db.zip", std::string(4 * 1024 * 1024, 'n'));

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024 * 1024, 1024 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    int status = 3;
    try {
      folder.send_backup_to_destination(local(), "db.zip");
      status = 1;  // no error: the test fails below
    } catch (const Error&) {
      status = 0;
    } catch (...) {
      status = 2;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("old backup", read_file(dest() + "db.zip"));
  EXPECT_EQ(std::vector<std::string>{"db.zip"}, entries(dest()));
}

// Between two file systems the kernel's in-place copy does not apply and the copy goes piece by
// piece through the process.
TEST_F(FolderDestinationTest, CopiesAcrossFileSystems) {
  std::string shm = "/dev/shm/dorvex-dest-XXXXXX";
  if (!fs::is_directory("/dev/shm") || !mkdtemp(shm.data())) GTEST_SKIP() << "no /dev/shm";
  std::string content(2 * 1024 * 1024 + 5, 'x');
  content[1024 * 1024] = 'y';
  write_file(shm + "/cross.zip", content);
  auto folder = destination();
  folder.send_backup_to_destination(shm + "/", "cross.zip");
  fs::remove_all(shm);
  EXPECT_EQ(content, read_file(dest() + "cross.zip"));
}

TEST_F(FolderDestinationTest, ListingLeavesOutCopiesOnTheirWay) {
  fs::create_directories(dest());
  write_file(dest() + "b.zip", "b");
  write_file(dest() + "a.zip", "a");
  write_file(dest() + ".dorvex-upload-123-c.zip", "partial");
  EXPECT_EQ((std::vector<std::string>{"a.zip", "b.zip"}), destination().get_file_names_placed_at_destination());
}

// Copies are root's files: private whatever the source's mode, and a link planted at the
// temporary name or at the object's name never has its target written.
TEST_F(FolderDestinationTest, CopiesArePrivateAndPlantedLinksAreNotWrittenThrough) {
  fs::create_directories(dest());
  fs::create_directories(local() + "site");
  write_file(local() + "db.zip", "backup");
  write_file(local() + "site/index.html", "page");
  fs::permissions(local() + "db.zip", fs::perms(0644));
  fs::permissions(local() + "site/index.html", fs::perms(0644));
  const std::string victim = temp.path() + "victim";
  write_file(victim, "precious");
  fs::create_symlink(victim, dest() + ".dorvex-upload-" + std::to_string(::getpid()) + "-db.zip");
  fs::create_symlink(victim, dest() + "site");
  auto folder = destination();

  folder.send_backup_to_destination(local(), "db.zip");
  folder.send_backup_to_destination(local(), "site");
  EXPECT_EQ("precious", read_file(victim));
  EXPECT_EQ("backup", read_file(dest() + "db.zip"));
  EXPECT_FALSE(fs::is_symlink(dest() + "site"));
  EXPECT_EQ("page", read_file(dest() + "site/index.html"));
  for (const std::string& copy : {dest() + "db.zip", dest() + "site/index.html"}) {
    EXPECT_EQ(fs::perms(0600), fs::status(copy).permissions() & fs::perms::all) << copy;
  }
  EXPECT_EQ((std::vector<std::string>{"db.zip", "site"}), entries(dest()));
}

// A really full disk under the destination: the upload fails naming the file and the system's
// reason, and leaves nothing there (no temporary copy, no short object).
TEST_F(FolderDestinationTest, FullDiskFailsTheUploadAndLeavesNothing) {
  fs::create_directories(dest());
  fs::create_directories(local() + "site");
  write_file(local() + "db.zip", std::string(3 * 1024 * 1024, 'd'));
  for (const char* name : {"a", "b", "c"}) write_file(local() + "site/" + name, std::string(600 * 1024, 's'));
  const std::string result = testing::on_small_disk(dest(), 1024 * 1024, [&]() -> std::string {
    std::string problems;
    auto folder = destination();
    for (const std::string name : {"db.zip", "site"}) {
      try {
        folder.send_backup_to_destination(local(), name);
        problems += name + ": no error; ";
      } catch (const Error& error) {
        const std::string text = error.what();
        if (text.find(dest()) == std::string::npos || text.find(std::strerror(ENOSPC)) == std::string::npos)
          problems += name + ": " + text + "; ";
      }
      if (!entries(dest()).empty()) problems += name + ": left " + entries(dest()).front() + "; ";
    }
    return problems;
  });
  EXPECT_EQ("", result);
}

// The real file system, but the copy's data goes in small pieces and the piece numbered fail_at
// (from 1) fails with error; kernel_copy false makes the kernel's in-place copy unavailable, as
// between two file systems, so the data goes through write().
class FailingDisk : public SystemFileSystem {
 public:
  FailingDisk(int error, int fail_at, bool kernel_copy) : error_(error), fail_at_(fail_at), kernel_copy_(kernel_copy) {}

  ssize_t copy_range(int in, int out, std::size_t size) override {
    if (!kernel_copy_) {
      errno = EXDEV;
      return -1;
    }
    return fails() ? -1 : SystemFileSystem::copy_range(in, out, std::min(size, kPiece));
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    return fails() ? -1 : SystemFileSystem::write(fd, data, std::min(size, kPiece));
  }
  int pieces = 0;

 private:
  static constexpr std::size_t kPiece = 8 * 1024;
  bool fails() {
    if (++pieces != fail_at_) return false;
    errno = error_;
    return true;
  }
  int error_;
  int fail_at_;
  bool kernel_copy_;
};

// A full disk or an I/O error in the middle of a copy, by either way of copying: the copy fails
// with the catalog's text naming the copy in progress and the system's reason, the earlier backup
// under the name is left as it was, and no partial copy stays anywhere.
TEST_F(FolderDestinationTest, DiskErrorsInTheMiddleOfACopyFailItAndLeaveNoPartialFile) {
  struct Case {
    const char* title;
    int error;
    bool kernel_copy;
  };
  const Case cases[] = {{"full disk, kernel copy", ENOSPC, true},
                        {"I/O error, kernel copy", EIO, true},
                        {"full disk, copy through the process", ENOSPC, false},
                        {"I/O error, copy through the process", EIO, false}};
  write_file(local() + "db.zip", "old backup");
  destination().send_backup_to_destination(local(), "db.zip");
  write_file(local() + "db.zip", std::string(64 * 1024, 'n'));
  const std::string copy_in_progress = dest() + ".dorvex-upload-" + std::to_string(::getpid()) + "-db.zip";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    FailingDisk disk(c.error, 3, c.kernel_copy);
    FolderDestination folder(settings(dest()), disk);
    try {
      folder.send_backup_to_destination(local(), "db.zip");
      ADD_FAILURE() << "the copy pretended to work";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(app_output("DESTINATION_FILE_OPERATION_FAILED", "write", copy_in_progress,
                                       std::strerror(c.error))),
                error.what());
    }
    EXPECT_EQ(3, disk.pieces) << "the failure did not come half-way";
    EXPECT_EQ("old backup", read_file(dest() + "db.zip"));
    EXPECT_EQ(std::vector<std::string>{"db.zip"}, entries(dest()));
  }
}

// The same inside a folder backup: the second file of the folder fails, the object's name is
// never given to the half-copied folder.
TEST_F(FolderDestinationTest, ADiskErrorInAFolderCopyLeavesNoPartialFolder) {
  fs::create_directories(local() + "site");
  for (const char* name : {"a", "b"}) write_file(local() + "site/" + name, std::string(20 * 1024, 's'));
  FailingDisk disk(EIO, 6, true);  // pieces 1-4: the first file and its end; 5: the second file
  FolderDestination folder(settings(dest()), disk);
  try {
    folder.send_backup_to_destination(local(), "site");
    FAIL() << "the copy pretended to work";
  } catch (const Error& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find(dest() + ".dorvex-upload-"), std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(EIO)), std::string::npos) << text;
  }
  EXPECT_TRUE(entries(dest()).empty());
}

}  // namespace
}  // namespace dorvex
