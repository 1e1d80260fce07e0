#include "util/backup_names.h"

#include <gtest/gtest.h>

namespace dorvex {
namespace {

TEST(BackupNamesTest, FormatWordChoosesTheDatePartAndTypeAddsItsSuffix) {
  const DateTime wednesday{2024, 1, 31, 15, 30, 59, 0};
  const DateTime sunday{2024, 2, 4, 9, 5, 0, 0};
  struct Case {
    const char* format;
    DateTime time;
    const char* type;
    const char* expected;
  };
  const Case cases[] = {
      {"Date", wednesday, "FULL", "mydb20240131"},
      {"DayOfMonth", wednesday, "DIFF", "mydb31diff"},
      {"DayOfMonth", sunday, "FULL", "mydb04"},
      {"DayOfWeek", wednesday, "LOG", "mydbWednesdaylog"},
      {"DayOfWeek", sunday, "INC", "mydbSundayinc"},
      {"NameOnly", wednesday, "INC", "mydbinc"},
      {"NameOnly", wednesday, "FOLDER", "mydb"},
      {"Minutes", wednesday, "FULL", "mydb202401311530"},
      {"", sunday, "FULL", "mydb202402040905"},
      {"date", wednesday, "LOG", "mydb202401311530log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_backup_file_name(c.format, "mydb", c.time, c.type), c.expected) << c.format << " " << c.type;
  }
}

TEST(BackupNamesTest, ColonsBecomeUnderscores) {
  EXPECT_EQ(replace_colon_sign_in_file_name("db:1:2"), "db_1_2");
  EXPECT_EQ(replace_colon_sign_in_file_name("plain"), "plain");
}

}  // namespace
}  // namespace dorvex
