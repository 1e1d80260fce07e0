// Restores of real PostgreSQL backups in the plain and the custom format: the backed-up rows come
// back in a new database and the original keeps its current rows.
#include <gtest/gtest.h>

#include "restore/restore_fixture.h"

namespace dorvex {
namespace {

using testing::files_below;
using testing::json;
using testing::PostgresServer;
namespace fs = std::filesystem;

constexpr std::int64_t kCredential = 56;

// Starts a fresh PostgreSQL server holding one database, ledger, with two rows, and registers it
// as a connection. A skip returns from SetUp before the server is created, and the test bodies
// then don't run.
class PostgresRestore : public testing::RestoreFixture {
 protected:
  void SetUp() override {
    if (auto reason = testing::skip_reason_without({"/usr/lib/postgresql/15/bin/initdb", "psql", "pg_dump", "pg_restore",
                                                    "zip", "7z"});
        !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    RestoreFixture::SetUp();
    server = std::make_unique<PostgresServer>();
    server->sql("CREATE DATABASE ledger");
    server->sql("CREATE TABLE entries (id int PRIMARY KEY, memo text); INSERT INTO entries VALUES (1, 'rent'), (2, 'food');",
                "ledger");
    add_connection(kCredential, "postgresql", server->port(), PostgresServer::kUser, PostgresServer::kPassword);
  }

  // The ORDER BY fixes the row order, so two results can be compared as plain text; the starting
  // rows read "1|rent\n2|food\n".
  std::string entries(const std::string& database) {
    return server->sql("SELECT id, memo FROM entries ORDER BY id", database);
  }

  std::unique_ptr<PostgresServer> server;
};

TEST_F(PostgresRestore, PlainAndCustomDumpsComeBackUnderTheNewName) {
  struct Case {
    const char* format;
    std::int64_t job;
    const char* new_name;
  };
  // Both rounds share one server, so each format gets its own job and its own target database.
  const Case cases[] = {{"Plain", 9, "ledger_plain"}, {"Custom", 10, "ledger_custom"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // The round before left row 1 as 'changed'. Without this reset the second backup would already
    // hold 'changed', and the restored rows could not be told from the current ones.
    server->sql("UPDATE entries SET memo = 'rent' WHERE id = 1", "ledger");
    add_job(c.job, kCredential, {"ledger"}, "IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\"",
            std::string("PgDumpFileFormat=\"") + c.format + "\"");
    const std::int64_t object = object_of_run(run_job(c.job), "ledger");
    // Read after the backup and before the next update, so it holds the rows the dump contains.
    const std::string backed_up = entries("ledger");
    server->sql("UPDATE entries SET memo = 'changed' WHERE id = 1", "ledger");

    // Statuses pile up over the rounds; the count taken here limits the later check to this
    // restore, which must report 0 to 6 once each, in order.
    const std::size_t before = traced_statuses().size();
    ASSERT_EQ("", restore(restore_message(object, c.new_name, kCredential)));
    EXPECT_EQ(backed_up, entries(c.new_name));
    EXPECT_EQ("1|changed\n2|food\n", entries("ledger"));
    EXPECT_EQ((std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6}), traced_statuses(before));
  }
  expect_clean_working_folder();
}

// A plain dump made with --create creates and reconnects to its old database; restored under a new
// name, neither may reach the old one.
TEST_F(PostgresRestore, ADumpThatReconnectsToItsOldDatabaseStillLandsInTheNewOne) {
  add_job(9, kCredential, {"ledger"}, "IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\"");
  const std::int64_t object = object_of_run(run_job(9), "ledger");
  const std::vector<std::string> stored = files_below(destination_folder);
  // With exactly one stored file, stored[0] must be the archive of the job's run.
  ASSERT_EQ(1u, stored.size());
  std::string output;
  ASSERT_EQ(0, testing::run_program({"unzip", "-Z1", stored[0]}, &output)) << output;
  const std::string member = output.substr(0, output.find('\n'));
  // Row 2 takes three values: 'food' in the job's own backup, 'from-the-dump' in the dump made
  // below and 'current' in the live database. Whichever value turns up later shows where the row
  // came from.
  server->sql("UPDATE entries SET memo = 'from-the-dump' WHERE id = 2", "ledger");
  const std::string dump = target.path() + member;
  ASSERT_EQ(0, testing::run_program({"pg_dump", "-h", server->socket_dir(), "-p", std::to_string(server->port()), "-U",
                                     "postgres", "--create", "-f", dump, "ledger"},
                                    &output, {std::string("PGPASSWORD=") + PostgresServer::kPassword}))
      << output;
  std::ifstream in(dump);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Without a reconnect line in the dump the test would pass without exercising anything, so it
  // stops here.
  ASSERT_NE(std::string::npos, text.find("\\connect ledger"));
  server->sql("UPDATE entries SET memo = 'current' WHERE id = 2", "ledger");
  // The stored archive now holds that dump under the name of the job's dump.
  fs::remove(stored[0]);
  ASSERT_EQ(0, testing::run_program({"zip", "-j", stored[0], dump}, &output)) << output;
  forget_upload_digests();

  ASSERT_EQ("", restore(restore_message(object, "ledger_restored", kCredential)));
  // 'from-the-dump' shows that the replaced archive was restored, and 'current' that the old
  // database was not written to.
  EXPECT_EQ("1|rent\n2|from-the-dump\n", entries("ledger_restored"));
  EXPECT_EQ("1|rent\n2|current\n", entries("ledger"));
}

}  // namespace
}  // namespace dorvex
