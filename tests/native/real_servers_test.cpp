// The runner and the builders against real servers: dumps of databases with hostile names, a wrong
// password, and a tunnel through a private sshd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "native/db_commands.h"
#include "native/native_command.h"
#include "native/server_script_params.h"
#include "native/ssh_tunnel.h"
#include "support/real_servers.h"
#include "support/temp_app_dir.h"
#include "util/cipher.h"

namespace dorvex {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Quotes an identifier for MariaDB. An inner backtick is doubled so that it can't end the quoting
// early: back`tick` becomes `back``tick```.
std::string backticked(const std::string& name) {
  std::string out = "`";
  for (char c : name) out += c == '`' ? std::string("``") : std::string(1, c);
  return out + "`";
}

// Quotes an identifier for PostgreSQL by doubling inner double quotes. Single quotes and
// backslashes have no special meaning inside a quoted identifier, so they pass unchanged.
std::string double_quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Fills in the connection and the tool but leaves args empty, so the caller sets them before
// running the request. The password here is plain text, unlike the encrypted one that
// ServerScriptParams takes.
DbRequest mariadb_request(const testing::MariaDbServer& server, const std::string& tool) {
  DbRequest r;
  r.host = server.host();
  r.port = std::to_string(server.port());
  r.user = testing::MariaDbServer::kUser;
  r.password = testing::MariaDbServer::kPassword;
  r.tool = tool;
  return r;
}

// Each database holds one row with its own marker. A name that was taken for an option, or split
// on the way to the tool, then shows up as a missing or a foreign marker in the dump.
TEST(RealMariaDb, DumpsHostileNamesThroughTheRunnerIntoAFile) {
  auto skip = testing::skip_reason_without({"mariadbd", "mariadb-install-db", "mysqldump", "mysql"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  testing::TempAppDir app;
  testing::MariaDbServer server;
  // The two names with leading dashes would be read as options if passed bare, and --all-databases
  // would then put every marker into one dump. The fourth name runs touch if a shell ever expands
  // it.
  const std::vector<std::string> names = {"my db", "it's", "back`tick`", "a;b $(touch /tmp/pwned_dvx)",
                                          "-leading", "Ünïcödé", "--all-databases"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    server.sql("CREATE DATABASE " + backticked(names[i]) + "; CREATE TABLE " + backticked(names[i]) +
               ".t (v VARCHAR(40)); INSERT INTO " + backticked(names[i]) + ".t VALUES ('marker_" +
               std::to_string(i) + "');");
  }
  // Dumping starts only after all the databases exist, so that even the first dump has foreign
  // markers it could wrongly contain.
  for (std::size_t i = 0; i < names.size(); ++i) {
    DbRequest r = mariadb_request(server, "mysqldump");
    const std::string file = app.file("dump " + std::to_string(i) + ".sql");
    r.args = mysqldump_database_args(names[i], file, {"--single-transaction", "--no-create-db"});
    // The dump goes to the file given in the arguments, so the captured output has to be empty.
    EXPECT_EQ(run_db_request(r, make_tcp_request_to_mysql(r)), "") << names[i];
    std::string dump = read_all(file);
    for (std::size_t j = 0; j < names.size(); ++j) {
      // Comparing two truth values checks both directions at once: for i = 2, marker_2 must be
      // found and the other six must not.
      EXPECT_EQ(dump.find("'marker_" + std::to_string(j) + "'") != std::string::npos, i == j)
          << "dump of " << names[i] << " and marker " << j;
    }
  }
  // Had a shell expanded the fourth name, the touch in it would have created this file.
  EXPECT_FALSE(std::filesystem::exists("/tmp/pwned_dvx"));
}

TEST(RealMariaDb, WrongPasswordRaisesTheToolsTextMasked) {
  auto skip = testing::skip_reason_without({"mariadbd", "mariadb-install-db", "mysql"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  testing::TempAppDir app;
  testing::MariaDbServer server;
  DbRequest r = mariadb_request(server, "mysql");
  r.password = "wrong pw";
  r.user = "wrong pw";  // the tool echoes the user name: it must come out masked
  r.args = {"-e", "SELECT 1"};
  try {
    run_db_request(r, make_tcp_request_to_mysql(r));
    FAIL() << "no error";
  } catch (const CommandFailed& e) {
    std::string text = e.what();
    // These three checks belong together: the tool's own message survives, the mask is in it, and
    // the password is nowhere in the text even though the user name is the same string.
    EXPECT_NE(text.find("Access denied"), std::string::npos) << text;
    EXPECT_NE(text.find("xz_rwvj"), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong pw"), std::string::npos) << text;
  }
}

TEST(RealPostgres, NamesThatLookLikeConnectionStringsStayNames) {
  auto skip = testing::skip_reason_without({"/usr/lib/postgresql/15/bin/initdb", "pg_dump", "runuser"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  testing::TempAppDir app;
  testing::PostgresServer server;
  server.sql("CREATE TABLE in_postgres_db (v int);");
  const std::vector<std::string> names = {"dbname=postgres", "postgresql://x", "-leading", "it's \"q\" \\ ü"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    server.sql("CREATE DATABASE " + double_quoted(names[i]) + ";");
    // The second argument is the database to connect to, so the marker table lands inside the
    // database created just before.
    server.sql("CREATE TABLE marker_" + std::to_string(i) + " (v int);", names[i]);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::string format : {"Plain", "Custom"}) {
      DbRequest r;
      r.host = server.host();
      r.port = std::to_string(server.port());
      r.user = testing::PostgresServer::kUser;
      r.password = testing::PostgresServer::kPassword;
      r.tool = "pg_dump";
      r.args = {"--format=" + format};
      for (auto& a : postgres_database_args(names[i])) r.args.push_back(a);
      Command c = make_tcp_request_to_postgresql(r);
      const std::string file = app.file("pg_" + std::to_string(i) + "." + format);
      // The arguments name no output file, so pg_dump writes to standard output and the runner has
      // to send that to the file. The setting must be made before the command runs.
      c.output = CommandOutput::file(file);
      run_db_request(r, c);
      std::string dump = read_all(file);
      // PGDMP is the signature at the start of pg_dump's custom format. Its table of contents is
      // not compressed, so the table names can be searched as plain text in both formats.
      if (format == "Custom") EXPECT_EQ(dump.substr(0, 5), "PGDMP");
      EXPECT_NE(dump.find("marker_" + std::to_string(i)), std::string::npos) << names[i] << " " << format;
      EXPECT_EQ(dump.find("in_postgres_db"), std::string::npos) << names[i] << " " << format;
    }
  }
}

// The "postgres without a password" form runs the client as the system user postgres, whose local
// login the server trusts (PGHOST points the client at the private server's socket folder).
TEST(RealPostgres, PostgresWithoutPasswordRunsAsTheSystemUser) {
  auto skip = testing::skip_reason_without({"/usr/lib/postgresql/15/bin/initdb", "psql", "runuser"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  testing::TempAppDir app;
  testing::PostgresServer server;
  ::setenv("PGHOST", server.socket_dir().c_str(), 1);
  DbRequest r;
  r.host = "localhost";
  r.port = std::to_string(server.port());
  r.user = "postgres";
  r.tool = "psql";
  // psql's "\\!" runs a command as psql's own system user.
  r.args = {"-X", "-tA", "-c", "\\! id -un", "-c", "SELECT current_user"};
  std::string out = run_db_request(r, make_tcp_request_to_postgresql(r));
  ::unsetenv("PGHOST");
  // The first line is the system user printed by id, the second the database role. -X skips the
  // startup file, and -t and -A remove headers and padding that would break the exact comparison.
  EXPECT_EQ(out, "postgres\npostgres\n");
}

TEST(RealSshTunnel, TestAccountExistsOnlyInsideTheSshdNamespace) {
  auto skip = testing::skip_reason_without({"/usr/sbin/sshd", "ssh-keygen", "openssl"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  // Whole copies are kept, not just a search for the account, so that any change left behind after
  // the server is gone shows up in the final comparison.
  const std::string passwd_before = read_all("/etc/passwd");
  const std::string shadow_before = read_all("/etc/shadow");
  {
    // The inner block ends the server's lifetime before the files are compared again; inside it
    // the account must be unknown to this process although sshd is already using it.
    testing::SshServer ssh;
    std::string out;
    EXPECT_NE(testing::run_program({"getent", "passwd", ssh.user()}, &out), 0) << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(read_all("/etc/passwd").find(ssh.user()), std::string::npos);
    EXPECT_EQ(read_all("/etc/shadow").find(ssh.user()), std::string::npos);
  }
  EXPECT_EQ(read_all("/etc/passwd"), passwd_before);
  EXPECT_EQ(read_all("/etc/shadow"), shadow_before);
}

// Follows one request through its whole life: settings become a request with an open tunnel, the
// command runs over it, and the tunnel closes when the command ends. The second half reuses the
// same sshd to check how host keys are remembered and refused.
TEST(RealSshTunnel, ForwardsToMariaDbAndClosesWithTheCommand) {
  auto skip = testing::skip_reason_without({"/usr/sbin/sshd", "ssh-keygen", "mariadbd", "mysql"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  testing::TempAppDir app;
  testing::MariaDbServer db;
  testing::SshServer ssh;

  ServerScriptParams params;
  params.command = "mysql";
  // The second statement returns 200000 characters, far more than one network packet holds, so the
  // tunnel has to forward a reply that arrives in many pieces.
  params.request = {"--batch", "--skip-column-names", "-e",
                    "SELECT CONCAT('through ', 'tunnel'); SELECT REPEAT('x', 200000)"};
  // Both passwords go in encrypted and are decrypted while the request is built, which is why
  // r.password is compared with the plain text below.
  params.stored_password = *encrypt_string(testing::MariaDbServer::kPassword);
  params.port = std::to_string(db.port());
  params.use_ssh = true;
  params.ssh_host = "127.0.0.1";
  params.ssh_user = ssh.user();
  params.ssh_stored_password = *encrypt_string(ssh.password());
  params.db_host = "127.0.0.1";
  params.db_user = testing::MariaDbServer::kUser;
  params.ssh_port = ssh.port();
  DbRequest r = get_params_to_run_server_script(params);
  ASSERT_TRUE(r.tunnel);
  const int local_port = r.tunnel->local_port();
  // The database listens on this same machine, so only a different port shows that the request
  // goes through the tunnel and not straight to the server.
  EXPECT_NE(local_port, db.port());
  EXPECT_EQ(r.host, "127.0.0.1");
  EXPECT_EQ(r.port, std::to_string(local_port));
  EXPECT_EQ(r.password, testing::MariaDbServer::kPassword);
  std::string out = run_db_request(r, make_tcp_request_to_mysql(r));
  EXPECT_EQ(out.substr(0, 16), "through tunnel\nx");
  // "through tunnel" and its newline are 15 bytes; the 200000 x characters and their newline make
  // the other 200001. The 16 bytes compared above therefore end with the first x.
  EXPECT_EQ(out.size(), 15u + 200001u);
  EXPECT_FALSE(r.tunnel);  // closed once the command ended
  // An empty handle alone would not prove that the listener is gone, so a direct request to the
  // old local port must fail as well.
  DbRequest again = mariadb_request(db, "mysql");
  again.port = std::to_string(local_port);
  again.args = {"-e", "SELECT 1"};
  EXPECT_THROW(run_db_request(again, make_tcp_request_to_mysql(again)), CommandFailed);

  // The first host key was remembered in a private file; a different key later is refused.
  const std::string known = app.file("ssh_known_hosts");
  struct stat st {};
  ASSERT_EQ(::stat(known.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string keygen_out;
  ASSERT_EQ(testing::run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", app.file("other")},
                                 &keygen_out), 0) << keygen_out;
  std::string other = read_all(app.file("other.pub"));
  {
    std::ofstream out_file(known, std::ios::trunc);
    // Replaces the remembered entry for this host and port with an unrelated key. Cutting at the
    // last space drops the comment that ends a .pub file, leaving the key type and the key itself.
    out_file << "[127.0.0.1]:" << ssh.port() << " " << other.substr(0, other.rfind(' ')) << "\n";
  }
  try {
    // The password is correct here, so the changed host key is the only thing that can cause the
    // refusal.
    set_ssh_tunnel_connection("127.0.0.1", ssh.user(), ssh.password(), "127.0.0.1", db.port(), ssh.port(), 0);
    FAIL() << "a changed host key was accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("is not the one seen the first time"), std::string::npos) << e.what();
  }
  // Without this the mismatched key would stop the connection before the password was tried, and
  // the next check would see the wrong error.
  std::filesystem::remove(known);
  try {
    set_ssh_tunnel_connection("127.0.0.1", ssh.user(), "not the password", "127.0.0.1", db.port(), ssh.port(), 0);
    FAIL() << "a wrong password was accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to open an SSH tunnel through 127.0.0.1:"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace dorvex
