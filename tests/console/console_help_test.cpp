// The help output, byte for byte: the command list, one command's usage, hidden commands and
// parameters, and the custom file's effect on both.
#include <gtest/gtest.h>

#include <sstream>

#include "console/console_parser.h"
#include "console_fakes.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

using testing::FakeConnectionLookup;
using testing::FakePrompt;
using testing::green;
using testing::red;

// Compares what show_console_commands writes with literal texts. The fixture's help builds a new
// parser, asks it about one command and returns all that has gathered in out_, so a test that
// calls it again empties out_ in between. Configuration files have to be written before help is
// called, because that call both builds and runs the parser. The long constants hold plain text,
// and green adds the colour codes and the final newline. In the lists a column is as wide as its
// longest entry plus five spaces; here --update-connection has 19 characters, so the short names
// start 24 further on.
const std::string HELP_LIST =
    "Usage:\n"
    "  dorvex <command> [parameters]\n"
    "\n"
    "  --register              -r      register this server in DorvexCloud\n"
    "  --update-settings       -us     update the server name and/or DBMS paths\n"
    "  --unregister            -u      unregister this server from DorvexCloud\n"
    "  --add-connection        -ac     add new DBMS connection\n"
    "  --update-connection     -uc     update a DBMS connection\n"
    "  --show-connection       -sc     show DBMS connection settings\n"
    "  --test-connection       -tc     test a DBMS connection\n"
    "  --remove-connection     -rc     delete a DBMS connection\n"
    "  --jobs                  -j      list all jobs\n"
    "  --run-job               -rj     run a job\n"
    "  --help                  -h      list all possible commands or usage of a specific command\n"
    "  --version               -v      get the application version\n"
    "  --set-logs              -sl     enable or disable the advanced logging\n"
    "  --upload-logs           -ul     send the logs to the support team\n"
    "  --info                  -i      get the information about Dorvex app\n"
    "  --configure-mysql       -cm     configure MySQL options to set up bin logs\n"
    "  --menu                  -m      Open interactive menu\n"
    "\n"
    "To get details for a specific command type:\n"
    "  dorvex --help <-h> --command <-c> <command_name_without_dashes>. ";

// All three groups share the same column widths. --ssh-local-mapped-port has 23 characters, so the
// short names start 28 after the long ones, and -sshmp has 6, so the descriptions start 11 after
// that. A longer name in any one group would move the columns of the other two. Case matters in
// the short names: -p is the password and -P the port.
const std::string ADD_CONNECTION_USAGE =
    "Usage:\n"
    "  dorvex --add-connection <-ac> [parameters]\n"
    "\n"
    "Required parameters:\n"
    "  --db-type                   -dt        the type of DBMS, can be 'mysql', 'postgresql', 'mssql', 'azure' or "
    "'mongo'\n"
    "\n"
    "Optional parameters:\n"
    "  --user                      -u         DBMS user name\n"
    "  --connection-type           -ct        DBMS connection type, supported values: tcp/ip\n"
    "  --host                      -h         DBMS host name, default: localhost\n"
    "  --port                      -P         DBMS port, default: 3306 for MySQL, 5432 for PostgreSQL, 1433 for "
    "MSSQL, 27017 for MongoDB\n"
    "  --password                  -p         DBMS user password\n"
    "  --backup-util               -bu        Select the command-line utility to create a MySQL backup: mysqldump "
    "or xtrabackup. By default: mysqldump\n"
    "  --use-ssh                   -ssh       use SSH tunnelling, can be Y or N, default is N\n"
    "  --ssh-port                  -sshp      ssh port number, default: 22\n"
    "  --ssh-local-mapped-port     -sshmp     the local mapped port for ssh tunnel, default: 3306\n"
    "  --database                  -d         Database, default: postgres for PostgreSQL, master for MSSQL, admin "
    "for MongoDB\n"
    "\n"
    "Conditional parameters:\n"
    "  --ssh-host                  -sshh      ssh host name, required if --use-ssh=Y [-ssh Y]\n"
    "  --ssh-user                  -sshu      ssh user name, required if --use-ssh=Y [-ssh Y]\n"
    "  --ssh-password              -sshup     ssh password, if not specified and --use-ssh=Y [-ssh Y] the app will "
    "ask it";

class ConsoleHelpTest : public ::testing::Test {
 protected:
  // Builds a parser (reading the custom file, if the test wrote one) and runs the help.
  std::string help(const std::string& command) {
    // The parser lives for this one call, so a file written between two calls takes effect in the
    // second.
    ConsoleParser parser(out_, prompt_, connections_);
    parser.show_console_commands({{"command", command}});
    // This is everything written since out_ was last emptied, not just the text of this call.
    return out_.str();
  }

  testing::TempAppDir app_dir_;
  std::ostringstream out_;
  FakePrompt prompt_;
  FakeConnectionLookup connections_;
};

// The list leaves out hidden commands such as --update and --run-subservice, although the parser
// knows them. Adding a public command, or a longer name, changes this text.
TEST_F(ConsoleHelpTest, ListsPublicCommandsInTableOrder) { EXPECT_EQ(help("all"), green(HELP_LIST)); }

TEST_F(ConsoleHelpTest, AbsentCommandParameterMeansAll) {
  // help always passes a "command" entry, so this test builds its own parser to pass a map without
  // one.
  ConsoleParser parser(out_, prompt_, connections_);
  parser.show_console_commands({});
  EXPECT_EQ(out_.str(), green(HELP_LIST));
}

TEST_F(ConsoleHelpTest, AddConnectionUsageUnderEveryNameForm) {
  // The dashes are optional for the short and the long name alike, and all four forms have to give
  // the same text, including the long name in the usage line.
  for (const char* name : {"ac", "-ac", "add-connection", "--add-connection"}) {
    SCOPED_TRACE(name);
    // Without this the second name would be compared with two copies of the usage.
    out_.str("");
    EXPECT_EQ(help(name), green(ADD_CONNECTION_USAGE));
  }
}

TEST_F(ConsoleHelpTest, UsageOfSmallerCommands) {
  struct Case {
    const char* command;
    std::string expected;
  };
  // Three outcomes are told apart: a public command prints its usage in green, a hidden one prints
  // nothing, and an unknown one prints a red error. "[parameters]" depends on the command having
  // parameters at all, even hidden ones, which is why jobs shows it and version does not. The
  // widths are worked out for each command: --connection-id has 15 characters, so its column takes
  // 20, while --command has 9 and takes 14.
  const Case cases[] = {
      // No parameters: no "[parameters]" and no lists.
      {"version", green("Usage:\n  dorvex --version <-v> ")},
      // Only a hidden optional parameter: the header stays, the widths fall back to the dashes.
      {"jobs", green("Usage:\n  dorvex --jobs <-j> [parameters]\n\nOptional parameters:")},
      {"tc", green("Usage:\n  dorvex --test-connection <-tc> [parameters]\n\nRequired parameters:\n"
                   "  --connection-id     -ci     an id of the DBMS connection")},
      {"h", green("Usage:\n  dorvex --help <-h> [parameters]\n\nOptional parameters:\n"
                  "  --command     -c     command name (full or short name without dashes)")},
      // A hidden command prints nothing at all.
      {"run-subservice", ""},
      {"up", ""},
      {"no-such-command", red("Unknown command. ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    out_.str("");
    EXPECT_EQ(help(c.command), c.expected);
  }
}

TEST_F(ConsoleHelpTest, KeyDescriptionNamesTheDownloadPageOfTheConfiguredDomain) {
  // The domain set here has to turn up inside the description of --key. The file must exist before
  // help builds the parser.
  app_dir_.write_file("deployment.json", R"({"service_domain": "backup.example.org"})");
  EXPECT_NE(
      help("register")
          .find("  --key                         -k        the secret key from https://backup.example.org/download "
                "(you must be logged in to see the key).\n"),
      std::string::npos)
      << out_.str();
}

TEST_F(ConsoleHelpTest, RegisterUsageHidesHiddenParameters) {
  // The column widths show whether hidden names were counted. --mysql-binlog-index-path has 25
  // characters and gives a column of 30, so --mysqldump-path with its 16 is followed by 14 spaces.
  // Had --skip-interactive-add-connection with 33 been counted, the column would be 38.
  const std::string text = help("r");
  EXPECT_EQ(text.find("xtrabackup-path"), std::string::npos);
  EXPECT_EQ(text.find("skip-interactive-add-connection"), std::string::npos);
  // The widths come from the public parameters only ("mysql-binlog-index-path" is the longest).
  EXPECT_NE(text.find("\n  --mysqldump-path              -md       the path to mysqldump"), std::string::npos) << text;
}

TEST_F(ConsoleHelpTest, CustomFileChangesVisibilityAndDescriptions) {
  // A command is matched by its long name alone, so "-xx" neither prevents the match nor replaces
  // -up. A parameter is matched by its long and short name together: port with "p" matches
  // nothing, because its short name is P, and so stays visible, while password with "p" matches
  // and is hidden.
  app_dir_.write_file("console_commands.json", R"([
    {"command": "--update", "short_command": "-xx", "description": "fetch and install the newest agent",
     "is_public": true},
    {"command": "--menu", "description": "Open interactive menu", "is_public": false},
    {"command": "--add-connection", "description": "add new DBMS connection", "is_public": true,
     "params": {"optional": [
        {"name": {"user": "u"}, "description": "login name", "is_public": true, "value": "root"},
        {"name": {"port": "p"}, "description": "does not match: wrong short name", "is_public": false},
        {"name": {"password": "p"}, "description": "hidden now", "is_public": false}]}}
  ])");
  const std::string list = help("all");
  // --update is hidden unless the file makes it public. Its 8 characters are followed by 16
  // spaces, the same column of 24 as in the built-in list.
  EXPECT_NE(list.find("\n  --update                -up     fetch and install the newest agent\n"), std::string::npos)
      << list;
  EXPECT_EQ(list.find("--menu"), std::string::npos);

  // help returns the whole buffer, so the command list has to go before the usage is read.
  // Otherwise the searches below would also run over the list.
  out_.str("");
  const std::string usage = help("ac");
  EXPECT_NE(usage.find("\n  --user                      -u         login name\n"), std::string::npos) << usage;
  // The built-in description is still there, which shows that the entry with the wrong short name
  // changed nothing.
  EXPECT_NE(usage.find("\n  --port                      -P         DBMS port, default:"), std::string::npos);
  // No other text in this usage contains "--password", since the SSH one is spelled
  // --ssh-password, so finding it would mean that the parameter is still shown.
  EXPECT_EQ(usage.find("--password"), std::string::npos);
  EXPECT_EQ(usage.find("-xx"), std::string::npos);
}

}  // namespace
}  // namespace dorvex
