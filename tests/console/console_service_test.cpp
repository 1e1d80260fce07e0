// The real program against the service emulator: registration in its three forms, renaming and
// utility paths, status, unregistration, and what reaches the service and the local store.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/subprocess.h"
#include "store/local_db.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"
#include "util/container.h"
#include "util/host_info.h"

namespace dorvex {
namespace {

using nlohmann::json;

// The trailing space belongs to the expected text: the unregister test compares it whole, once as
// a green message and once quoted inside a failure.
const std::string NOT_REGISTERED =
    "This server is not registered in DorvexCloud. You can do it by running dorvex -r -k <your_secret_key> -n "
    "<your_computer_name>. ";

// What the messages tell the user to type: inside a container (as on some test machines) the
// program is reached through "docker exec".
std::string prefix() {
  return is_app_run_in_docker_container() ? "docker exec " + get_host_name() + " dorvex" : "sudo dorvex";
}

// These helpers each spell out one printed message byte for byte: colour code, text, reset code,
// newline. Joining calls with + therefore fixes the order of messages too, and green("") stands
// for a blank line that still carries its colour codes.
std::string green(const std::string& text) { return "\x1b[92m" + text + "\x1b[0m\n"; }
std::string grey(const std::string& text) { return "\x1b[37m" + text + "\x1b[0m\n"; }
std::string white(const std::string& text) { return "\x1b[0m" + text + "\x1b[0m\n"; }
// The helper adds ". " after the text, so a text that already ends in ". " shows a doubled full
// stop: failed("A. ") prints "A. . " before the reset code. The expectations below rely on that.
std::string failed(const std::string& text) {
  return "\x1b[0;31mHandling a console command has failed. " + text + ". \x1b[0m\n";
}

// GoogleTest builds this fixture anew for each test, so every test starts with its own application
// directory, its own emulator and one account, "acme". A test runs the program as a separate
// process and then looks at the two sides it may have changed: the local store through LocalDB and
// the service through emulator_.
class ConsoleServiceTest : public ::testing::Test {
 protected:
  ConsoleServiceTest() { secret_ = emulator_.create_account("acme")["SecretKey"].get<std::string>(); }

  // Each argument stays an argv element of its own, so names with spaces or "&" need no quoting.
  // The vector is taken by value because its strings are moved into the command.
  CommandResult dorvex(std::vector<std::string> args) {
    Command command;
    command.argv.push_back(DORVEX_BINARY);
    for (auto& arg : args) command.argv.push_back(std::move(arg));
    return PosixProcessRunner().run(command);
  }

  // Registers as "web" in account acme, skipping the add-connection step.
  void register_web() {
    // ASSERT_EQ needs a function returning void, and when it fails it ends this helper, not the
    // calling test. The output is added to the failure because the exit code alone does not tell
    // why the program refused.
    CommandResult result = dorvex({"-r", "-k", secret_, "-n", "web", "-siac", "y"});
    ASSERT_EQ(result.exit_code, 0) << result.output << result.error;
  }

  // Opens the store afresh on each call, so it sees what the last program run has written. A
  // missing row throws, which GoogleTest reports as a failure of the test; tests that expect no
  // agent ask LocalDB directly.
  Row agent_row() {
    std::optional<Row> row = LocalDB().get_current_agent();
    if (!row) throw std::runtime_error("no agent row");
    return *row;
  }

  // Returns a copy of the emulator's record, which later commands do not alter. Tests therefore
  // call it again after each command instead of keeping the first result.
  json service_agent(const std::string& agent_key) {
    for (const auto& agent : emulator_.agents()) {
      if (agent["AgentKey"] == agent_key) return agent;
    }
    throw std::runtime_error("no such agent at the service");
  }

  // A table name cannot be a bound SQL parameter, so it is joined into the text; callers pass
  // fixed names only. COUNT(*) gives one row even for an empty table, which is why both results
  // are dereferenced unchecked.
  std::int64_t count_rows(const std::string& table) {
    return *LocalDB().fetch_one("SELECT COUNT(*) AS n FROM " + table)->integer("n");
  }

  // Members are built in this order and destroyed in reverse, so the application directory is
  // there before the emulator starts and outlives it.
  testing::TempAppDir app_;
  testing::ServiceEmulator emulator_;
  std::string secret_;
};

TEST_F(ConsoleServiceTest, FirstRegistration) {
  // Debug logging is switched on before the program runs, so that there is a log to search for the
  // secret key at the end of the test.
  app_.write_file("dynamic_settings.json", R"({"is_logging_activated": true, "level": "DEBUG"})");
  // The outer spaces are to be cut and the inner ones kept: " web & db 1 " must become "web & db
  // 1" in the output, the store and the service.
  CommandResult result = dorvex({"--register", "-k", secret_, "-n", " web & db 1 ", "-siac", "y"});
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_EQ(result.output,
            green("web & db 1 has been successfully registered in DorvexCloud (account acme). ") +
                green("\nNow you need to add a connection to DBMS (MySQL, PostgreSQL, MSSQL Server). Run:\n" + prefix() +
                      " -ac -dt <dbms_type> -h <host> -u <user_name> -p") +
                grey("For example:\nMySQL: " + prefix() + " -ac -dt mysql -h <host> -u <user> -p\nPostgreSQL: " +
                     prefix() + " -ac -dt postgresql -h <host> -u <user> -p\nMS SQL SERVER: " + prefix() +
                     " -ac -dt mssql -h <host> -u <user> -p\nMongoDB: " + prefix() + " -ac -dt mongo -h <host> -u <user> -p") +
                grey("To find more details use: " + prefix() + " -h -c ac"));

  // The name arrives intact, spaces and "&" included; the store holds what the service issued.
  const Row agent = agent_row();
  // Looking the agent up by the stored key also proves that store and service agree on it, since
  // service_agent throws when no record matches.
  const json remote = service_agent(*agent.text("AgentKey"));
  EXPECT_EQ(remote["AgentName"], "web & db 1");
  EXPECT_EQ(remote["IsActive"], true);
  EXPECT_EQ(agent.text("AgentName"), "web & db 1");
  EXPECT_EQ(agent.text("AccountName"), "acme");
  EXPECT_EQ(agent.integer("AgentId"), remote["AgentId"].get<std::int64_t>());
  EXPECT_TRUE(agent.flag("IsActive"));
  EXPECT_EQ(agent.text("WorkingDir"), "/var/dorvex/");
  // The re-registration test shows where this number comes from: setting CheckTimeout to 300 at
  // the service makes this column 300.
  EXPECT_EQ(agent.integer("DownAlertPingInterval"), 900);
  EXPECT_EQ(agent.text("SessionId"), remote["SessionId"].get<std::string>());
  EXPECT_EQ(agent.text("SessionId")->size(), 32u);
  EXPECT_EQ(remote["Version"], json({{"Major", 1}, {"Minor", 11}, {"Patch", 4}}));
  // The store keeps the paths as JSON text and the service as a nested object. Parsing the text
  // first makes the comparison below independent of spacing and key order.
  const json paths = json::parse(*agent.text("UtilsPath"));
  EXPECT_EQ(paths.size(), 15u);
  EXPECT_EQ(paths["mysqldump-path"], "/usr/bin/mysqldump");
  EXPECT_EQ(remote["Settings"]["Paths"], paths);

  // The loop only checks events it finds, so without this flag a registration that sent no event
  // at all would pass.
  bool registration_event = false;
  for (const auto& event : emulator_.events()) {
    if (event["Kind"] == "application" && event["Event"]["EventType"] == "Registration") {
      registration_event = true;
      // EventData is JSON carried inside a string and is compared as text, so key order and the
      // absence of spaces matter here.
      EXPECT_EQ(event["Event"]["EventData"], R"({"Status":"Success","ErrorMessage":null})");
    }
  }
  EXPECT_TRUE(registration_event);

  // The account's secret key opens every server of the account: it never reaches the log.
  std::string log;
  // All files in the log directory are joined, so the search does not depend on how the log files
  // are named or split.
  for (const auto& file : std::filesystem::directory_iterator(app_.file("logs"))) {
    log += app_.read_file("logs/" + file.path().filename().string());
  }
  // Finding the registration call first shows that the log was really written; in an empty log the
  // absence of the secret would prove nothing.
  EXPECT_NE(log.find("register_agent"), std::string::npos);
  EXPECT_EQ(log.find(secret_), std::string::npos);
}

// Without -n the host name is the server name; without "-siac y" the interactive step follows,
// which this version does not have: the registration stays, the command fails clearly.
TEST_F(ConsoleServiceTest, HostNameAndTheInteractiveStep) {
  CommandResult result = dorvex({"-r", "-k", secret_});
  EXPECT_EQ(result.exit_code, 1);
  // The server name is expected to be cut to 64 characters: a host name of 70 keeps its first 64,
  // and a shorter one stays whole.
  const std::string host = get_host_name().substr(0, 64);
  EXPECT_EQ(result.output,
            green(host + " has been successfully registered in DorvexCloud (account acme). ") + green("") +
                green(std::string(57, '_')) + green("") +
                white("To make backups, dorvex needs to connect to the database.") +
                failed("The interactive add-connection menu is not available yet in this version of the agent. "));
  EXPECT_EQ(service_agent(*agent_row().text("AgentKey"))["AgentName"], host);
  EXPECT_TRUE(agent_row().flag("IsActive"));
}

// Goes through three answers to the same command, each building on the state left by the last:
// refused because the server is active (101), refused by the service (102), then accepted (0).
TEST_F(ConsoleServiceTest, RegisteringAgainReactivates) {
  register_web();
  const std::string key = *agent_row().text("AgentKey");
  // The emulator's update_agent addresses an agent by its numeric id, while the store and
  // service_agent use the key, so both are kept.
  const std::int64_t id = service_agent(key)["AgentId"];

  CommandResult result = dorvex({"-r", "-k", secret_, "-siac", "y"});
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_EQ(result.output, failed("Failed to register this server. \"This server is already registered in "
                                  "DorvexCloud (account acme) as web. To unbind the application from DorvexCloud "
                                  "run: " + prefix() + " --unregister\". "));

  // Deactivated on the dashboard and renamed there: a refused re-activation is exit code 102.
  emulator_.update_agent(id, {{"IsActive", false}, {"AgentName", "web (dashboard)"}, {"CheckTimeout", 300}});
  // The store is switched off by hand as well, because no command has run since the dashboard
  // change that could have carried it over.
  LocalDB().update_agent_activity(key, false);
  // The fault is used up by a single call, which is why the same command succeeds further down
  // without anything being reset.
  emulator_.add_fault("SetIsActive", "failure", {{"message", "Plan limit reached"}});
  result = dorvex({"-r", "-k", secret_, "-siac", "y"});
  EXPECT_EQ(result.exit_code, 102);
  // Each layer quotes the message below it and closes with its own quote, full stop and space: the
  // service's "Plan limit reached" is wrapped once by re-registering and once more by registering.
  EXPECT_EQ(result.output,
            failed("Failed to register this server. \"Failed to reregister this server. \"Plan limit reached\". \". "));
  EXPECT_FALSE(agent_row().flag("IsActive"));

  // Accepted: active on both sides, the dashboard's name taken over, nothing else changed.
  result = dorvex({"-r", "-k", secret_, "-siac", "y"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // rfind with position 0 returning 0 means "starts with". Only the leading messages are compared;
  // whatever the program prints after them is left open.
  EXPECT_EQ(result.output.rfind(green("web has been successfully registered in DorvexCloud (account acme). ") +
                                    green("The name of this server is set to web (dashboard). "),
                                0),
            0u)
      << result.output;
  const Row agent = agent_row();
  // An unchanged key here and a single agent at the service below show that the old record was
  // revived and no second one created.
  EXPECT_EQ(agent.text("AgentKey"), key);
  EXPECT_TRUE(agent.flag("IsActive"));
  EXPECT_EQ(agent.text("AgentName"), "web (dashboard)");
  EXPECT_EQ(agent.integer("DownAlertPingInterval"), 300);
  EXPECT_EQ(service_agent(key)["IsActive"], true);
  EXPECT_EQ(emulator_.agents().size(), 1u);
}

// A valid key of another account makes a new agent there, switches the old one off at the service
// and drops the jobs, destinations and connections kept for the old account.
TEST_F(ConsoleServiceTest, RegisteringWithAnotherAccountsKeyMovesTheServer) {
  register_web();
  const std::string old_key = *agent_row().text("AgentKey");
  // A path other than the default is set before the move, so that a kept path can be told from one
  // that was reset.
  ASSERT_EQ(dorvex({"-us", "-md", "/opt/mysql/bin/mysqldump"}).exit_code, 0);
  LocalDB db;
  NewConnection connection;
  connection.server_type = "mysql";
  connection.credential_id = 501;
  db.add_connection(connection);
  db.add_job({{"JobId", 11}, {"JobName", "nightly"}, {"JobCredentialsId", 501}});
  db.add_destination({{"DestinationId", 3}, {"DestinationName", "disk"}, {"DestinationType", 1}});
  db.add_job_destination(11, 3, std::nullopt, 1);

  const std::string other = emulator_.create_account("beta")["SecretKey"];
  CommandResult result = dorvex({"-r", "-k", other, "-n", "web-2", "-siac", "y"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output.rfind(green("web-2 has been successfully registered in DorvexCloud (account beta). "), 0),
            0u)
      << result.output;

  const Row agent = agent_row();
  EXPECT_NE(agent.text("AgentKey"), old_key);
  EXPECT_EQ(agent.text("AccountName"), "beta");
  EXPECT_TRUE(agent.flag("IsActive"));
  // All four tables were filled above, so zero rows here means that the move emptied them.
  for (const char* table : {"Job", "Destination", "Connection", "JobDestination"}) {
    EXPECT_EQ(count_rows(table), 0) << table;
  }
  // Utility paths survive the move, unlike the jobs, and must also reach the new agent's settings
  // at the service.
  EXPECT_EQ(json::parse(*agent.text("UtilsPath"))["mysqldump-path"], "/opt/mysql/bin/mysqldump");
  const json moved = service_agent(*agent.text("AgentKey"));
  EXPECT_EQ(moved["AccountName"], "beta");
  EXPECT_EQ(moved["Settings"]["Paths"]["mysqldump-path"], "/opt/mysql/bin/mysqldump");
  EXPECT_EQ(service_agent(old_key)["IsActive"], false);
}

TEST_F(ConsoleServiceTest, WrongSecretKeyChangesNothing) {
  // On a fresh server: the service's refusal is shown and no agent is stored.
  CommandResult result = dorvex({"-r", "-k", "not-a-key", "-siac", "y"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, failed("Failed to register this server. \"Failed to register this server. \"The secret "
                                  "key is not valid\". \". "));
  EXPECT_FALSE(LocalDB().get_current_agent());
  EXPECT_TRUE(emulator_.agents().empty());

  // On a registered server: still bound to its account, here and at the service, jobs kept.
  register_web();
  LocalDB().add_job({{"JobId", 11}, {"JobName", "nightly"}});
  const Row before = agent_row();
  // Compare this with the move to another account: the old binding and its jobs may be dropped
  // only once the new key has been accepted.
  result = dorvex({"-r", "-k", "not-a-key", "-n", "elsewhere", "-siac", "y"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("The secret key is not valid"), std::string::npos) << result.output;
  // Comparing the whole row catches a change in any column, including the name "elsewhere" being
  // stored in spite of the refusal.
  EXPECT_EQ(agent_row(), before);
  EXPECT_EQ(count_rows("Job"), 1);
  EXPECT_EQ(service_agent(*before.text("AgentKey"))["IsActive"], true);
  EXPECT_EQ(emulator_.agents().size(), 1u);
}

TEST_F(ConsoleServiceTest, UpdateSettingsRenamesAndSetsPaths) {
  register_web();
  const std::string key = *agent_row().text("AgentKey");

  CommandResult result = dorvex({"--update-settings", "-n", "db & files"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, green("The name of this server is set to db & files. "));
  EXPECT_EQ(service_agent(key)["AgentName"], "db & files");
  EXPECT_EQ(agent_row().text("AgentName"), "db & files");
  EXPECT_EQ(emulator_.calls("UpdateAgent").size(), 1u);  // the paths are sent even when unchanged

  result = dorvex({"-us", "-md", "/opt/mysql/bin/mysqldump", "--psql-path=/opt/pg/psql"});
  EXPECT_EQ(result.exit_code, 0);
  // Taken from the store after the change, this serves twice: the service must hold the same paths
  // now, and the store must still hold them after the refused update below.
  json expected = json::parse(*agent_row().text("UtilsPath"));
  EXPECT_EQ(expected["mysqldump-path"], "/opt/mysql/bin/mysqldump");
  EXPECT_EQ(expected["psql-path"], "/opt/pg/psql");
  EXPECT_EQ(service_agent(key)["Settings"]["Paths"], expected);
  EXPECT_EQ(result.output.rfind(green("The server name has not changed (db & files). ") +
                                    "\x1b[92mThe \u0441urrent paths to DBMS are: {'mongo-path': '/usr/bin/mongo', ",
                                0),
            0u)
      << result.output;
  EXPECT_NE(result.output.find("'mysqldump-path': '/opt/mysql/bin/mysqldump', "), std::string::npos);

  // A refusal of the service leaves the stored paths alone.
  emulator_.add_fault("UpdateAgent", "failure", {{"message", "Settings are locked"}});
  result = dorvex({"-us", "-ms", "/opt/mysql/bin/mysql"});
  // A refused settings update shows only in the output and the exit code stays 0, unlike a refused
  // registration, which gives 1, 101 or 102.
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, green("The server name has not changed (db & files). ") +
                               failed("Failed to update the settings. \"Failed to update DBMS paths. \"Settings are "
                                      "locked\". \". "));
  EXPECT_EQ(json::parse(*agent_row().text("UtilsPath")), expected);
}

TEST_F(ConsoleServiceTest, InfoTakesTheStateFromTheService) {
  register_web();
  const std::string key = *agent_row().text("AgentKey");
  ASSERT_EQ(dorvex({"-us", "-md", "/opt/mysql/bin/mysqldump"}).exit_code, 0);

  CommandResult result = dorvex({"--info"});
  EXPECT_EQ(result.exit_code, 0);
  // The whole output is compared, so of the 15 stored paths only the one changed above may be
  // listed.
  EXPECT_EQ(result.output, green("Server name: web\nDorvexCloud account: acme\nStatus: the server is registered in "
                                 "DorvexCloud\nLogging: the logging is deactivated. ") +
                               green("mysqldump-path: /opt/mysql/bin/mysqldump"));

  // Unregistered on the dashboard: the service is believed and the store follows it.
  emulator_.update_agent(service_agent(key)["AgentId"], {{"IsActive", false}});
  // Switching logging on in between makes the Logging line differ from the first run, so both of
  // its wordings are covered.
  ASSERT_EQ(dorvex({"-sl", "-a", "y"}).exit_code, 0);
  result = dorvex({"-i"});
  EXPECT_EQ(result.output.rfind(green("Server name: web\nDorvexCloud account: acme\nStatus: the server is "
                                      "unregistered in DorvexCloud\nLogging: the logging is activated. "), 0),
            0u)
      << result.output;
  // The test never writes the store itself, so the cleared flag can only have come from the
  // program.
  EXPECT_FALSE(agent_row().flag("IsActive"));
}

TEST_F(ConsoleServiceTest, UnregisterRemovesTheAgent) {
  register_web();
  const std::string key = *agent_row().text("AgentKey");
  LocalDB().add_job({{"JobId", 11}, {"JobName", "nightly"}});

  // Refused by the service: reported (twice nested), nothing removed.
  emulator_.add_fault("SetIsActive", "failure", {{"message", "Try later"}});
  CommandResult result = dorvex({"--unregister"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, failed("Failed to unregister the server. \"Failed to unregister the server. \"Try "
                                  "later\". \". "));
  EXPECT_TRUE(agent_row().flag("IsActive"));

  // The fault has been used up, so this attempt goes through. Success is reported with the same
  // text that an unregistered server shows.
  result = dorvex({"-u"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, green(NOT_REGISTERED));
  // The two sides end differently: the store loses the agent row and its jobs, while the service
  // keeps the record and marks it inactive.
  EXPECT_FALSE(LocalDB().get_current_agent());
  EXPECT_EQ(count_rows("Job"), 0);
  EXPECT_EQ(service_agent(key)["IsActive"], false);

  result = dorvex({"-i"});
  EXPECT_EQ(result.output, failed("Failed to get the information. \"" + NOT_REGISTERED + "\". "));
}

TEST_F(ConsoleServiceTest, RestartServiceTellsTheAccount) {
  register_web();
  CommandResult result = dorvex({"-rs"});
  EXPECT_EQ(result.exit_code, 0);
  // Nothing may be printed on the console; the restart is reported through a client event at the
  // service, which the loop below looks for.
  EXPECT_EQ(result.output, "");
  bool told = false;
  for (const auto& event : emulator_.events()) {
    if (event["Kind"] == "client" && event["Event"]["Message"] == "The service was restarted using a cron task.") {
      told = true;
      EXPECT_EQ(event["Event"]["EntryType"], 3);
      EXPECT_EQ(event["Event"]["Visible"], true);
    }
  }
  EXPECT_TRUE(told);
}

}  // namespace
}  // namespace dorvex
