/*
 * Checks how the settings file becomes the process-wide LogSettings: the built-in defaults, the
 * conversion of single keys, and the fallback when the file cannot be used. The table tests seed
 * the global settings with previous(), write dynamic_settings.json into a private application
 * directory, call reload_log_settings() and compare the outcome through expect_settings(). The
 * seed must come before the reload, or a value left by the preceding round could pass for a
 * result. Since the settings are global, the fixture's destructor puts the defaults back for the
 * next test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "log/log_settings.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

// The tables fill this by position, so the field order is part of every row: active, level, line
// size, permissions, removal, binlog arguments.
struct Expected {
  bool is_active;
  std::optional<std::string> log_level;
  int log_line_size;
  int base_permissions;
  bool rm_temp_files;
  std::string mysqlbinlog_additional_arguments;
};

// EXPECT instead of ASSERT lets one run report all the fields that differ. The context is the file
// text or a label, and tells which round failed.
void expect_settings(const Expected& e, const std::string& context) {
  const LogSettings& s = log_settings();
  EXPECT_EQ(s.is_active, e.is_active) << context;
  EXPECT_EQ(s.log_level, e.log_level) << context;
  EXPECT_EQ(s.log_line_size, e.log_line_size) << context;
  EXPECT_EQ(s.base_permissions, e.base_permissions) << context;
  EXPECT_EQ(s.rm_temp_files, e.rm_temp_files) << context;
  EXPECT_EQ(s.mysqlbinlog_additional_arguments, e.mysqlbinlog_additional_arguments) << context;
}

class LogSettingsTest : public ::testing::Test {
 protected:
  ~LogSettingsTest() override { set_log_settings(LogSettings{}); }

  // Values a process had before the reload, so that fallbacks show what they keep.
  static LogSettings previous() {
    // Each value differs from the default of its field, for example 50 against 120 and 700 against
    // 775. A key that was kept can therefore be told from one that was reset.
    LogSettings p;
    p.is_active = true;
    p.log_level = "ERROR";
    p.log_line_size = 50;
    p.base_permissions = 700;
    p.rm_temp_files = false;
    p.mysqlbinlog_additional_arguments = "--previous";
    return p;
  }

  testing::TempAppDir app_;
};

TEST_F(LogSettingsTest, InitialValuesBeforeAnyRead) {
  // A local object, so only the default member values are looked at and the global settings play
  // no part.
  LogSettings fresh;
  EXPECT_FALSE(fresh.is_active);
  EXPECT_FALSE(fresh.log_level.has_value());
  EXPECT_EQ(fresh.log_line_size, 120);
  // Plain decimal 775, whose digits are meant as octal; permission_digits_to_mode() converts them
  // later.
  EXPECT_EQ(fresh.base_permissions, 775);
  EXPECT_TRUE(fresh.rm_temp_files);
  EXPECT_EQ(fresh.mysqlbinlog_additional_arguments, "");  // no extra arguments until the file says so
}

TEST_F(LogSettingsTest, ReadRulesOfEachKey) {
  struct Case {
    const char* file;
    Expected expected;
  };
  // An absent key is reset, not kept: "{}" after the seed's 50 expects 120. Text matching is
  // case-sensitive and differs per key. Logging goes on for true, "true" and "True" but not for
  // "TRUE" or 1, while removal goes off just for false and "False", so "false" and 0 leave it on.
  const Case cases[] = {
      // An empty object: every key takes its absent-key value.
      {"{}", {false, std::nullopt, 120, 775, true, ""}},
      {R"({"is_logging_activated": true})", {true, std::nullopt, 120, 775, true, ""}},
      {R"({"is_logging_activated": "true"})", {true, std::nullopt, 120, 775, true, ""}},
      {R"({"is_logging_activated": "True"})", {true, std::nullopt, 120, 775, true, ""}},
      {R"({"is_logging_activated": "TRUE"})", {false, std::nullopt, 120, 775, true, ""}},
      {R"({"is_logging_activated": 1})", {false, std::nullopt, 120, 775, true, ""}},
      {R"({"is_logging_activated": "False"})", {false, std::nullopt, 120, 775, true, ""}},
      {R"({"level": "DEBUG"})", {false, "DEBUG", 120, 775, true, ""}},
      {R"({"level": "verbose"})", {false, "verbose", 120, 775, true, ""}},
      {R"({"level": null})", {false, std::nullopt, 120, 775, true, ""}},
      {R"({"debug-size": 300})", {false, std::nullopt, 300, 775, true, ""}},
      {R"({"debug-size": " 64 "})", {false, std::nullopt, 64, 775, true, ""}},
      {R"({"debug-size": 80.9})", {false, std::nullopt, 80, 775, true, ""}},
      {R"({"base-permissions": 750})", {false, std::nullopt, 120, 750, true, ""}},
      {R"({"base-permissions": "770"})", {false, std::nullopt, 120, 770, true, ""}},
      {R"({"rm-temp-files": false})", {false, std::nullopt, 120, 775, false, ""}},
      {R"({"rm-temp-files": "False"})", {false, std::nullopt, 120, 775, false, ""}},
      {R"({"rm-temp-files": "false"})", {false, std::nullopt, 120, 775, true, ""}},
      {R"({"rm-temp-files": 0})", {false, std::nullopt, 120, 775, true, ""}},
      {R"({"rm-temp-files": true})", {false, std::nullopt, 120, 775, true, ""}},
      {R"({"mysqlbinlog-additional-arguments": "--skip-gtids"})", {false, std::nullopt, 120, 775, true, "--skip-gtids"}},
      {R"({"is_logging_activated": "True", "level": "INFO", "debug-size": "10", "base-permissions": 777,
           "rm-temp-files": "True", "mysqlbinlog-additional-arguments": "", "unknown": [1]})",
       {true, "INFO", 10, 777, true, ""}},
  };
  for (const auto& c : cases) {
    // Seeding again inside the loop keeps one row's outcome from leaking into the next.
    set_log_settings(previous());
    app_.write_file("dynamic_settings.json", c.file);
    reload_log_settings();
    expect_settings(c.expected, c.file);
  }
}

TEST_F(LogSettingsTest, UnusableFilesGiveTheFallbackAndKeepRemovalAndBinlogArguments) {
  // Logging off, level DEBUG, size 120, permissions 775; the last two keep the previous values.
  const Expected fallback{false, "DEBUG", 120, 775, false, "--previous"};
  // The texts with a bad number also ask for logging to be on, yet inactive is expected: one value
  // that does not convert rejects the whole file, including keys that were fine.
  const char* unusable[] = {
      "",                                                              // empty file
      "{\"is_logging_activated\": true",                               // cut short
      "[1, 2]",                                                        // not an object
      "\"True\"",                                                      // not an object
      R"({"is_logging_activated": true, "debug-size": "abc"})",        // a number that does not convert
      R"({"is_logging_activated": true, "debug-size": true})",
      R"({"is_logging_activated": true, "debug-size": -5})",           // no length is negative
      R"({"is_logging_activated": true, "base-permissions": "7x5"})",
      R"({"is_logging_activated": true, "base-permissions": 789})",    // not octal digits
      R"({"is_logging_activated": true, "base-permissions": 1775})",   // more than three digits
  };
  for (const char* text : unusable) {
    set_log_settings(previous());
    app_.write_file("dynamic_settings.json", text);
    reload_log_settings();
    expect_settings(fallback, text);
  }

  // A missing file and an unreadable one (a directory in its place) as well.
  set_log_settings(previous());
  // The loop left its last text behind, so it has to go before the missing-file round. The
  // directory below also needs the name to be free.
  std::filesystem::remove(app_.file("dynamic_settings.json"));
  reload_log_settings();
  expect_settings(fallback, "missing file");

  set_log_settings(previous());
  std::filesystem::create_directory(app_.file("dynamic_settings.json"));
  reload_log_settings();
  expect_settings(fallback, "directory");

  // A process that never read the file keeps removal on and no binlog arguments.
  std::filesystem::remove(app_.file("dynamic_settings.json"));
  // With defaults as the seed, the two kept values become true and "", unlike in the fallback
  // above.
  set_log_settings(LogSettings{});
  reload_log_settings();
  expect_settings({false, "DEBUG", 120, 775, true, ""}, "first read, no file");
}

TEST_F(LogSettingsTest, PermissionDigitsBecomeModeBits) {
  // The decimal digits are taken one by one as octal digits: 775 gives 7*64 + 7*8 + 5 = 509, which
  // is 0775.
  EXPECT_EQ(permission_digits_to_mode(775), 0775u);
  EXPECT_EQ(permission_digits_to_mode(700), 0700u);
  EXPECT_EQ(permission_digits_to_mode(777), 0777u);
  EXPECT_EQ(permission_digits_to_mode(0), 0u);
}

}  // namespace
}  // namespace dorvex
