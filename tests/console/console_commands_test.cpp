// The command table's own consistency: the order and request paths of the commands, the rule of
// is_get_method, and parameter names that a parser can tell apart.
#include "console/console_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace dorvex {
namespace {

TEST(ConsoleCommandsTest, CommandsInOrderWithTheirPaths) {
  // Compared index by index, so the order counts as well as the content: a command that is added
  // or moved in the table needs the same change here.
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"--start", "runApp"},
      {"--register", "registerAgent"},
      {"--update-settings", "updateAgent"},
      {"--unregister", "setAgentActivity"},
      {"--add-connection", "saveDBMSConnection"},
      {"--update-connection", "updateAgentConnection"},
      {"--show-connection", "getAgentConnection"},
      {"--test-connection", "testAgentConnection"},
      {"--remove-connection", "removeAgentConnection"},
      {"--jobs", "listJobs"},
      {"--run-job", "runJob"},
      {"--help", "showConsoleCommands"},
      {"--version", "getAppVersion"},
      {"--set-logs", "setAppLogs"},
      {"--upload-logs", "uploadLogs"},
      {"--info", "getInfo"},
      {"--update", "updateApp"},
      {"--restart-service", "restartService"},
      {"--upload_db", "uploadDb"},
      {"--stop", "stopService"},
      {"--configure-mysql", "configureMysql"},
      {"--check-ready-to-start", "checkReadyToStart"},
      {"--run-job-collector", "runJobCollector"},
      {"--run-subservice", "runSubservice"},
      {"--menu", "interactiveMenu"},
  };
  // Fatal, because the loop below indexes both lists with the same i.
  ASSERT_EQ(CONSOLE_COMMANDS.size(), std::size(expected));
  bool after_version = false;
  for (std::size_t i = 0; i < CONSOLE_COMMANDS.size(); ++i) {
    const auto& command = CONSOLE_COMMANDS[i];
    SCOPED_TRACE(command.command);
    EXPECT_EQ(command.command, expected[i].first);
    EXPECT_EQ(command.url, expected[i].second);
    // Every command's path must also be a known request path. The check goes one way only, so that
    // list may hold paths that no command uses.
    EXPECT_NE(std::find(REQUEST_PATH_CONSTS.begin(), REQUEST_PATH_CONSTS.end(), command.url),
              REQUEST_PATH_CONSTS.end());
    // The flag turns true at --version and stays true. It is updated before the comparison, so
    // --version itself already counts as a get command, while --help just before it does not.
    after_version = after_version || command.command == "--version";
    EXPECT_EQ(command.is_get_method, after_version);
    EXPECT_FALSE(command.description.empty());
  }
}

TEST(ConsoleCommandsTest, EveryWordIsUnique) {
  std::set<std::string_view> words;
  for (const auto& command : CONSOLE_COMMANDS) {
    // Long and short words share one set, so a short word may not repeat any other word either.
    // insert reports false in second when the word was already there.
    EXPECT_TRUE(words.insert(command.command).second) << command.command;
    EXPECT_TRUE(words.insert(command.short_command).second) << command.short_command;
    EXPECT_TRUE(command.command.starts_with("--"));
    EXPECT_TRUE(command.short_command.starts_with("-") && !command.short_command.starts_with("--"));
  }
}

// A parameter listed twice (the SSH ones of "--update-connection") must be the same parameter;
// otherwise every long and short name names one parameter only.
TEST(ConsoleCommandsTest, ParameterNamesIdentifyOneParameter) {
  for (const auto& command : CONSOLE_COMMANDS) {
    SCOPED_TRACE(command.command);
    // The maps start afresh for each command, so two commands may use the same short name for
    // different parameters.
    std::map<std::string_view, std::string_view> short_of_long;
    std::map<std::string_view, std::string_view> long_of_short;
    // The lists are told apart below by the address of their first element.
    for (auto list : {command.required, command.optional, command.conditional}) {
      for (const auto& param : list) {
        EXPECT_FALSE(param.name.empty());
        EXPECT_FALSE(param.short_name.empty());
        // emplace keeps an existing entry and returns it, so a repeated parameter is compared with
        // its first appearance. A long name with two short names fails here; a short name shared
        // by two long names fails in the reverse map.
        auto [l, fresh_long] = short_of_long.emplace(param.name, param.short_name);
        EXPECT_EQ(l->second, param.short_name) << param.name;
        auto [s, fresh_short] = long_of_short.emplace(param.short_name, param.name);
        EXPECT_EQ(s->second, param.name) << param.short_name;
        // Only optional parameters carry defaults.
        if (list.data() != command.optional.data()) {
          EXPECT_FALSE(param.value.has_value()) << param.name;
        }
      }
    }
    // has_params is stored separately from the lists, so it has to be kept in step with them by
    // hand.
    EXPECT_EQ(command.has_params, !short_of_long.empty());
  }
}

}  // namespace
}  // namespace dorvex
