/*
 * Turns DbRequest values into client command lines for MySQL and PostgreSQL and compares them word
 * for word, so a changed order or an extra word fails. Environments are searched for single
 * entries instead of being compared as a whole. The builder tests start no process; the last test
 * writes a small script, runs it as the client through both runners and looks at what the child
 * process could see.
 */
#include "native/db_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "native/native_command.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

// Names that would change meaning if a shell, an option parser or a connection string parser read
// them. For example, --all-databases reads as an option and dbname=postgres as connection
// settings.
const std::vector<std::string> kHostileNames = {
    "my db", "it's", "say \"hi\"", "back`tick`", "a;b", "$(touch /tmp/pwned)", "back\\slash", "tab\there",
    "Ünïcödé_база", "-leading", "--all-databases", "dbname=postgres", "postgresql://x", "../../x"};

bool has_entry(const Environment& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

// rfind with start position 0 can match only at index 0, so this is a starts-with test. Callers
// include the equals sign, so that a longer variable name does not match.
bool has_prefix(const Environment& env, const std::string& prefix) {
  return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
}

// The port suits MySQL; the PostgreSQL test overwrites it. Arguments and the tunnel flag keep
// their defaults.
DbRequest request(const std::string& tool, const std::string& user, const std::string& password) {
  DbRequest r;
  r.host = "db.example";
  r.user = user;
  r.port = "3306";
  r.password = password;
  r.tool = tool;
  return r;
}

TEST(MysqlCommand, LoginOptionsLiteralAndPasswordInEnvironmentOnly) {
  ::setenv("PGPASSWORD", "inherited", 1);
  ::setenv("MYSQL_PWD", "inherited", 1);
  DbRequest r = request("/usr/bin/mysql", "-u;x", "pa ss$(id)");
  r.args = {"-e", "SELECT 1"};
  Command c = make_tcp_request_to_mysql(r);
  // A user name that starts with a dash stays a separate word after -u, so it is taken as that
  // option's value. The request's own arguments come last.
  EXPECT_EQ(c.argv, (std::vector<std::string>{"/usr/bin/mysql", "-h", "db.example", "-u", "-u;x", "-P", "3306",
                                              "-e", "SELECT 1"}));
  // A fatal check, because the lines below dereference the optional environment.
  ASSERT_TRUE(c.environment);
  EXPECT_TRUE(has_entry(*c.environment, "MYSQL_PWD=pa ss$(id)"));
  EXPECT_FALSE(has_prefix(*c.environment, "PGPASSWORD="));
  for (const auto& a : c.argv) EXPECT_EQ(a.find("pa ss"), std::string::npos);

  // Without a password no inherited one slips through.
  Command bare = make_tcp_request_to_mysql(request("mysql", "root", ""));
  EXPECT_FALSE(has_prefix(*bare.environment, "MYSQL_PWD="));
  ::unsetenv("PGPASSWORD");
  ::unsetenv("MYSQL_PWD");
}

TEST(MysqlCommand, DatabaseNamesFollowEndOfOptions) {
  for (const auto& name : kHostileNames) {
    auto args = mysqldump_database_args(name, "/work/out dir/x.sql", {"--single-transaction"});
    // The space in the path needs no quoting, since each element is already one argument. The name
    // comes after the double dash, so -leading is read as a database, not as an option.
    EXPECT_EQ(args, (std::vector<std::string>{"--single-transaction", "--result-file=/work/out dir/x.sql",
                                              "--databases", "--", name}));
  }
}

// One request is changed step by step, so each expected command depends on the fields set before
// it.
TEST(PostgresCommand, ThreeLoginForms) {
  DbRequest r = request("pg_dump", "postgres", "");
  r.host = "LocalHost";
  r.port = "5432";
  r.args = {"--format=Plain"};
  // The host is compared without regard to case: LocalHost counts as local and yields no -h.
  EXPECT_EQ(make_tcp_request_to_postgresql(r).argv,
            (std::vector<std::string>{"runuser", "-u", "postgres", "--", "pg_dump", "-U", "postgres", "-p", "5432",
                                      "--format=Plain"}));
  r.host = "10.0.0.5";
  EXPECT_EQ(make_tcp_request_to_postgresql(r).argv,
            (std::vector<std::string>{"runuser", "-u", "postgres", "--", "pg_dump", "-U", "postgres", "-p", "5432",
                                      "-h", "10.0.0.5", "--format=Plain"}));
  // Through a tunnel the local end is a TCP port on 127.0.0.1, never the local server's socket.
  r.host = "127.0.0.1";
  r.use_ssh = true;
  EXPECT_EQ(make_tcp_request_to_postgresql(r).argv,
            (std::vector<std::string>{"runuser", "-u", "postgres", "--", "pg_dump", "-U", "postgres", "-p", "5432",
                                      "-h", "127.0.0.1", "--format=Plain"}));
  // Back to a direct connection, so that the password alone decides the next form.
  r.use_ssh = false;
  r.host = "10.0.0.5";
  r.password = "pg'pw";
  Command with_password = make_tcp_request_to_postgresql(r);
  // With a password the postgres user no longer goes through runuser, and -h now comes before -U.
  EXPECT_EQ(with_password.argv, (std::vector<std::string>{"pg_dump", "-h", "10.0.0.5", "-U", "postgres", "-p",
                                                          "5432", "--format=Plain"}));
  EXPECT_TRUE(has_entry(*with_password.environment, "PGPASSWORD=pg'pw"));
  r.user = "backup";
  r.password = "";
  Command other = make_tcp_request_to_postgresql(r);
  // runuser is tied to the postgres user: backup without a password starts the tool directly.
  EXPECT_EQ(other.argv.front(), "pg_dump");
  EXPECT_FALSE(has_prefix(*other.environment, "PGPASSWORD="));
}

TEST(PostgresCommand, DatabaseNameIsAQuotedConninfo) {
  EXPECT_EQ(postgres_conninfo_for_database("dbname=postgres"), "dbname='dbname=postgres'");
  // Backslashes and single quotes each get a backslash in front: it's a\b becomes it\'s a\\b
  // between the outer quotes.
  EXPECT_EQ(postgres_conninfo_for_database("it's a\\b"), "dbname='it\\'s a\\\\b'");
  // The first dbname is the tool's option, the second the key inside the connection string. Joined
  // in one word, the name's leading dash cannot start an option.
  EXPECT_EQ(postgres_database_args("-leading"), std::vector<std::string>{"--dbname=dbname='-leading'"});
}

// A fake client that shows what any local user would see of it: its command line as another
// process reads it from /proc, and the password variable from its environment.
TEST(DbCommands, PasswordNeverInTheChildsCommandLine) {
  testing::TempAppDir app;
  const std::string tool = app.file("fake_mysql");
  {
    // The inner scope closes the stream before the script is run, so its text is flushed and the
    // file is no longer open for writing.
    std::ofstream out(tool);
    // Arguments in /proc are separated by NUL bytes; tr puts each on its own line. The exit status
    // 1 makes the run a failure with error text.
    out << "#!/bin/sh\ntr '\\000' '\\n' < /proc/$$/cmdline\necho \"ENV=$MYSQL_PWD\"\n"
           "echo \"Access denied for user (using password: $MYSQL_PWD)\" >&2\nexit 1\n";
  }
  ::chmod(tool.c_str(), 0700);
  // If a shell expanded this password, $ecret would vanish, so the exact match below also shows
  // that it arrived unchanged.
  DbRequest r = request(tool, "root", "Top$ecret'1");
  r.port = "13306";
  r.args = {"--databases", "--", "a;b"};
  // The unchecked runner hands back the result despite exit status 1, so both streams can be
  // examined.
  CommandResult result = run_db_request_unchecked(r, make_tcp_request_to_mysql(r));
  const std::size_t env_line = result.output.find("ENV=Top$ecret'1\n");
  ASSERT_NE(env_line, std::string::npos) << result.output;
  // Everything before the ENV line is the command line, so the password must not occur there.
  EXPECT_EQ(result.output.substr(0, env_line).find("Top$ecret"), std::string::npos) << result.output;
  // The surrounding newlines demand whole arguments: a;b arrives as one word.
  EXPECT_NE(result.output.find("\n13306\n--databases\n--\na;b\n"), std::string::npos) << result.output;
  EXPECT_EQ(result.error, "Access denied for user (using password: xz_rwvj)\n");

  try {
    // The same command through the checking runner throws, and the exception carries the masked
    // text as well.
    run_db_request(r, make_tcp_request_to_mysql(r));
    FAIL() << "no error";
  } catch (const CommandFailed& e) {
    EXPECT_EQ(std::string(e.what()), "Access denied for user (using password: xz_rwvj)\n");
  }
}

}  // namespace
}  // namespace dorvex
