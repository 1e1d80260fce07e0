// Restores of real MariaDB backups: a job backs a database up into a folder destination (the
// service emulator then holds its objects), the database changes, and the restore brings the
// backed-up data into a new database while the original stays as it is now; a backup altered at
// the destination is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>

#include "dbms/dbms.h"
#include "dbms/dbms_settings.h"
#include "restore/download.h"
#include "restore/restore_fixture.h"
#include "support/debug_log.h"
#include "support/fake_clock.h"

namespace dorvex {
namespace {

using testing::files_below;
using testing::json;
using testing::MariaDbServer;
namespace fs = std::filesystem;

constexpr std::int64_t kCredential = 3;
const std::string kZip = "IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\"";
const std::string kPlain = "IsCompressionEnabled=\"false\" Password=\"\" EncryptionMethod=\"\"";

class MariaDbRestore : public testing::RestoreFixture {
 protected:
  void SetUp() override {
    if (auto reason = testing::skip_reason_without({"mariadbd", "mysqldump", "mysql", "zip", "7z"}); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    RestoreFixture::SetUp();
    server = std::make_unique<MariaDbServer>();
    server->sql("CREATE DATABASE shop; CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(40));"
                "INSERT INTO shop.items VALUES (1, 'marker-apple'), (2, 'marker-pear');");
    add_connection(kCredential, "mysql", server->port(), MariaDbServer::kUser, MariaDbServer::kPassword);
  }

  std::string items(const std::string& database) {
    return server->sql("SELECT id, name FROM items ORDER BY id", database);
  }

  std::unique_ptr<MariaDbServer> server;
};

TEST_F(MariaDbRestore, ABackupComesBackUnderTheNewNameWithItsScriptsAndEveryStageReported) {
  add_job(7, kCredential, {"shop"}, kZip);
  const std::int64_t object = object_of_run(run_job(7), "shop");
  const std::string backed_up = items("shop");
  server->sql("UPDATE shop.items SET name = 'changed' WHERE id = 1; INSERT INTO shop.items VALUES (3, 'later');");
  const std::string changed = items("shop");
  server->sql("CREATE DATABASE audit; CREATE TABLE audit.log (n INT AUTO_INCREMENT PRIMARY KEY, what VARCHAR(80));");

  json message = restore_message(object, "shop_restored", kCredential);
  // Before: the new database does not exist yet; after: it holds the restored rows. Type 0 (a
  // shell script in the dashboard) is never run by a restore.
  message["Scripts"] = {
      {"ScriptsBefore",
       json::array({{{"ScriptType", 1}, {"Timeout", 60},
                     {"Text", "INSERT INTO audit.log (what) SELECT CONCAT('before-', COUNT(*)) FROM "
                              "information_schema.schemata WHERE schema_name = 'shop_restored'"}},
                    {{"ScriptType", 0}, {"Timeout", 60}, {"Text", "INSERT INTO audit.log (what) VALUES ('type0')"}}})},
      {"ScriptsAfter",
       json::array({{{"ScriptType", 1}, {"Timeout", 60},
                     {"Text", "INSERT INTO audit.log (what) SELECT CONCAT('after-', COUNT(*)) FROM shop_restored.items"}}})}};

  // While the restore runs, its process record and folders exist.
  std::vector<std::string> seen_folders;
  std::vector<Row> seen_processes;
  int script_runs = 0;
  BackupRestoreSeams seams;
  // The restore's folder is stamped with the time of the clock it is given.
  testing::RecordingClock clock(testing::wall_at(1'700'000'000'000));
  seams.clock = &clock;
  const std::time_t at = 1'700'000'000;
  std::tm local{};
  ::localtime_r(&at, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%m%d%H%M%S", &local);
  seams.run_sql_script = [&](const DbmsSettings& settings, const std::vector<std::string>& lines, int timeout) {
    ++script_runs;
    EXPECT_EQ("shop_restored", settings.run.object_name.value_or(""));
    seen_processes = db.get_processes_by_type(1);
    for (const auto& entry : fs::recursive_directory_iterator(work.path() + "dorvex_t")) {
      if (entry.is_directory()) seen_folders.push_back(fs::relative(entry.path(), work.path() + "dorvex_t").string());
    }
    return DBMS(settings).handle_scripts(lines, timeout, true);
  };
  ASSERT_EQ("", restore(message, seams));

  EXPECT_EQ(backed_up, items("shop_restored"));
  EXPECT_EQ(changed, items("shop")) << "the restore reached the database it was backed up from";
  EXPECT_EQ("before-0\nafter-2\n", server->sql("SELECT what FROM log ORDER BY n", "audit"));

  EXPECT_EQ((std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6}), traced_statuses());
  const json end = end_restore_body();
  EXPECT_EQ(object, end.value("BackupObjectId", 0));
  EXPECT_EQ(6, end.at("Status"));
  EXPECT_EQ(2, end.at("Backups").at(0).at("Status")) << end.dump();

  EXPECT_EQ(2, script_runs);  // the type 0 script is not one of them
  ASSERT_EQ(1u, seen_processes.size());
  EXPECT_EQ(emulator->calls("BeginRestore").at(0).at("reply").at("Data").at("RestoreId"),
            seen_processes[0].integer("RunnerId").value_or(0));
  EXPECT_EQ(object, seen_processes[0].integer("MainRunnerId").value_or(0));
  EXPECT_EQ(::getpid(), seen_processes[0].integer("Pid").value_or(0));
  ASSERT_FALSE(seen_folders.empty());
  std::sort(seen_folders.begin(), seen_folders.end());
  EXPECT_TRUE(std::regex_match(seen_folders[0], std::regex("r_1001_[0-9]{10}"))) << seen_folders[0];
  EXPECT_EQ("r_1001_" + std::string(stamp), seen_folders[0]);
  EXPECT_NE(seen_folders.end(), std::find(seen_folders.begin(), seen_folders.end(), seen_folders[0] + "/shop_restored_u"));
  expect_clean_working_folder();
}

TEST_F(MariaDbRestore, ADumpThatNamesItsOldDatabaseStillLandsInTheNewOne) {
  add_job(7, kCredential, {"shop"}, kZip);
  const std::int64_t object = object_of_run(run_job(7), "shop");
  // The stored archive now holds a dump that creates and selects "shop" itself, as
  // mysqldump --databases writes it, with rows of its own.
  const std::vector<std::string> stored = files_below(destination_folder);
  ASSERT_EQ(1u, stored.size());
  server->sql("UPDATE shop.items SET name = 'from-the-dump' WHERE id = 2;");
  std::string dump;
  ASSERT_EQ(0, testing::run_program({"mysqldump", "-h127.0.0.1", "-P" + std::to_string(server->port()),
                                     std::string("-u") + MariaDbServer::kUser, "--databases", "shop",
                                     "--result-file=" + target.path() + "shop.sql"},
                                    &dump, {std::string("MYSQL_PWD=") + MariaDbServer::kPassword}))
      << dump;
  server->sql("UPDATE shop.items SET name = 'current' WHERE id = 2;");
  std::ifstream in(target.path() + "shop.sql");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(std::string::npos, text.find("USE `shop`;"));
  ASSERT_NE(std::string::npos, text.find("CREATE DATABASE"));
  fs::remove(stored[0]);
  ASSERT_EQ(0, testing::run_program({"zip", "-j", stored[0], target.path() + "shop.sql"}, &dump)) << dump;
  forget_upload_digests();

  ASSERT_EQ("", restore(restore_message(object, "shop_restored", kCredential)));
  EXPECT_EQ("1\tmarker-apple\n2\tfrom-the-dump\n", items("shop_restored"));
  EXPECT_EQ("1\tmarker-apple\n2\tcurrent\n", items("shop"));
}

TEST_F(MariaDbRestore, SplitPasswordProtectedArchivesAreJoinedAndOpenedWithTheRightPassword) {
  // About 3 MiB of incompressible text: split into 1 MiB parts.
  server->sql("CREATE TABLE shop.blobs (id INT PRIMARY KEY, payload TEXT);"
              "INSERT INTO shop.blobs SELECT seq, CONCAT(SHA2(RAND(), 512), SHA2(RAND(), 512), SHA2(RAND(), 512),"
              " SHA2(RAND(), 512), SHA2(RAND(), 512), SHA2(RAND(), 512), SHA2(RAND(), 512), SHA2(RAND(), 512))"
              " FROM seq_1_to_3000;",
              "shop");
  add_job(7, kCredential, {"shop"},
          "IsCompressionEnabled=\"true\" IsEncryptionEnabled=\"true\" Password=\"s3cret pass\" EncryptionMethod=\"\" "
          "MaxFileSize=\"1\"");
  const std::int64_t object = object_of_run(run_job(7), "shop");
  std::vector<std::string> parts;
  for (const std::string& file : files_below(destination_folder)) parts.push_back(fs::path(file).filename().string());
  ASSERT_GE(parts.size(), 2u);
  EXPECT_TRUE(parts[0].ends_with("zip00")) << parts[0];
  EXPECT_TRUE(parts[1].ends_with("zip01")) << parts[1];
  const std::string fingerprint = "SELECT COUNT(*), SUM(CRC32(payload)) FROM blobs";
  const std::string expected = server->sql(fingerprint, "shop");

  // The message's password, blanks trimmed.
  ASSERT_EQ("", restore(restore_message(object, "restored_a", kCredential, "  s3cret pass\t")));
  EXPECT_EQ(expected, server->sql(fingerprint, "restored_a"));

  // A wrong one fails the restore before any database is touched.
  const std::string error = restore(restore_message(object, "restored_b", kCredential, "wrong"));
  EXPECT_NE("", error);
  EXPECT_EQ(7, emulator->calls("EndRestore").back().at("body").at("Status")) << error;
  EXPECT_EQ(error, emulator->calls("EndRestore").back().at("body").at("Message"));
  EXPECT_EQ("", server->sql("SHOW DATABASES LIKE 'restored_b'"));

  // A backup object with a password of its own is opened with that one, whatever the message says.
  emulator->control("POST", "objects/" + std::to_string(object), json{{"Password", "s3cret pass"}});
  ASSERT_EQ("", restore(restore_message(object, "restored_c", kCredential, "wrong")));
  EXPECT_EQ(expected, server->sql(fingerprint, "restored_c"));
  expect_clean_working_folder();
}

// The service may send a script's Text as a list of lines; a Timeout of 0 or none is no limit.
// A script that fails, or whose Text is neither form, fails the restore instead of passing for run.
TEST_F(MariaDbRestore, ScriptsGivenAsListsRunAndAFailingOneFailsTheRestore) {
  add_job(7, kCredential, {"shop"}, kZip);
  const std::int64_t object = object_of_run(run_job(7), "shop");
  server->sql("CREATE DATABASE audit; CREATE TABLE audit.log (n INT AUTO_INCREMENT PRIMARY KEY, what VARCHAR(80));");
  auto with_scripts = [&](const std::string& database, json after) {
    json message = restore_message(object, database, kCredential);
    message["Scripts"] = {
        {"ScriptsBefore", json::array({{{"ScriptType", 1}, {"Timeout", 0},
                                        {"Text", {"INSERT INTO audit.log (what) ", "VALUES ('before');"}}}})},
        {"ScriptsAfter", json::array({{{"ScriptType", 1}, {"Text", after}}})}};
    return message;
  };
  ASSERT_EQ("", restore(with_scripts("restored_a", json::array({"INSERT INTO audit.log (what) SELECT CONCAT('after-',",
                                                                "COUNT(*)) FROM restored_a.items;"}))));
  EXPECT_EQ("before\nafter-2\n", server->sql("SELECT what FROM log ORDER BY n", "audit"));

  for (const json& after : {json::array({"SELECT no_such_column FROM restored_b.items;"}), json(42)}) {
    const std::string error = restore(with_scripts("restored_b", after));
    EXPECT_NE(std::string::npos, error.find(after.is_number() ? "must be a text or a list" : "no_such_column")) << error;
    EXPECT_EQ(7, emulator->calls("EndRestore").back().at("body").at("Status")) << after;
  }
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Backups altered at their destination: the run records what it sent; one changed byte in the
// stored file then makes a restore and a download refuse it (removed, nothing restored from it),
// while the untouched file still restores. A backup the agent holds no digest for goes on as
// before, with a line in the diagnostic log.
class AlteredBackup : public MariaDbRestore {
 protected:
  // Backs "shop" up with the compression given; the object's id and its one stored file.
  std::pair<std::int64_t, std::string> back_up(std::int64_t job, const std::string& compression) {
    const std::vector<std::string> before = files_below(destination_folder);
    add_job(job, kCredential, {"shop"}, compression);
    const std::int64_t object = object_of_run(run_job(job), "shop");
    std::vector<std::string> stored;
    for (const std::string& file : files_below(destination_folder)) {
      if (std::find(before.begin(), before.end(), file) == before.end()) stored.push_back(file);
    }
    EXPECT_EQ(1u, stored.size());
    return {object, stored.empty() ? "" : stored.front()};
  }

  std::string restored_items() {
    if (server->sql("SHOW DATABASES LIKE 'shop_restored'").empty()) return "(no database)";
    return items("shop_restored");
  }

  // Runs a download of the object into the working folder; its status at the service.
  std::int64_t download(std::int64_t object) {
    RemoteServerRequest service;
    Download(db, service).download_resource(json{{"MessageId", 2002}, {"BackupObjectId", object}}, false);
    std::int64_t status = -1;
    for (const json& entry : emulator->downloads()) {
      if (entry.at("BackupObjectId") == object) status = entry.at("Status").get<std::int64_t>();
    }
    return status;
  }
};

TEST_F(AlteredBackup, AnAlteredBackupIsRefusedAndTheUntouchedOneRestores) {
  struct Case {
    const char* what;
    std::int64_t job;
    std::string compression;
    // Changes one byte of the stored file's content.
    std::function<void(std::string&)> alter;
  };
  const Case cases[] = {
      // A dump that still reads as SQL: without the check its altered row would be restored.
      {"a plain dump", 7, kPlain,
       [](std::string& bytes) {
         const std::size_t at = bytes.find("marker-apple");
         ASSERT_NE(std::string::npos, at);
         bytes[at + 7] = 'A';
       }},
      {"an archive", 8, kZip, [](std::string& bytes) { bytes[bytes.size() / 2] ^= 0x01; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->sql("DROP DATABASE IF EXISTS shop_restored");
    const auto [object, stored] = back_up(c.job, c.compression);
    ASSERT_FALSE(stored.empty());
    const std::string original = bytes_of(stored);
    std::string altered = original;
    c.alter(altered);
    ASSERT_NE(original, altered);
    ASSERT_EQ(original.size(), altered.size());
    write_bytes(stored, altered);

    const std::string error = restore(restore_message(object, "shop_restored", kCredential));
    const std::string name = fs::path(stored).filename().string();
    EXPECT_EQ("The downloaded file \"" + name + "\" does not match the digest recorded when it was uploaded. ", error);
    const json ends = emulator->calls("EndRestore");
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(7, ends.back().at("body").at("Status"));
    EXPECT_EQ(error, ends.back().at("body").at("Message"));
    EXPECT_EQ("(no database)", restored_items());
    expect_clean_working_folder();

    EXPECT_EQ(3, download(object));
    EXPECT_FALSE(fs::exists(work.path() + name)) << "the altered download was left in the working folder";

    write_bytes(stored, original);
    EXPECT_EQ("", restore(restore_message(object, "shop_restored", kCredential)));
    EXPECT_EQ(items("shop"), restored_items());
    EXPECT_EQ(2, download(object));
    EXPECT_EQ(original, bytes_of(work.path() + name));
    fs::remove(work.path() + name);
  }
}

TEST_F(AlteredBackup, ABackupWithoutARecordedDigestRestoresAndTheLogSaysItWasNotChecked) {
  const auto [object, stored] = back_up(7, kPlain);
  db.execute("DELETE FROM BackupFileDigest");
  testing::DebugLog log(app);

  EXPECT_EQ("", restore(restore_message(object, "shop_restored", kCredential)));
  EXPECT_EQ(items("shop"), restored_items());
  EXPECT_EQ(2, download(object));
  const std::string name = fs::path(stored).filename().string();
  const std::string text = log.text();
  std::size_t lines = 0;
  for (std::size_t at = text.find("No digest is recorded"); at != std::string::npos;
       at = text.find("No digest is recorded", at + 1)) {
    ++lines;
    EXPECT_NE(std::string::npos, text.substr(at, text.find('\n', at) - at).find(name));
  }
  EXPECT_EQ(2u, lines) << "one line for the restore, one for the download";
}

}  // namespace
}  // namespace dorvex
