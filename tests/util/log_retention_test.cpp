/*
 * Checks the cleanup that removes log entries dated more than seven days before a given moment.
 * The fixture fills a temporary logs folder with dated and undated names, and the tests move the
 * given moment around the limit. As with other removals, the shared setting has to be on for
 * anything to disappear.
 */
#include "util/log_retention.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "log/log_settings.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;

class LogRetentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The files are all created at the time of the test, so their age can come from their names
    // but not from their timestamps.
    for (const char* name : {"20240101.log", "20240102.log", "notes.txt", "2023-12-20 10:00:00.log", "latest"}) {
      std::ofstream(logs_ / name) << "line\n";
    }
    // A dated folder with content shows that removal takes whole trees, not just files.
    fs::create_directories(logs_ / "20231231.old" / "inner");
    std::ofstream(logs_ / "20231231.old" / "inner" / "x.log") << "x";
    set_rm_temp_files(true);
  }
  void TearDown() override { set_rm_temp_files(true); }

  static void set_rm_temp_files(bool on) {
    LogSettings settings = log_settings();
    settings.rm_temp_files = on;
    set_log_settings(settings);
  }
  bool has(const char* name) const { return fs::exists(logs_ / name); }

  testing::TempAppDir app_;
  fs::path logs_ = fs::path(app_.path()) / "logs";
};

TEST_F(LogRetentionTest, KeepsTheLastSevenDays) {
  // The limit falls exactly on 2024-01-01 00:00:00, and an entry of that very moment is kept.
  delete_log_files_older_then_seven_days(DateTime{2024, 1, 8, 0, 0, 0, 0});
  EXPECT_TRUE(has("20240101.log"));
  EXPECT_FALSE(has("2023-12-20 10:00:00.log"));
  EXPECT_FALSE(has("20231231.old"));
}

TEST_F(LogRetentionTest, RemovesFilesDatedMoreThanSevenDaysBack) {
  // One second later the limit passes midnight, and the same file goes.
  delete_log_files_older_then_seven_days(DateTime{2024, 1, 8, 0, 0, 1, 0});
  EXPECT_FALSE(has("20240101.log"));
  EXPECT_TRUE(has("20240102.log"));
  EXPECT_TRUE(has("notes.txt"));
  EXPECT_TRUE(has("latest"));
}

TEST_F(LogRetentionTest, RemovesNothingWhileTheSettingIsOff) {
  set_rm_temp_files(false);
  delete_log_files_older_then_seven_days(DateTime{2030, 1, 1, 0, 0, 0, 0});
  EXPECT_TRUE(has("20240101.log"));
  EXPECT_TRUE(has("20231231.old"));
}

TEST_F(LogRetentionTest, DefaultNowRemovesOldLogsAndAMissingDirectoryIsNoError) {
  // The real current date lies far beyond January 2024, so the dated files go while undated names
  // stay.
  delete_log_files_older_then_seven_days();
  EXPECT_FALSE(has("20240102.log"));
  EXPECT_TRUE(has("notes.txt"));
  fs::remove_all(logs_);
  EXPECT_NO_THROW(delete_log_files_older_then_seven_days());
}

}  // namespace
}  // namespace dorvex
