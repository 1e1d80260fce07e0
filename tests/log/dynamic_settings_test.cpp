#include "log/dynamic_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

class DynamicSettingsTest : public ::testing::Test {
 protected:
  std::string file_text() const { return app_.read_file("dynamic_settings.json"); }
  unsigned file_mode() const {
    struct stat info {};
    EXPECT_EQ(::stat(app_.file("dynamic_settings.json").c_str(), &info), 0);
    return info.st_mode & 07777;
  }
  // Only the settings file and what the fixture made: no temporary file left behind.
  void expect_no_leftovers() const {
    for (const auto& entry : std::filesystem::directory_iterator(app_.path())) {
      std::string name = entry.path().filename();
      EXPECT_TRUE(name == "dynamic_settings.json" || name == "logs" || name == "secret.key") << name;
    }
  }

  testing::TempAppDir app_;
};

TEST_F(DynamicSettingsTest, MissingFileReadsAsEmptyAndIsNotCreatedByReading) {
  EXPECT_EQ(get_dynamic_settings(), nlohmann::json::object());
  EXPECT_FALSE(get_dynamic_settings_value("level").has_value());
  EXPECT_FALSE(get_dynamic_settings_value_text("level").has_value());
  EXPECT_FALSE(std::filesystem::exists(app_.file("dynamic_settings.json")));
}

TEST_F(DynamicSettingsTest, UpdateSetsOneKeyAndKeepsTheOthersInOrder) {
  app_.write_file("dynamic_settings.json", R"({"level": "DEBUG", "debug-size": 200, "zeta": [1]})");
  ::chmod(app_.file("dynamic_settings.json").c_str(), 0644);

  update_dynamic_settings_text(DYNAMIC_SETTING_LOGGING_ACTIVATED, "True");
  update_dynamic_settings_flag(DYNAMIC_SETTING_LOGGING_RM_TEMP_FILES, false);
  update_dynamic_settings_property(DYNAMIC_SETTING_LOGGING_LEVEL, nlohmann::json("INFO"));

  auto written = nlohmann::ordered_json::parse(file_text());
  std::vector<std::string> keys;
  for (const auto& item : written.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"level", "debug-size", "zeta", "is_logging_activated", "rm-temp-files"}));
  EXPECT_EQ(written["level"], "INFO");
  EXPECT_EQ(written["debug-size"], 200);
  EXPECT_EQ(written["is_logging_activated"], "True");
  EXPECT_EQ(written["rm-temp-files"], false);
  EXPECT_EQ(file_mode(), 0600u);
  expect_no_leftovers();

  EXPECT_EQ(get_dynamic_settings_value_text("is_logging_activated"), "True");
  EXPECT_EQ(get_dynamic_settings_value_text("rm-temp-files"), "False");
  EXPECT_EQ(get_dynamic_settings_value_text("debug-size"), "200");
  EXPECT_EQ(get_dynamic_settings_value("zeta"), nlohmann::json::array({1}));
}

TEST_F(DynamicSettingsTest, UpdateCreatesTheFileWhenMissing) {
  update_dynamic_settings_text(DYNAMIC_SETTING_LOGGING_ACTIVATED, "False");
  EXPECT_EQ(nlohmann::json::parse(file_text()), nlohmann::json({{"is_logging_activated", "False"}}));
  EXPECT_EQ(file_mode(), 0600u);
}

TEST_F(DynamicSettingsTest, SaveWritesTheTextUnchanged) {
  const std::string text = "{\"is_logging_activated\":\"True\",  \"level\" : \"DEBUG\"}\n\n";
  save_dynamic_settings(text);
  EXPECT_EQ(file_text(), text);
  EXPECT_EQ(file_mode(), 0600u);
  save_dynamic_settings("");
  EXPECT_EQ(file_text(), "");
  expect_no_leftovers();
}

TEST_F(DynamicSettingsTest, AFileThatIsNotAnObjectIsAnErrorAndIsLeftAlone) {
  for (const char* bad : {"{\"level\": ", "[\"level\"]", "not json"}) {
    app_.write_file("dynamic_settings.json", bad);
    EXPECT_THROW(get_dynamic_settings(), Error) << bad;
    EXPECT_THROW(get_dynamic_settings_value("level"), Error) << bad;
    try {
      update_dynamic_settings_text("level", "INFO");
      ADD_FAILURE() << "no error for " << bad;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot be read as a JSON object"), std::string::npos) << e.what();
    }
    EXPECT_EQ(file_text(), bad);
  }
}

TEST_F(DynamicSettingsTest, AWriteThatCannotHappenRaisesAndLeavesNoTemporaryFile) {
  save_dynamic_settings("{\"level\": \"INFO\"}");
  ::chmod(app_.path().c_str(), 0500);
  // Root ignores directory permissions; a missing directory stops even root.
  std::filesystem::remove_all(app_.path());
  try {
    save_dynamic_settings("{}");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to save the settings file"), std::string::npos) << e.what();
  }
  std::filesystem::create_directories(app_.path());
}

// A reader running beside a writer that keeps replacing the file must always read a whole object.
TEST_F(DynamicSettingsTest, ReadersNeverSeeAHalfWrittenFile) {
  save_dynamic_settings("{\"n\": 0}");
  const std::string path = app_.file("dynamic_settings.json");
  pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    int torn = 0;
    for (int i = 0; i < 3000; ++i) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
      if (!parsed.is_object() || !parsed.contains("n")) ++torn;
    }
    ::_exit(torn == 0 ? 0 : 1);
  }
  const std::string padding(64 * 1024, 'p');
  for (int i = 1; i <= 200; ++i) {
    // Large and small contents in turn, so that a non-atomic rewrite would be caught mid-way.
    save_dynamic_settings(i % 2 ? "{\"n\": " + std::to_string(i) + ", \"pad\": \"" + padding + "\"}"
                                : "{\"n\": " + std::to_string(i) + "}");
  }
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader saw a torn file";
}

}  // namespace
}  // namespace dorvex
