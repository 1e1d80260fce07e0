// The parser as a table of command lines: matching, syntax, unknown names, long names, required
// parameters, defaults and the SSH rules of the connection commands.
#include "console/console_parser.h"

#include <gtest/gtest.h>

#include <sstream>

#include "console_fakes.h"
#include "core/errors.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

using testing::FakeConnectionLookup;
using testing::FakePrompt;
using testing::green;
using testing::red;

// Feeds command lines to ConsoleParser and compares all that it leaves behind: the prepared
// request, the exception, the printed text and the prompts shown. The tables of Case go through
// check, which builds a new parser and prompt for each row. Expected parameters start from a
// command's defaults, and with lays the row's differences over them. The stored connections belong
// to the fixture, so the ids asked for gather over a whole table and are checked after it. The
// last test gives one parser two command lines, to show that the second replaces the result of the
// first.
constexpr auto NONE = std::nullopt;

// Everything "--add-connection -dt mysql" yields, before the case's own changes.
ConsoleParams add_connection_defaults() {
  // A null value means that the parameter is known but was not given and has no default, and it
  // differs from user, whose default is empty text. ssh-host, ssh-user and ssh-password are not in
  // the map at all unless given, so a row that uses them adds them through with. use-ssh is "0"
  // because the parser turns the word that was typed into "0" or "1".
  return {{"db-type", "mysql"},
          {"user", ""},
          {"connection-type", "tcp/ip"},
          {"host", "localhost"},
          {"port", NONE},
          {"password", NONE},
          {"backup-util", "mysqldump"},
          {"use-ssh", "0"},
          {"ssh-port", "22"},
          {"ssh-local-mapped-port", "3306"},
          {"database", NONE}};
}

// Works on its own copy of params. A name that is already there gets the new value and a new one
// is added, so the same call can replace "port" and add "ssh-host".
ConsoleParams with(ConsoleParams params, const ConsoleParams& changes) {
  for (const auto& [name, value] : changes) params[name] = value;
  return params;
}

// "--update-connection -ci 3" with nothing else given.
ConsoleParams update_connection_defaults(const std::string& id) {
  // Unlike the add command, this one lists the three SSH names with null values even when they are
  // not given. Nearly everything else is null as well, which marks it as not given; backup-util
  // and use-ssh still get their defaults.
  return {{"connection-id", id},
          {"db-type", NONE},
          {"connection-type", NONE},
          {"host", NONE},
          {"port", NONE},
          {"user", NONE},
          {"password", NONE},
          {"backup-util", "mysqldump"},
          {"use-ssh", "0"},
          {"ssh-host", NONE},
          {"ssh-user", NONE},
          {"ssh-password", NONE},
          {"ssh-port", NONE},
          {"ssh-local-mapped-port", NONE},
          {"database", NONE}};
}

// One command line and all that is expected of it. A field left out is an expectation too: no path
// means that no request may be prepared, and no output or prompts means that none may appear. The
// rows use designated initializers, which C++ accepts only in the order of declaration, so moving
// a field here breaks the rows that name it.
struct Case {
  std::string name;
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> answers = {};
  // Outcome: a request with these params, or an error, or nothing prepared.
  std::optional<std::string> path = std::nullopt;
  // Null means that the request carries no parameter map, as with --version, which is not the same
  // as an empty map.
  std::optional<ConsoleParams> params = std::nullopt;
  // Covers thrown errors only. A missing required parameter or SSH setting is printed instead, so
  // such rows leave this unset and fill in output.
  std::optional<std::string> error = std::nullopt;
  int exit_code = -1;  // -1: a plain Error, else a ConsoleCommandError with this code
  std::string output = "";
  std::vector<std::string> prompts = {};
};

// Runs the rows of a table against one set of stored connections. Only connections_ is shared
// between rows; the parser, the prompt and the output are new for each one.
class ConsoleParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each entry covers one way of filling gaps: 3 is complete, 4 has the word "None" as its host,
    // and 6 has no password. Id 5 is left out on purpose of the unknown connection row. The
    // password of 3 is stored as JSON text and is expected to come through unchanged.
    connections_.connections["3"] = {"gw.example.org", "tunnel", "{\"nonce\": \"n\", \"ciphertext\": \"c\"}"};
    connections_.connections["4"] = {"None", "tunnel", "x"};
    connections_.connections["6"] = {"gw", "tunnel", std::nullopt};
  }

  // The ASSERT macros return from this function only, so after a fatal failure the caller still
  // goes on to the next row. SCOPED_TRACE adds the row's name to each failure message.
  void check(const Case& c) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    // A prompt beyond the scripted answers throws std::logic_error. Neither catch clause below
    // takes it, so the test fails instead of treating it as a parser error.
    FakePrompt prompt(c.answers);
    ConsoleParser parser(out, prompt, connections_);
    std::vector<std::string> argv{"dorvex"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    try {
      parser.prepare_command_and_params(argv);
      // The message is built only when the check fails, and then c.error has a value, so reading
      // it here is valid.
      EXPECT_FALSE(c.error) << "expected error: " << *c.error;
    } catch (const ConsoleCommandError& error) {
      // The assertion has to come before *c.error is read in the next line. Console errors have a
      // clause of their own because they carry an exit code to compare.
      ASSERT_TRUE(c.error) << "unexpected error: " << error.what();
      EXPECT_EQ(error.what(), *c.error);
      EXPECT_EQ(error.exit_code(), c.exit_code);
    } catch (const Error& error) {
      ASSERT_TRUE(c.error) << "unexpected error: " << error.what();
      EXPECT_EQ(error.what(), *c.error);
      // A row that sets an exit code expects a ConsoleCommandError, so a plain Error with the
      // right text still fails it.
      EXPECT_EQ(c.exit_code, -1) << "expected a console error";
    }
    // This is reached after an exception too. Rows with an error have no path, so they also check
    // that a failed parse leaves no request behind.
    const auto& request = parser.get_parsed_command_and_params();
    if (c.path) {
      ASSERT_TRUE(request.has_value());
      EXPECT_EQ(request->path, *c.path);
      // The maps are compared whole, so a parameter too many, or one absent where a null is
      // expected, fails the row.
      EXPECT_EQ(request->params, c.params);
    } else {
      EXPECT_FALSE(request.has_value());
    }
    EXPECT_EQ(out.str(), c.output);
    EXPECT_EQ(prompt.prompts, c.prompts);
  }

  testing::TempAppDir app_dir_;
  FakeConnectionLookup connections_;
};

TEST_F(ConsoleParserTest, MatchingAndSyntax) {
  // Syntax is checked before parameter names matter. --version has no parameter map, so unknown
  // names with a proper form pass and the request has no params, yet the bare word "x" is still
  // refused. These syntax errors are plain Errors without an exit code, unlike the unrecognized
  // options in the next test.
  const Case cases[] = {
      {.name = "no command word", .args = {}, .error = "Unknown command. "},
      {.name = "unknown word", .args = {"--frobnicate"}, .error = "Unknown command. "},
      {.name = "words are exact", .args = {"--HELP"}, .error = "Unknown command. "},
      {.name = "-s reaches the console", .args = {"-s"}, .path = "runApp"},
      {.name = "no parameter map: anything goes", .args = {"--version", "-x", "y", "--zzz=1"}, .path = "getAppVersion"},
      {.name = "but the syntax is still checked", .args = {"--version", "x"}, .error = "invalid syntax: x"},
      {.name = "single dash", .args = {"-h", "-"}, .error = "invalid syntax: -"},
      {.name = "long form without =", .args = {"-ac", "--db-type"}, .error = "invalid syntax: --db-type"},
      {.name = "short form without value", .args = {"-ac", "-dt"}, .error = "invalid syntax: -dt"},
      {.name = "help with a short command name",
       .args = {"-h", "-c", "ac"},
       .path = "showConsoleCommands",
       .params = ConsoleParams{{"command", "ac"}}},
      {.name = "help default",
       .args = {"--help"},
       .path = "showConsoleCommands",
       .params = ConsoleParams{{"command", "all"}}},
  };
  for (const auto& c : cases) check(c);
}

// The password's short form is the one that may stand without a value. "-p pw" takes the value,
// while "-p" at the end or in front of another name, as in "-p -h db2", asks for it. After a
// different short name the next word is taken as it is, so "-u -p" makes the user "-p".
TEST_F(ConsoleParserTest, NamesAndValues) {
  // The short form beats the long one wherever it stands, so -P 5432 with --port=1 gives 5432 in
  // both orders. The parameter of --jobs has dashes in its own name, "--text-only", so its long
  // form takes four. Unknown names are collected before the error is raised and each is listed
  // once: -zz, --yy and -zz again give "zz,yy". Values are not judged here: db-type "pg" goes
  // through as given.
  const Case cases[] = {
      {.name = "value after the first =",
       .args = {"-ac", "-dt", "mysql", "--password=a=b"},
       .path = "saveDBMSConnection",
       .params = with(add_connection_defaults(), {{"password", "a=b"}})},
      {.name = "short form wins over long",
       .args = {"-ac", "-dt", "mysql", "-P", "5432", "--port=1"},
       .path = "saveDBMSConnection",
       .params = with(add_connection_defaults(), {{"port", "5432"}})},
      {.name = "short form wins in any order",
       .args = {"-ac", "--port=1", "-dt", "mysql", "-P", "5432"},
       .path = "saveDBMSConnection",
       .params = with(add_connection_defaults(), {{"port", "5432"}})},
      {.name = "later value wins",
       .args = {"-ac", "-dt", "mysql", "-h", "a", "-h", "b"},
       .path = "saveDBMSConnection",
       .params = with(add_connection_defaults(), {{"host", "b"}})},
      {.name = "names are case-sensitive",
       .args = {"-ac", "--db-type=pg", "-p", "pw", "-P", "1"},
       .path = "saveDBMSConnection",
       .params = with(add_connection_defaults(), {{"db-type", "pg"}, {"password", "pw"}, {"port", "1"}})},
      {.name = "a short value may start with a dash",
       .args = {"-ac", "-dt", "mysql", "-u", "-p"},
       .path = "saveDBMSConnection",
       .params = with(add_connection_defaults(), {{"user", "-p"}})},
      {.name = "-p last prompts",
       .args = {"-ac", "-dt", "mysql", "-p"},
       .answers = {"s3cret"},
       .path = "saveDBMSConnection",
       .params = with(add_connection_defaults(), {{"password", "s3cret"}}),
       .prompts = {"Password: "}},
      {.name = "-p before another name prompts and goes on",
       .args = {"-ac", "-p", "-h", "db2", "-dt", "mysql"},
       .answers = {"s3cret"},
       .path = "saveDBMSConnection",
       .params = with(add_connection_defaults(), {{"password", "s3cret"}, {"host", "db2"}}),
       .prompts = {"Password: "}},
      {.name = "--jobs with the four-dash long name",
       .args = {"-j", "----text-only=yes"},
       .path = "listJobs",
       .params = ConsoleParams{{"--text-only", "yes"}}},
      {.name = "--jobs with the short name",
       .args = {"--jobs", "-to", "yes"},
       .path = "listJobs",
       .params = ConsoleParams{{"--text-only", "yes"}}},
      {.name = "--jobs refuses two dashes",
       .args = {"--jobs", "--text-only=yes"},
       .error = "Dorvex: unrecognized option 'text-only' \n"
                "Try 'sudo dorvex --help --command=jobs' for more information.",
       .exit_code = 1},
      {.name = "every unknown name is listed",
       .args = {"-ac", "-dt", "mysql", "-zz", "1", "--yy=2", "-zz", "3"},
       .error = "Dorvex: unrecognized option 'zz,yy' \n"
                "Try 'sudo dorvex --help --command=add-connection' for more information.",
       .exit_code = 1},
      {.name = "required parameter missing",
       .args = {"--register", "-n", "box"},
       .output = green("Required parameter is missing. Usage: dorvex --register --key=value . ")},
      {.name = "register defaults",
       .args = {"-r", "-k", "KEY", "--mysql-lib=/srv/mysql/"},
       .path = "registerAgent",
       .params = ConsoleParams{{"key", "KEY"},
                               {"name", NONE},
                               {"mysqldump-path", NONE},
                               {"mysql-path", NONE},
                               {"mysql-binlog-base-path", NONE},
                               {"mysql-binlog-index-path", NONE},
                               {"pgdump-path", NONE},
                               {"psql-path", NONE},
                               {"sqlcmd-path", NONE},
                               {"mssql-data", NONE},
                               {"xtrabackup-path", NONE},
                               {"mysql-lib", "/srv/mysql/"},
                               {"mongo-path", NONE},
                               {"mongodump-path", NONE},
                               {"mongorestore-path", NONE},
                               {"pg_restore-path", NONE},
                               {"sqlpackage-path", NONE},
                               {"skip-interactive-add-connection", NONE}}},
      {.name = "run-job defaults",
       .args = {"-rj"},
       .path = "runJob",
       .params = ConsoleParams{{"job-id", NONE}, {"job-name", NONE}, {"backup-type", "Full"}}},
  };
  // Each row gets its own parser, so the order of the rows does not affect the results.
  for (const auto& c : cases) check(c);
}

// Only y and yes, in any case used here, turn SSH on; "N" and "true" both give "0". With SSH off
// the other SSH values are kept but not required, so a lone ssh-host passes.
TEST_F(ConsoleParserTest, AddConnectionSshRules) {
  // A host or user that is missing or blank is refused with a message that repeats the word as it
  // was typed, "Y" or "Yes". A missing password is asked for instead, until it is not blank: the
  // answers "", "  " and "pw" give three prompts and two red lines, and "pw" is kept.
  const Case cases[] = {
      {.name = "any word but yes turns ssh off",
       .args = {"-ac", "-dt", "mysql", "-ssh", "N", "-sshh", "gw"},
       .path = "saveDBMSConnection",
       .params = with(add_connection_defaults(), {{"ssh-host", "gw"}})},
      {.name = "true is not yes",
       .args = {"-ac", "-dt", "mysql", "-ssh", "true"},
       .path = "saveDBMSConnection",
       .params = add_connection_defaults()},
      {.name = "ssh user missing",
       .args = {"-ac", "-dt", "mysql", "-ssh", "Y", "-sshh", "gw"},
       .output = red("Parameter use-ssh with value 'Y' requires parameter ssh-user with correct value. ")},
      {.name = "blank ssh host",
       .args = {"-ac", "-dt", "mysql", "--use-ssh=Yes", "-sshh", "  ", "-sshu", "r"},
       .output = red("Parameter use-ssh with value 'Yes' requires parameter ssh-host with correct value. ")},
      {.name = "password asked until not blank",
       .args = {"-ac", "-dt", "mysql", "-ssh", "yes", "-sshh", "gw", "-sshu", "root"},
       .answers = {"", "  ", "pw"},
       .path = "saveDBMSConnection",
       .params = with(add_connection_defaults(),
                      {{"use-ssh", "1"}, {"ssh-host", "gw"}, {"ssh-user", "root"}, {"ssh-password", "pw"}}),
       .output = red("Parameter ssh-password can not be empty. ") + red("Parameter ssh-password can not be empty. "),
       .prompts = {"Enter a ssh-password: ", "Enter a ssh-password: ", "Enter a ssh-password: "}},
      {.name = "password given",
       .args = {"-ac", "-dt", "mysql", "-ssh", "y", "-sshh", "gw", "-sshu", "r", "-sshup", "pw"},
       .path = "saveDBMSConnection",
       .params = with(add_connection_defaults(),
                      {{"use-ssh", "1"}, {"ssh-host", "gw"}, {"ssh-user", "r"}, {"ssh-password", "pw"}})},
      // The add command knows no stored connection: "None" is a host name like any other.
      {.name = "None is a value when adding",
       .args = {"-ac", "-dt", "mysql", "-ssh", "y", "-sshh", "None", "-sshu", "r", "-sshup", "pw"},
       .path = "saveDBMSConnection",
       .params = with(add_connection_defaults(),
                      {{"use-ssh", "1"}, {"ssh-host", "None"}, {"ssh-user", "r"}, {"ssh-password", "pw"}})},
  };
  for (const auto& c : cases) check(c);
  // asked has gathered over all rows, so this shows that adding a connection does not consult the
  // stored ones, even with SSH on.
  EXPECT_TRUE(connections_.asked.empty());
}

TEST_F(ConsoleParserTest, UpdateConnectionSshRules) {
  // Values from the command line come first and the stored ones fill what is left: with -sshu
  // other, the user is "other" and the host and password come from connection 3. The SSH checks
  // follow after that, so an unknown id or a stored "None" ends in the same message as a host that
  // was never given. With SSH off, the stored settings are not used and the SSH values stay null.
  const Case cases[] = {
      {.name = "a new host only turns ssh off",
       .args = {"-uc", "-ci", "3", "-h", "db2"},
       .path = "updateAgentConnection",
       .params = with(update_connection_defaults("3"), {{"host", "db2"}})},
      {.name = "stored settings fill the gaps",
       .args = {"-uc", "-ci", "3", "-ssh", "y", "-sshu", "other"},
       .path = "updateAgentConnection",
       .params =
           with(update_connection_defaults("3"), {{"use-ssh", "1"},
                                                  {"ssh-host", "gw.example.org"},
                                                  {"ssh-user", "other"},
                                                  {"ssh-password", "{\"nonce\": \"n\", \"ciphertext\": \"c\"}"}})},
      {.name = "stored None counts as missing",
       .args = {"-uc", "-ci", "4", "-ssh", "Y"},
       .output = red("Parameter use-ssh with value 'Y' requires parameter ssh-host with correct value. ")},
      {.name = "unknown connection",
       .args = {"-uc", "-ci", "5", "-ssh", "YES"},
       .output = red("Parameter use-ssh with value 'YES' requires parameter ssh-host with correct value. ")},
      {.name = "no stored password is asked for",
       .args = {"-uc", "-ci", "6", "-ssh", "y"},
       .answers = {"pw"},
       .path = "updateAgentConnection",
       .params = with(update_connection_defaults("6"),
                      {{"use-ssh", "1"}, {"ssh-host", "gw"}, {"ssh-user", "tunnel"}, {"ssh-password", "pw"}}),
       .prompts = {"Enter a ssh-password: "}},
      {.name = "connection id required",
       .args = {"-uc", "-h", "db2"},
       .output = green("Required parameter is missing. Usage: dorvex --update-connection --connection-id=value . ")},
  };
  for (const auto& c : cases) check(c);
  // Two rows use id 3 but it appears once, because the row that leaves SSH off makes no lookup.
  // The others ask once each, and the row without an id asks for nothing.
  EXPECT_EQ(connections_.asked, (std::vector<std::string>{"3", "4", "5", "6"}));
}

// Uses one parser for two command lines, which check does not do, and looks at the fields of the
// request that check leaves out.
TEST_F(ConsoleParserTest, ParsedRequestCarriesCommandAndGetFlag) {
  std::ostringstream out;
  FakePrompt prompt;
  ConsoleParser parser(out, prompt, connections_);
  const std::vector<std::string> version{"/usr/bin/dorvex", "-v"};
  parser.prepare_command_and_params(version);
  ASSERT_TRUE(parser.get_parsed_command_and_params());
  // The request carries the long name although "-v" was typed.
  EXPECT_EQ(parser.get_parsed_command_and_params()->command, "--version");
  EXPECT_TRUE(parser.get_parsed_command_and_params()->is_get_request);
  EXPECT_FALSE(parser.get_parsed_command_and_params()->params.has_value());

  // The usage names the program as it was invoked.
  const std::vector<std::string> missing{"/usr/bin/dorvex", "-tc"};
  parser.prepare_command_and_params(missing);
  // The request from --version has to be gone. If it stayed, a caller would run the earlier
  // command after a refused one.
  EXPECT_FALSE(parser.get_parsed_command_and_params());
  // Reading --version printed nothing, so the buffer holds only the text of the second command
  // line.
  EXPECT_EQ(out.str(),
            green("Required parameter is missing. Usage: /usr/bin/dorvex --test-connection --connection-id=value . "));
}

}  // namespace
}  // namespace dorvex
