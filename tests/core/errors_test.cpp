#include "core/errors.h"

#include <gtest/gtest.h>

#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/units_and_limits.h"

namespace dorvex {
namespace {

struct JobErrorCase {
  const char* name;
  std::string (*make)(const std::string&);
  std::string text;
  std::string expected;
};

std::string as_job(const std::string& t) { return JobError(t).what(); }
std::string as_dump(const std::string& t) { return MySQLDumpError(t).what(); }
std::string as_folder(const std::string& t) { return FolderBackupError(t).what(); }
std::string as_compress(const std::string& t) { return CompressError(t).what(); }

TEST(JobErrorTest, CodesOnlyWhenExactlyOneKnownErrorMatches) {
  const std::string stats = "mysqldump: Unknown table 'COLUMN_STATISTICS' in information_schema";
  const std::string socket = "Can't connect to local MySQL server through socket '/run/mysqld.sock'";
  const std::string lock =
      "Access denied for user 'x' to database 'information_schema'\" when using LOCK TABLES";
  const JobErrorCase cases[] = {
      {"job stats", as_job, stats, "[JOB:1001] " + stats},
      {"dump stats", as_dump, stats, "[MYSQLDUMP:1001] " + stats},
      {"dump socket", as_dump, socket, "[MYSQLDUMP:1002] " + socket},
      {"dump lock tables", as_dump, lock, "[MYSQLDUMP:1003] " + lock},
      {"dump two matches", as_dump, stats + " / " + socket, stats + " / " + socket},
      {"job socket is not a job error", as_job, socket, socket},
      {"folder", as_folder, "Folder /x doesn't exist", "[F-BAC:1001] Folder /x doesn't exist"},
      {"compress", as_compress, "/bin/sh: zip: command not found", "[COMPRESS:1001] /bin/sh: zip: command not found"},
      {"case sensitive", as_compress, "/bin/sh: ZIP: command not found", "/bin/sh: ZIP: command not found"},
      {"no match", as_dump, "disk full", "disk full"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.make(c.text), c.expected) << c.name;
}

TEST(JobErrorTest, KeepsInnerTextAndIsAnError) {
  try {
    throw CompressError("/bin/sh: zip: command not found");
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "[COMPRESS:1001] /bin/sh: zip: command not found");
  }
  EXPECT_EQ(JobError("x").inner_text(), "x");
}

TEST(ErrorsTest, ValueCarryingErrors) {
  ConsoleCommandError console("bad option", 1);
  EXPECT_STREQ(console.what(), "bad option");
  EXPECT_EQ(console.exit_code(), 1);
  EXPECT_EQ(ConsoleCommandError().exit_code(), 0);
  EXPECT_STREQ(UnregisterAgent("not active").what(), "not active");
  EXPECT_STREQ(UpdateIsActual("ignored").what(), "");
  EXPECT_STREQ(DestinationFileDoesNotExist("ignored").what(), "");
  EXPECT_STREQ(TimeoutError().what(), "Timeout exception! ");
}

TEST(AppOutputTest, FormatsPositionalAndSequentialPlaceholders) {
  EXPECT_EQ(format_positional("{1} before {0}", {"a", "b"}), "b before a");
  EXPECT_EQ(format_positional("x {} y {} z", {"1", "2"}), "x 1 y 2 z");
  EXPECT_EQ(format_positional("missing {2} and {name}", {"a"}), "missing {2} and {name}");
  EXPECT_EQ(app_output("FAILED_TRIGGER_BACKUP_TYPE", "Weekly"),
            "Failed to get a backup type for a trigger - \"Weekly\". ");
  EXPECT_THROW(app_output("NO_SUCH_KEY"), Error);
}

TEST(CatalogTest, PortsAndBackupTypes) {
  EXPECT_FALSE(is_valid_port(0));
  EXPECT_TRUE(is_valid_port(1));
  EXPECT_TRUE(is_valid_port(65535));
  EXPECT_FALSE(is_valid_port(65536));
  EXPECT_EQ(backup_type_code("INC"), 5);
  EXPECT_EQ(backup_type_code("FULL_COPY_ONLY_BACKUP"), 6);
  EXPECT_THROW(backup_type_code("WEEKLY"), Error);
}

}  // namespace
}  // namespace dorvex
