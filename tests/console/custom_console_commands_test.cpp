// Validation of the custom commands file: what it may change, and the files that stop the console.
#include <gtest/gtest.h>

#include "console/command_table.h"
#include "core/errors.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

// The temporary application directory keeps a custom commands file on the test machine out of the
// results. Only the last test writes a file into it; the others pass the text straight to
// apply_custom_console_commands.
class CustomConsoleCommandsTest : public ::testing::Test {
 protected:
  testing::TempAppDir app_dir_;
};

// Searches the required, optional and conditional lists in that order and returns the first match.
// For a name that stands in two lists, such as ssh-host of --update-connection, this is the
// optional entry; the conditional one has to be reached by index. The reference points into the
// command, which must outlive it.
const ConsoleParam& param(const ConsoleCommand& command, std::string_view name) {
  for (const auto* list : {&command.required, &command.optional, &command.conditional}) {
    for (const auto& p : *list) {
      if (p.name == name) return p;
    }
  }
  throw std::logic_error("no parameter " + std::string(name));
}

// The first entry tries to change everything at once. Its descriptions and visibility take effect,
// while the short word -zz, the URL, the request method, the parameter's value and the additional
// parameter are all ignored. An unknown command and an entry without a command word are passed
// over without an error.
TEST_F(CustomConsoleCommandsTest, OverridesOnlyDescriptionAndVisibility) {
  auto commands = builtin_console_commands();
  apply_custom_console_commands(commands, R"([
      {"command": "--run-subservice", "short_command": "-zz", "description": "internal", "is_public": true,
       "local_rest_settings": {"url": "registerAgent", "is_get_method": false},
       "params": {"required": [{"name": {"service-name": "sn"}, "description": "the loop", "is_public": true,
                                "value": "health-check"}],
                  "optional": [{"name": {"extra": "e"}, "description": "new", "is_public": true}]}},
      {"command": "--no-such", "description": "ignored", "is_public": true},
      {"description": "no command word", "is_public": false}
  ])",
                                "test.json");
  const ConsoleCommand* command = find_console_command(commands, "--run-subservice");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->description, "internal");
  EXPECT_TRUE(command->is_public);
  EXPECT_EQ(command->short_command, "-rss");
  EXPECT_EQ(command->url, "runSubservice");
  EXPECT_TRUE(command->is_get_method);
  ASSERT_EQ(command->required.size(), 1u);
  EXPECT_TRUE(command->optional.empty());
  EXPECT_EQ(param(*command, "service-name").description, "the loop");
  EXPECT_TRUE(param(*command, "service-name").is_public);
  EXPECT_FALSE(param(*command, "service-name").value.has_value());
  EXPECT_EQ(find_console_command(commands, "--no-such"), nullptr);
  // The size of the built-in table, showing that --no-such was not added. It has to be adjusted
  // whenever a built-in command is added or removed.
  EXPECT_EQ(commands.size(), 25u);
}

// An override works on the list it is written under. ssh-host appears as a conditional and as an
// optional parameter here; the file names only the conditional one, so the optional entry keeps
// its built-in description.
TEST_F(CustomConsoleCommandsTest, SshParametersOfUpdateChangeInEveryListTheyAreNamedIn) {
  auto commands = builtin_console_commands();
  apply_custom_console_commands(commands, R"([{"command": "--update-connection", "description": "d",
      "is_public": true, "params": {"conditional": [
        {"name": {"ssh-host": "sshh"}, "description": "jump host", "is_public": false}]}}])",
                                "test.json");
  const ConsoleCommand& update = *find_console_command(commands, "-uc");
  // Relies on ssh-host being the first conditional parameter in the built-in table, because
  // param() would return the optional entry instead.
  EXPECT_EQ(update.conditional[0].description, "jump host");
  EXPECT_FALSE(update.conditional[0].is_public);
  EXPECT_EQ(param(update, "ssh-host").description, "ssh host name, required if --use-ssh=Y");  // optional entry
}

TEST_F(CustomConsoleCommandsTest, InvalidFilesAreRefused) {
  // Pairs of file text and the reason expected in the message. An empty file counts as invalid
  // JSON, not as "no changes", and a quoted "true" does not pass for a boolean.
  const std::pair<const char*, const char*> cases[] = {
      {"[{", "the text is not valid JSON"},
      {"", "the text is not valid JSON"},
      {R"({"command": "--help"})", "the text is not a JSON list of commands"},
      {R"(["--help"])", "a command entry is not an object"},
      {R"([{"command": "--help", "description": "d"}])", "a command entry has no boolean \"is_public\""},
      {R"([{"command": "--help", "description": "d", "is_public": "true"}])",
       "a command entry has no boolean \"is_public\""},
      {R"([{"command": "--help", "is_public": true}])", "a command entry has no text \"description\""},
      {R"([{"command": "--help", "description": "d", "is_public": true, "params": []}])",
       "the params of \"--help\" are not an object"},
      {R"([{"command": "--help", "description": "d", "is_public": true,
            "params": {"optional": [{"name": {"command": "c"}, "is_public": true}]}}])",
       "a parameter of optional of \"--help\" has no text \"description\""},
      // Entries of commands the table does not know are checked as well.
      {R"([{"command": "--new", "description": "d", "is_public": true,
            "params": {"required": [{"name": {"x": "x"}, "description": "d"}]}}])",
       "a parameter of required of \"--new\" has no boolean \"is_public\""},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    // A fresh table for each case, so that nothing a refused text may have changed carries over
    // into the next one.
    auto commands = builtin_console_commands();
    try {
      apply_custom_console_commands(commands, text, "/x/console_commands.json");
      ADD_FAILURE() << "accepted";
    } catch (const ConsoleCommandError& error) {
      // The message must name the file it was given and say how to get the console working again,
      // since an invalid file stops every command.
      EXPECT_EQ(error.what(), "The custom console commands file /x/console_commands.json is invalid: " +
                                  std::string(reason) + ". Fix or remove it to use the console. ");
      EXPECT_EQ(error.exit_code(), 1);
    }
  }
}

// Calls the same function before the file exists, with a good file and with a broken one. The
// changed results show that the file is read again on each call.
TEST_F(CustomConsoleCommandsTest, FileIsReadFromTheApplicationDirectory) {
  EXPECT_EQ(find_console_command(get_console_commands(), "--menu")->description, "Open interactive menu");
  app_dir_.write_file("console_commands.json",
                      R"([{"command": "--menu", "description": "the menu", "is_public": false}])");
  auto commands = get_console_commands();
  EXPECT_EQ(find_console_command(commands, "-m")->description, "the menu");
  EXPECT_FALSE(find_console_command(commands, "-m")->is_public);

  app_dir_.write_file("console_commands.json", "not json");
  // A broken file raises an error; the console does not fall back to the built-in table.
  EXPECT_THROW(get_console_commands(), ConsoleCommandError);
}

}  // namespace
}  // namespace dorvex
