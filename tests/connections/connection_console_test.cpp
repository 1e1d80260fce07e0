// The connection commands of the real program against private MariaDB and PostgreSQL servers and
// the service emulator: what is printed, what is stored locally and what the service learns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/subprocess.h"
#include "store/local_db.h"
#include "support/real_servers.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"
#include "util/cipher.h"

namespace dorvex {
namespace {

using nlohmann::json;

// Programs a test cannot do without. On a machine that lacks one, the test is skipped with a
// reason instead of failing.
const std::vector<std::string> kMariaDbPrograms{"mariadbd", "mariadb-install-db", "mysql"};
const std::vector<std::string> kPostgresPrograms{"/usr/lib/postgresql/15/bin/initdb", "psql", "runuser"};

// The expected output in full: colour code, text, colour reset, newline. Comparing the whole
// output with it also shows that nothing else was printed.
std::string green(const std::string& text) { return "\x1b[92m" + text + "\x1b[0m\n"; }
std::string red(const std::string& text) { return "\x1b[0;31m" + text + "\x1b[0m\n"; }
// The closing ". " is added after whatever the text ends with, so a text that already ends in ". "
// is expected as ". . " on the console.
std::string failed(const std::string& text) { return red("Handling a console command has failed. " + text + ". "); }

class ConnectionConsoleTest : public ::testing::Test {
 protected:
  // Each call is a new process, so commands share nothing but what they leave in the local
  // database, the files and the service emulator. Arguments are separate argv entries, which lets
  // a test pass a password with quotes or spaces as it is.
  CommandResult dorvex(std::vector<std::string> args) {
    Command command;
    command.argv.push_back(DORVEX_BINARY);
    for (auto& arg : args) command.argv.push_back(std::move(arg));
    return PosixProcessRunner().run(command);
  }

  // Creates an account in the emulator and registers this server with its secret. It has to come
  // before adding a connection, which is refused for an unregistered server.
  void register_agent() {
    const std::string secret = emulator_.create_account("acme")["SecretKey"].get<std::string>();
    CommandResult result = dorvex({"-r", "-k", secret, "-n", "web", "-siac", "y"});
    ASSERT_EQ(result.exit_code, 0) << result.output << result.error;
  }

  // Opens the database anew on each call, so it reads what the last command wrote. A missing row
  // throws with its id, which fails the test with a clear message instead of reading an empty
  // optional.
  Row connection(std::int64_t id) {
    std::optional<Row> row = LocalDB().get_connection_by_id(id);
    if (!row) throw std::runtime_error("no connection " + std::to_string(id));
    return *row;
  }

  // No result at all counts as zero connections.
  std::int64_t connection_count() {
    auto rows = LocalDB().get_connections_by_server_type("all");
    return rows ? static_cast<std::int64_t>(rows->size()) : 0;
  }

  // Returns a copy of the service's record as it is now; call it again after a command to see a
  // change.
  json credential(std::int64_t id) {
    for (const json& c : emulator_.credentials()) {
      if (c["JobCredentialsId"] == id) return c;
    }
    throw std::runtime_error("no credential " + std::to_string(id));
  }

  std::string dashboard() { return emulator_.base_url() + "dashboard"; }

  testing::TempAppDir app_;
  testing::ServiceEmulator emulator_;
};

TEST_F(ConnectionConsoleTest, MariaDbConnectionIsAddedShownTestedUpdatedAndRemoved) {
  auto skip = testing::skip_reason_without(kMariaDbPrograms);
  if (!skip.empty()) GTEST_SKIP() << skip;
  testing::MariaDbServer server;
  // Written before the first command runs, so the log read at the end covers registration and
  // every connection command of this test.
  app_.write_file("dynamic_settings.json", R"({"is_logging_activated": true, "level": "DEBUG"})");
  register_agent();
  const std::string port = std::to_string(server.port());
  // Without a tunnel, a connection is named host:port.
  const std::string name = "127.0.0.1:" + port;

  CommandResult added = dorvex({"--add-connection", "-dt", "MariaDB", "-h", "127.0.0.1", "-P", port, "-u",
                                testing::MariaDbServer::kUser, "-p", testing::MariaDbServer::kPassword});
  ASSERT_EQ(added.exit_code, 0) << added.error;
  EXPECT_EQ(added.output, green("The connection has been successfully added.  Connection-Id: 1, DBMS-Type: mariadb, "
                                "Connection-Name: " + name + " \nTo create a backup job, click the 'Add new Job' "
                                "button at " + dashboard()));
  Row row = connection(1);
  EXPECT_EQ(row.text("ServerType"), "mariadb");
  EXPECT_EQ(row.text("ConnectionName"), name);
  EXPECT_EQ(row.integer("Version"), 1);
  EXPECT_EQ(row.text("BackupUtil"), "");
  // The stored password is an encrypted envelope: its text has a "ciphertext" field, and
  // decrypting it gives back what was typed.
  EXPECT_NE(row.text("Password")->find("ciphertext"), std::string::npos);
  EXPECT_EQ(decrypt_string(row.text("Password")), testing::MariaDbServer::kPassword);
  // The link between the two sides: the local row holds the id under which the service keeps the
  // same connection. The checks below use it to follow the service's copy.
  const std::int64_t credential_id = *row.integer("ConnCredentialId");
  json saved = credential(credential_id);
  EXPECT_EQ(saved["Name"], name);
  // The service is sent a number for the DBMS type, while the local row keeps the name.
  EXPECT_EQ(saved["ServerType"], 4);
  EXPECT_EQ(saved["Version"], 1);

  CommandResult shown = dorvex({"--show-connection", "-ci", "1"});
  // Asking for one id prints the details. SSH settings that were not given appear as None or as
  // their defaults, 22 and 3306, and BackupUtil is still empty.
  EXPECT_EQ(shown.output, green("Connection-Id: 1, DBMS-Type: mariadb, Connection-Name: " + name +
                                ", Host: 127.0.0.1, Port: " + port + ", User: dorvex_test, Use-SSH: False, SSH-Host: "
                                "None, SSH-Port: 22, SSH-Local-Mapped-Port: 3306, SSH-User: None, BackupUtil: "));
  EXPECT_EQ(dorvex({"-sc"}).output, green("Connection-Id: 1, DBMS-Type: mariadb, Connection-Name: " + name));
  EXPECT_EQ(dorvex({"-sc", "-dt", "postgresql"}).output, green("There are no connections to postgresql yet. "));
  // These errors are printed without the "Handling a console command has failed" opening, hence
  // red() and not failed().
  EXPECT_EQ(dorvex({"-sc", "-ci", "9"}).output, red("The connection with id=9 is not found. "));
  // Not the same list as --add-connection prints: this one has another order and also names
  // xtrabackup.
  EXPECT_EQ(dorvex({"-sc", "-dt", "oracle"}).output,
            red("oracle is a wrong DBMS type. The possible values are: mysql, mariadb, postgresql, postgres, mssql, "
                "xtrabackup, mongo, mongodb, azure. "));

  EXPECT_EQ(dorvex({"--test-connection", "-ci", "1"}).output,
            green("Connection-Id: 1, DBMS-Type: mariadb, Connection-Name: " + name +
                  "\nThe connection is tested successfully. "));

  // Only the password changes: re-encrypted, same name and credential, next version, the service
  // is not asked again.
  const std::string new_password = "n3w 'pass' $(x)";
  // The doubled backslashes reach the server as \', so it stores exactly the text of new_password.
  // The quotes and $(x) would come out changed if the password were ever pasted unquoted into a
  // shell command.
  server.sql("ALTER USER 'dorvex_test'@'%' IDENTIFIED BY 'n3w \\'pass\\' $(x)'; FLUSH PRIVILEGES;");
  // The stored password is now out of date, so this failure shows that the command really logs in.
  EXPECT_NE(dorvex({"--test-connection", "-ci", "1"}).output.find("The connection test failed: "), std::string::npos);
  // Only the password is given; host, port and user come from the stored row.
  CommandResult updated = dorvex({"--update-connection", "-ci", "1", "-p", new_password});
  EXPECT_EQ(updated.output, green("The connection has been successfully updated.  Connection-Id: 1, DBMS-Type: "
                                  "mariadb, Connection-Name: " + name));
  Row after = connection(1);
  EXPECT_EQ(decrypt_string(after.text("Password")), new_password);
  EXPECT_NE(after.text("Password"), row.text("Password"));
  EXPECT_EQ(after.text("ConnectionName"), name);
  EXPECT_EQ(after.integer("ConnCredentialId"), credential_id);
  // The local version counts every saved update, while the service's stays at 1 because nothing it
  // keeps has changed.
  EXPECT_EQ(after.integer("Version"), 2);
  // Empty after the addition, filled in by the update.
  EXPECT_EQ(after.text("BackupUtil"), "mysqldump");
  EXPECT_EQ(credential(credential_id)["Version"], 1);
  // The one call is from the addition.
  EXPECT_EQ(emulator_.calls("SaveJobCredentials").size(), 1u);

  // A failing test changes nothing.
  CommandResult refused = dorvex({"--update-connection", "-ci", "1", "-p", "wrong"});
  // The new password is tried before anything is saved, so the row keeps the working password and
  // version 2.
  EXPECT_NE(refused.output.find("Failed to update DBMS connection. "), std::string::npos) << refused.output;
  EXPECT_EQ(decrypt_string(connection(1).text("Password")), new_password);
  EXPECT_EQ(connection(1).integer("Version"), 2);

  // Two jobs use the connection: removal is refused, then allowed once they are gone.
  LocalDB db;
  // The jobs go straight into the database. They name the service's credential id, not the local
  // connection id, and the listing below finds connection 1 through it.
  for (int job : {7, 8}) {
    db.add_job(json{{"JobId", job}, {"JobName", "job " + std::to_string(job)}, {"JobInfo", "<JobInfo/>"},
                    {"JobVersion", 1}, {"JobCredentialsId", credential_id}, {"MessageId", 1}});
  }
  EXPECT_EQ(dorvex({"--jobs"}).output,
            green("Job-Id: 7, Job-Name: job 7, Connection-Id: 1, DBMS-Type: mariadb, Connection-Name: " + name +
                  "\nJob-Id: 8, Job-Name: job 8, Connection-Id: 1, DBMS-Type: mariadb, Connection-Name: " + name));
  EXPECT_EQ(dorvex({"--remove-connection", "-ci", "1"}).output,
            failed("Failed to remove the connection. \"Can not delete the connection since it is used in 2 job(s). "
                   "\". "));
  // The refusal comes before either side is touched: the local row stays and the service's
  // credential is not marked as deleted.
  EXPECT_EQ(connection_count(), 1);
  EXPECT_EQ(credential(credential_id)["IsDeleted"], false);
  db.execute("DELETE FROM Job");
  EXPECT_EQ(dorvex({"-rc", "-ci", "1"}).output,
            green("Connection-Id: 1\nThe connection has been successfully removed. "));
  EXPECT_EQ(connection_count(), 0);
  // The emulator keeps a removed credential and marks it, so it can still be looked up here.
  EXPECT_EQ(credential(credential_id)["IsDeleted"], true);

  // With logging at its most detailed, no password reached the log in the clear.
  std::string log;
  // Joins all log files into one text, so the search does not depend on which file a command wrote
  // to.
  for (const auto& entry : std::filesystem::directory_iterator(app_.file("logs"))) {
    std::ifstream in(entry.path());
    log += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Proves that the log was written and read. Without this, an empty log would pass the two checks
  // that follow.
  EXPECT_NE(log.find("Connection.add_dbms_connection"), std::string::npos);
  EXPECT_EQ(log.find(testing::MariaDbServer::kPassword), std::string::npos);
  EXPECT_EQ(log.find(new_password), std::string::npos);
}

TEST_F(ConnectionConsoleTest, PostgresConnectionWhoseHostChangesIsSavedAgainUnderTheNewName) {
  auto skip = testing::skip_reason_without(kPostgresPrograms);
  if (!skip.empty()) GTEST_SKIP() << skip;
  testing::PostgresServer server;
  register_agent();
  const std::string port = std::to_string(server.port());

  CommandResult added = dorvex({"-ac", "-dt", "postgresql", "-h", "127.0.0.1", "-P", port, "-u", "postgres", "-p",
                                testing::PostgresServer::kPassword});
  ASSERT_EQ(added.exit_code, 0);
  ASSERT_NE(added.output.find("Connection-Id: 1, DBMS-Type: postgresql, Connection-Name: 127.0.0.1:" + port),
            std::string::npos)
      << added.output << added.error;
  const std::int64_t credential_id = *connection(1).integer("ConnCredentialId");
  // PostgreSQL has its own number, 6, where MariaDB had 4.
  EXPECT_EQ(credential(credential_id)["ServerType"], 6);

  // Both names lead to the same server, so the login still works and only the connection's name
  // changes. The name is part of what the service keeps, so this update is sent, unlike a change
  // of password.
  CommandResult updated = dorvex({"-uc", "-ci", "1", "-h", "localhost"});
  EXPECT_EQ(updated.output, green("The connection has been successfully updated.  Connection-Id: 1, DBMS-Type: "
                                  "postgresql, Connection-Name: localhost:" + port));
  Row row = connection(1);
  EXPECT_EQ(row.text("ConnectionName"), "localhost:" + port);
  // The same credential is updated, not replaced by a second one: the id stays, both versions are
  // 2, and the service has one entry in its history.
  EXPECT_EQ(row.integer("ConnCredentialId"), credential_id);
  EXPECT_EQ(row.integer("Version"), 2);
  // The password was not given again, so it must survive the update unchanged.
  EXPECT_EQ(decrypt_string(row.text("Password")), testing::PostgresServer::kPassword);
  json saved = credential(credential_id);
  EXPECT_EQ(saved["Name"], "localhost:" + port);
  EXPECT_EQ(saved["Version"], 2);
  EXPECT_EQ(saved["History"].size(), 1u);
}

TEST_F(ConnectionConsoleTest, ConnectionThroughAnSshTunnelIsNamedAfterTheTunnel) {
  // A copy, since the shared list must stay as it is for the other tests.
  std::vector<std::string> programs = kMariaDbPrograms;
  programs.push_back("sshd");
  auto skip = testing::skip_reason_without(programs);
  if (!skip.empty()) GTEST_SKIP() << skip;
  testing::MariaDbServer server;
  testing::SshServer ssh;
  register_agent();
  const std::string ssh_port = std::to_string(ssh.port());
  // The local end of the tunnel. A free port is picked so that it does not meet a server already
  // listening on the default, 3306.
  const std::string mapped_port = std::to_string(testing::free_loopback_port());
  CommandResult added = dorvex({"-ac", "-dt", "mysql", "-h", "127.0.0.1", "-P", std::to_string(server.port()), "-u",
                                testing::MariaDbServer::kUser, "-p", testing::MariaDbServer::kPassword, "-ssh", "Y",
                                "-sshh", "127.0.0.1", "-sshp", ssh_port, "-sshu", ssh.user(), "-sshup", ssh.password(),
                                "-sshmp", mapped_port});
  const std::string name = "SSH://127.0.0.1:" + ssh_port + "/127.0.0.1:" + std::to_string(server.port());
  EXPECT_NE(added.output.find("Connection-Name: " + name), std::string::npos) << added.output;
  Row row = connection(1);
  EXPECT_EQ(row.text("ConnectionName"), name);
  EXPECT_TRUE(row.flag("UseSsh"));
  EXPECT_EQ(row.text("SshLocalMappedPort"), mapped_port);
  // The SSH password is encrypted in the same way as the database password.
  EXPECT_EQ(decrypt_string(row.text("SshPassword")), ssh.password());
  EXPECT_EQ(credential(*row.integer("ConnCredentialId"))["Name"], name);
}

TEST_F(ConnectionConsoleTest, RefusedAdditionsStoreNothingAndSendNothing) {
  auto skip = testing::skip_reason_without(kMariaDbPrograms);
  if (!skip.empty()) GTEST_SKIP() << skip;
  testing::MariaDbServer server;
  const std::string port = std::to_string(server.port());
  const std::string not_registered =
      "This server is not registered in DorvexCloud. You can do it by running dorvex -r -k <your_secret_key> -n "
      "<your_computer_name>. ";
  // Runs before register_agent() on purpose: the missing registration is the reported cause,
  // although the login for "x" has no password either.
  EXPECT_EQ(dorvex({"-ac", "-dt", "mysql", "-h", "127.0.0.1", "-P", port, "-u", "x"}).output,
            failed("Failed to add DBMS connection. \"" + not_registered + "\". "));
  register_agent();

  struct Case {
    std::vector<std::string> args;
    std::string cause;  // what the failure message must contain
  };
  // Each case fails for a different reason: an unknown type, a port out of range, a login the
  // server denies, and missing tools. The azure arguments appear twice because each case checks
  // for one cause.
  const Case cases[] = {
      {{"-dt", "oracle", "-h", "127.0.0.1"},
       "oracle is a wrong DBMS type. The possible values are: mysql, postgresql, mssql, mariadb, postgres, mongo, "
       "mongodb, azure. "},
      // Refused before any test: the server on that port would accept the login.
      {{"-dt", "mysql", "-h", "127.0.0.1", "-P", "70000", "-u", testing::MariaDbServer::kUser, "-p",
        testing::MariaDbServer::kPassword},
       "The port number 70000 is out of the allowed port's scope - [1, 65536]"},
      {{"-dt", "mysql", "-h", "127.0.0.1", "-P", port, "-u", testing::MariaDbServer::kUser, "-p", "wrong"},
       "Access denied for user 'dorvex_test'"},
      // Azure needs two tools this machine does not have; both are named.
      {{"-dt", "azure", "-h", "127.0.0.1"}, "\n\"sqlpackage\" utility is not found."},
      {{"-dt", "azure", "-h", "127.0.0.1"}, "\n\"sqlcmd\" utility is not found."},
  };
  for (const Case& c : cases) {
    // Index 1 is the value after "-dt", so each case has to begin with "-dt".
    if (c.args[1] == "azure" && std::filesystem::exists("/opt/mssql-tools")) continue;  // the tools are there
    std::vector<std::string> args{"--add-connection"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandResult result = dorvex(args);
    SCOPED_TRACE(result.output);
    // rfind() from position 0 matches only at the very start, so 0 means that the output begins
    // with this text.
    EXPECT_EQ(result.output.rfind("\x1b[0;31mHandling a console command has failed. Failed to add DBMS connection. \"", 0),
              0u);
    EXPECT_NE(result.output.find(c.cause), std::string::npos);
    // The quote belongs to the search text: "wrong" alone would also match "is a wrong DBMS type"
    // in the first case.
    EXPECT_EQ(result.output.find("wrong'"), std::string::npos);  // the password is never repeated
  }
  // Checked once after all cases, so a row or a request left behind by any of them would show.
  EXPECT_EQ(connection_count(), 0);
  EXPECT_TRUE(emulator_.calls("SaveJobCredentials").empty());
}

TEST_F(ConnectionConsoleTest, TheServiceRefusingTheCredentialLeavesNoConnection) {
  auto skip = testing::skip_reason_without(kMariaDbPrograms);
  if (!skip.empty()) GTEST_SKIP() << skip;
  testing::MariaDbServer server;
  register_agent();
  // Set after the registration and for this one request, so the login to the database succeeds and
  // the refusal can only come from the service.
  emulator_.add_fault("SaveJobCredentials", "failure", json{{"message", "Plan limit reached"}, {"count", 10}});
  CommandResult result = dorvex({"-ac", "-dt", "mysql", "-h", "127.0.0.1", "-P", std::to_string(server.port()), "-u",
                                 testing::MariaDbServer::kUser, "-p", testing::MariaDbServer::kPassword});
  EXPECT_EQ(result.output,
            failed("Failed to add DBMS connection. \"Failed to send connection details to DorvexCloud: Plan limit "
                   "reached. \". "));
  // The working login is not enough: without the service's consent no local row remains.
  EXPECT_EQ(connection_count(), 0);
}

}  // namespace
}  // namespace dorvex
