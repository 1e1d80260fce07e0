// Dispatch of whole command lines: what is printed and which exit code results.
#include "console/console_dispatcher.h"

#include <gtest/gtest.h>

#include "store/local_db.h"

#include <sstream>

#include "console/console_commands.h"
#include "console/console_handler.h"
#include "console_fakes.h"
#include "core/app_output.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

using testing::FakeConnectionLookup;
using testing::FakePrompt;
using testing::FakeVersionLookup;
using testing::green;
using testing::red;

// gtest builds a new fixture for each test, so streams and fakes start out clean. Within one test,
// however, every run shares out_, and its text grows until the test empties it.
class ConsoleDispatcherTest : public ::testing::Test {
 protected:
  int run(std::vector<std::string> args) {
    // The dispatcher expects a full argument list as main receives it, with the program name
    // first.
    args.insert(args.begin(), "dorvex");
    // A new dispatcher for each call means that nothing kept inside one carries over to the next
    // command line. The handler factory is the real one, so these tests go through the actual
    // operations.
    ConsoleDispatcher dispatcher({out_, prompt_, connections_, versions_}, make_console_handler);
    return dispatcher.parse_console_command_with_params(args);
  }

  // Declared first, so the temporary directory exists before the other members are made and goes
  // away after them.
  testing::TempAppDir app_dir_;
  std::ostringstream out_;
  FakePrompt prompt_;
  FakeConnectionLookup connections_;
  FakeVersionLookup versions_;
};

TEST_F(ConsoleDispatcherTest, FailureTable) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  };
  // The exit code does not simply follow the colour. Unknown commands, bad syntax, missing
  // parameters and a path without a handler end with 0 despite the red text; an unrecognised
  // option or an operation that fails ends with 1. Some lines print two messages, such as the
  // green usage text followed by the red "Unknown command. ".
  const Case cases[] = {
      {{"--nothing"}, 0, red("Unknown command. ")},
      {{"-ac", "oops"}, 0, red("invalid syntax: oops")},
      {{"-tc", "-x", "1"},
       1,
       red("Dorvex: unrecognized option 'x' \nTry 'sudo dorvex --help --command=test-connection' for more "
           "information.")},
      {{"-tc"},
       0,
       green("Required parameter is missing. Usage: dorvex --test-connection --connection-id=value . ") +
           red("Unknown command. ")},
      {{"-ac", "-dt", "mysql", "-ssh", "y"},
       0,
       red("Parameter use-ssh with value 'y' requires parameter ssh-host with correct value. ") +
           red("Unknown command. ")},
      {{"-s"}, 0, red("Handling a console command has failed. Failed to get command's handler runApp . . ")},
      {{"-ul"},
       1,
       red("Handling a console command has failed. --upload-logs is not available yet in this version of the "
           "agent. . ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Empties the stream, as the comparison below is with the complete output of this one command
    // line.
    out_.str("");
    EXPECT_EQ(run(c.args), c.exit_code);
    EXPECT_EQ(out_.str(), c.output);
  }
}

// Until their subsystems arrive, the other commands fail loudly and never exit with success.
TEST_F(ConsoleDispatcherTest, CommandsNotServedYetExitNonZero) {
  // (The connection commands are served: tests/connections; "--run-job": tests/listener.)
  const std::vector<std::string> runs[] = {{"-ul"},
                                           {"-up"},
                                           {"-ud"},
                                           {"-rjc"},
                                           {"-rss", "-sn", "health-check"},
                                           {"-m"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    out_.str("");
    EXPECT_EQ(run(args), 1);
    EXPECT_NE(out_.str().find("is not available yet"), std::string::npos) << out_.str();
    // Searching from position 0 backwards makes this a test for the beginning of the output: the
    // escape sequence for red, then the general failure text.
    EXPECT_EQ(out_.str().rfind("\x1b[0;31mHandling a console command has failed. ", 0), 0u) << out_.str();
  }
  // The binary log set-up is served (tests/dbms): without a registered agent it says so.
  out_.str("");
  run({"-cm", "-ci", "1"});
  EXPECT_EQ(out_.str().find("is not available yet"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("Handling a console command has failed. "), std::string::npos) << out_.str();
}

TEST_F(ConsoleDispatcherTest, VersionOfTheProgramOrOfTheRegisteredAgent) {
  // The words after --version are not valid parameters, yet they cause no error here. With no
  // version stored in the fake lookup, the program's own is printed.
  EXPECT_EQ(run({"--version", "-whatever", "x"}), 0);
  EXPECT_EQ(out_.str(), green("Dorvex version 1.11.4\nDorvex database backup agent for Linux, remote-controlled "
                              "from DorvexCloud. "));

  out_.str("");
  // A stored version takes precedence over the program's own, and its three parts are joined with
  // dots: 1, 10 and 2 give 1.10.2.
  versions_.stored = VersionRecord{"1", "10", "2"};
  EXPECT_EQ(run({"-v"}), 0);
  EXPECT_EQ(out_.str(), green("Dorvex version 1.10.2\nDorvex database backup agent for Linux, remote-controlled "
                              "from DorvexCloud. "));
}

TEST_F(ConsoleDispatcherTest, HelpRunsThroughItsHandler) {
  // The command to explain is given as "v", the short word without its dash, and must still lead
  // to --version.
  EXPECT_EQ(run({"-h", "-c", "v"}), 0);
  EXPECT_EQ(out_.str(), green("Usage:\n  dorvex --version <-v> "));
}

TEST_F(ConsoleDispatcherTest, InvalidCustomFileStopsEveryCommand) {
  // The entry lacks its description. Even --version, which needs nothing from this file, must then
  // refuse to run, and the message names the file so that the user can repair it.
  app_dir_.write_file("console_commands.json", "[{\"command\": \"--help\"}]");
  EXPECT_EQ(run({"--version"}), 1);
  EXPECT_EQ(out_.str(), red("The custom console commands file " + app_dir_.file("console_commands.json") +
                            " is invalid: a command entry has no text \"description\". Fix or remove it to use the "
                            "console. "));
}

TEST_F(ConsoleDispatcherTest, InterruptedPromptEndsQuietly) {
  // Stands in for a user who breaks off while typing. It throws as soon as a password is
  // requested, which the -p without a value below brings about.
  struct InterruptingPrompt : PasswordPrompt {
    std::string read_password(std::string_view) override { throw PromptInterrupted(); }
  } prompt;
  // The run helper always uses the fixture's own prompt, so this test builds its dispatcher
  // directly and has to add the program name itself.
  ConsoleDispatcher dispatcher({out_, prompt, connections_, versions_}, make_console_handler);
  const std::vector<std::string> args{"dorvex", "-ac", "-dt", "mysql", "-p"};
  // 130 is the usual shell code for a program ended by an interrupt, 128 plus signal number 2.
  // Only a line break is printed, so that the shell prompt starts on a new line.
  EXPECT_EQ(dispatcher.parse_console_command_with_params(args), 130);
  EXPECT_EQ(out_.str(), "\n");
}

TEST_F(ConsoleDispatcherTest, HandlersByPath) {
  ConsoleDispatcher dispatcher({out_, prompt_, connections_, versions_}, make_console_handler);
  for (std::string_view path : REQUEST_PATH_CONSTS) {
    // These are the two request paths without a handler; a path that is added later has to be
    // served, or this line must name it.
    const bool served = path != "runApp" && path != "restoreDB";
    EXPECT_EQ(dispatcher.get_command_handler(path).has_value(), served) << path;
  }
  // Paths are matched exactly, so a different case is an unknown path.
  EXPECT_FALSE(dispatcher.get_command_handler("getappversion").has_value());

  try {
    // Called directly, without the command-line layer that would turn the error into printed text.
    // The message lists the parameters, with the password masked and a value that was not given
    // shown as None.
    dispatcher.handle_command("runApp", ConsoleParams{{"host", "h"}, {"password", "pw"}, {"port", std::nullopt}});
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Failed to get command's handler runApp with params {'host': 'h', 'password': '*****', 'port': "
              "None}. ");
  }
}

// Operations that record which one ran and with what, for checking the dispatch on its own.
class RecordingOperations : public ConsoleOperations {
 public:
  // The list belongs to the test and is only referenced here, because the dispatcher owns the
  // operations object. It therefore has to outlive the dispatcher.
  explicit RecordingOperations(std::vector<std::string>& calls) : calls_(calls) {}
// #name turns the method name into text, so each override records its own name and its parameters,
// for instance "list_jobs {'job-id': 'listJobs'}". The override keyword makes the compiler reject
// a name that does not match the interface letter for letter, which is why the capital K in one of
// them has to stay.
#define DORVEX_RECORD(name) \
  void name(const ConsoleParams& params) override { calls_.push_back(#name + std::string(" ") + console_params_text(params)); }
  DORVEX_RECORD(register_agent)
  DORVEX_RECORD(update_agent)
  DORVEX_RECORD(deactivate_agent)
  DORVEX_RECORD(add_dbms_connection)
  DORVEX_RECORD(update_dbms_connection)
  DORVEX_RECORD(get_agent_connection)
  DORVEX_RECORD(check_agent_connection)
  DORVEX_RECORD(remove_agent_connection)
  DORVEX_RECORD(list_jobs)
  DORVEX_RECORD(run_job)
  DORVEX_RECORD(show_console_commands)
  DORVEX_RECORD(get_app_version)
  DORVEX_RECORD(set_logging)
  DORVEX_RECORD(upload_logs)
  DORVEX_RECORD(get_info)
  DORVEX_RECORD(update_package)
  DORVEX_RECORD(restart_service)
  DORVEX_RECORD(upload_local_db)
  DORVEX_RECORD(stop_service)
  DORVEX_RECORD(configure_mysql)
  DORVEX_RECORD(checK_ready_to_start)
  DORVEX_RECORD(run_job_collector)
  DORVEX_RECORD(run_subservice)
  DORVEX_RECORD(run_interactive_menu)
#undef DORVEX_RECORD

 private:
  std::vector<std::string>& calls_;
};

TEST_F(ConsoleDispatcherTest, EachPathRunsItsOwnOperationMadeOnceOnFirstUse) {
  std::vector<std::string> calls;
  int made = 0;
  // The factory is replaced by one that counts its calls, so the test can see when the operations
  // are made and how often.
  ConsoleDispatcher dispatcher({out_, prompt_, connections_, versions_},
                               [&](ConsoleParser&, const ConsoleEnvironment& environment) {
                                 // Comparing addresses shows that the operations write to the very
                                 // stream the test passed in, not to another one.
                                 EXPECT_EQ(&environment.out, &out_);
                                 ++made;
                                 return std::make_unique<RecordingOperations>(calls);
                               });
  // A command line that does not parse never makes the operations.
  EXPECT_EQ(dispatcher.parse_console_command_with_params(std::vector<std::string>{"dorvex", "--nothing"}), 0);
  // The factory runs only when a request really needs an operation, so a mistyped command does not
  // pay for making them.
  EXPECT_EQ(made, 0);

  namespace rp = request_path_consts;
  // Paths and operations do not always have similar names: setAgentActivity leads to
  // deactivate_agent and updateApp to update_package. Mixing up two entries would therefore be
  // easy to miss without this table.
  const std::pair<std::string_view, std::string> expected[] = {
      {rp::registerAgent, "register_agent"},
      {rp::updateAgent, "update_agent"},
      {rp::setAgentActivity, "deactivate_agent"},
      {rp::saveDBMSConnection, "add_dbms_connection"},
      {rp::updateAgentConnection, "update_dbms_connection"},
      {rp::getAgentConnection, "get_agent_connection"},
      {rp::testAgentConnection, "check_agent_connection"},
      {rp::removeAgentConnection, "remove_agent_connection"},
      {rp::listJobs, "list_jobs"},
      {rp::runJob, "run_job"},
      {rp::showConsoleCommands, "show_console_commands"},
      {rp::getAppVersion, "get_app_version"},
      {rp::setAppLogs, "set_logging"},
      {rp::uploadLogs, "upload_logs"},
      {rp::getInfo, "get_info"},
      {rp::updateApp, "update_package"},
      {rp::restartService, "restart_service"},
      {rp::uploadDb, "upload_local_db"},
      {rp::stopService, "stop_service"},
      {rp::configureMysql, "configure_mysql"},
      {rp::checkReadyToStart, "checK_ready_to_start"},
      {rp::runJobCollector, "run_job_collector"},
      {rp::runSubservice, "run_subservice"},
      {rp::interactiveMenu, "run_interactive_menu"},
  };
  for (const auto& [path, operation] : expected) {
    SCOPED_TRACE(path);
    calls.clear();
    // The path itself serves as the parameter value, so each record is unique and also shows that
    // the parameters reached the operation unchanged.
    dispatcher.handle_command(path, ConsoleParams{{"job-id", std::string(path)}});
    EXPECT_EQ(calls, std::vector<std::string>{operation + " {'job-id': '" + std::string(path) + "'}"});
  }
  // A command without parameters gets an empty set; a parsed command line reaches its operation.
  calls.clear();
  dispatcher.handle_command(rp::getInfo, std::nullopt);
  EXPECT_EQ(dispatcher.parse_console_command_with_params(std::vector<std::string>{"dorvex", "-tc", "-ci", "7"}), 0);
  // The extra parentheses are needed because the comma inside the braces would otherwise split the
  // macro's arguments.
  EXPECT_EQ(calls, (std::vector<std::string>{"get_info {}", "check_agent_connection {'connection-id': '7'}"}));
  // All the requests above went through the same operations object.
  EXPECT_EQ(made, 1);
}

TEST_F(ConsoleDispatcherTest, UpdateConnectionTakesMissingSshParametersFromTheStore) {
  LocalDB db;
  // The tables have to exist before the first add_connection.
  db.create_db_tables_and_update_db_version();
  NewConnection with_ssh;
  with_ssh.server_type = "mysql";
  with_ssh.use_ssh = true;
  with_ssh.ssh_host = "bastion";
  with_ssh.ssh_user = "ann";
  with_ssh.ssh_password = "tunnel";
  NewConnection without_ssh;
  without_ssh.server_type = "mysql";
  // The ids are turned into text because they are used as command-line words below.
  const std::string stored = std::to_string(db.add_connection(with_ssh));
  const std::string bare = std::to_string(db.add_connection(without_ssh));

  // These lookups read the real store; the fixture's fakes know nothing of the two rows just
  // added.
  LocalDbConnectionLookup connections;
  LocalDbAgentVersionLookup versions;
  ConsoleDispatcher dispatcher({out_, prompt_, connections, versions}, make_console_handler);
  // The stored host, user and password complete the request, which reaches its handler (and
  // that refuses it here: no server is registered).
  EXPECT_EQ(dispatcher.parse_console_command_with_params(std::vector<std::string>{"dorvex", "-uc", "-ci", stored, "-ssh", "y"}), 0);
  EXPECT_NE(out_.str().find("Failed to update DBMS connection. \"This server is not registered"), std::string::npos)
      << out_.str();
  // Nothing stored to fall back on: the conditional-parameter message, and no request.
  out_.str("");
  EXPECT_EQ(dispatcher.parse_console_command_with_params(std::vector<std::string>{"dorvex", "-uc", "-ci", bare, "-ssh", "y"}), 0);
  // The same request for the row without SSH data stops at the parameter check, so the text about
  // an unregistered server is not reached.
  EXPECT_NE(out_.str().find("requires parameter ssh-host"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("Unknown command. "), std::string::npos);
}

TEST(VersionRecordTest, ThreeDotSeparatedParts) {
  const VersionRecord version = parse_version_record("1.11.4");
  EXPECT_EQ(version.major_version, "1");
  EXPECT_EQ(version.minor_version, "11");
  EXPECT_EQ(version.patch_version, "4");
  EXPECT_EQ(parse_version_record("2.0.1.7").patch_version, "1");
  // Fewer than three parts are refused, whether two, one or an empty text, and the message is the
  // same each time and does not repeat the input.
  for (const char* bad : {"1.2", "", "7"}) {
    try {
      parse_version_record(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), "Failed to get application version. ");
    }
  }
}

}  // namespace
}  // namespace dorvex
