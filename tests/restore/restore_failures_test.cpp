// Restores that must fail, and how: the service is told (EndRestore, status 7, with the error
// text) unless the restore could not even be announced, nothing is downloaded once a check has
// failed, nothing lands outside the restore folder, and no folder or process record is left.
#include <gtest/gtest.h>

#include <functional>

#include "restore/restore_fixture.h"

namespace dorvex {
namespace {

using testing::files_below;
using testing::json;
using testing::MariaDbServer;
namespace fs = std::filesystem;

// Each test starts from one real MariaDB backup, spoils a single thing about it or about the
// service's answers, and runs a restore that has to fail. The setup records the backup's object
// id, folder and stored file, and the later checks compare against these. Faults, edited objects
// and recorded calls live in the emulator across the cases of a loop, so a case resets what it can
// and counts calls from where the previous one stopped.
constexpr std::int64_t kCredential = 3;

class RestoreFailures : public testing::RestoreFixture {
 protected:
  // A skip returns before the base setup, so neither the emulator nor a server is started when a
  // program is missing.
  void SetUp() override {
    if (auto reason = testing::skip_reason_without({"mariadbd", "mysqldump", "zip", "7z"}); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    // Has to come first: it creates the emulator, registers the agent and sets destination_folder,
    // which add_job and run_job rely on.
    RestoreFixture::SetUp();
    server = std::make_unique<MariaDbServer>();
    server->sql("CREATE DATABASE shop; CREATE TABLE shop.items (id INT PRIMARY KEY); INSERT INTO shop.items VALUES (1);");
    add_connection(kCredential, "mysql", server->port(), MariaDbServer::kUser, MariaDbServer::kPassword);
    add_job(7, kCredential, {"shop"}, "IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\"");
    const std::int64_t run = run_job(7);
    object = object_of_run(run, "shop");
    // Kept because one case overwrites the object's Folder at the service, and the next case needs
    // the real one back.
    original_folder = objects_of_run(run).at(0).at("Folder");
    stored = files_below(destination_folder);
    ASSERT_EQ(1u, stored.size());
  }

  // Nothing new anywhere in the test's folders but the stored backup.
  void expect_nothing_written_outside() {
    // The list was taken from the store folder but is compared with everything below its parent,
    // so a file dropped beside the store shows up too.
    EXPECT_EQ(stored, files_below(target.path()));
    expect_clean_working_folder();
  }

  std::unique_ptr<MariaDbServer> server;
  std::int64_t object = 0;
  json original_folder;
  std::vector<std::string> stored;
};

TEST_F(RestoreFailures, EveryFailureIsReportedWithItsTextAndLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::function<void(json&)> arrange;
    std::string error;                      // the whole error text, or a part of it
    std::vector<std::int64_t> statuses;     // the accepted restore traces
  };
  const std::string unsafe = "which would place a file outside its folder";
  // Status 0 is the accepted BeginRestore and 7 the EndRestore. The unknown connection fails only
  // after stages 1 to 5 were reported, hence its longer list. A refused stage report is not
  // counted by traced_statuses, so that case also gives 0, 7.
  const std::vector<Case> cases = {
      {"the service refuses the chain",
       [&](json&) { emulator->add_fault("GetBackupsForRestoreEx", "failure", json{{"message", "No chain today"}}); },
       "Failed to get a backup object. \"No chain today\". ", {0, 7}},
      {"no copy on the message's destination",
       [&](json& message) { message["DestinationInfo"]["DestinationId"] = 9; },
       "Destination in message and Destination in backups object not equeles", {0, 7}},
      {"a database name that climbs", [&](json& message) { message["ObjectName"] = "../../escaped"; }, unsafe, {0, 7}},
      {"a destination folder that climbs",
       [&](json&) { emulator->control("POST", "objects/" + std::to_string(object), json{{"Folder", "/db/../../.."}}); },
       unsafe, {0, 7}},
      {"no archive password", [&](json& message) { message.erase("ArchivesPassword"); },
       "The message has no \"ArchivesPassword\". ", {0, 7}},
      {"no local connection", [&](json& message) { message["JobCredentialsId"] = 999; },
       "The connection with id=999 is not found. ", {0, 1, 2, 3, 4, 5, 7}},
      {"a refused stage report", [&](json&) { emulator->add_fault("TraceRestore", "failure", json{{"message", "gone"}}); },
       "gone", {0, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes what an earlier case arranged; a leftover fault or climbing folder could fail this
    // case for the wrong reason.
    emulator->clear_faults();
    emulator->control("POST", "objects/" + std::to_string(object), json{{"Folder", original_folder}});
    const std::size_t before = traced_statuses().size();
    const std::size_t ends_before = emulator->calls("EndRestore").size();
    json message = restore_message(object, "shop_restored", kCredential);
    // Runs after the message is built, since a case may change either the message or the emulator.
    c.arrange(message);

    const std::string error = restore(message);
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    EXPECT_EQ(c.statuses, traced_statuses(before));
    const json ends = emulator->calls("EndRestore");
    ASSERT_EQ(ends_before + 1, ends.size());
    EXPECT_EQ(7, ends.back().at("body").at("Status"));
    // The single backup entry carries its own status: 3 here beside the overall 7, where a
    // successful restore sends 2 beside 6.
    EXPECT_EQ(3, ends.back().at("body").at("Backups").at(0).at("Status"));
    // The service must get exactly the text the caller sees, not only the part the case looks for.
    EXPECT_EQ(error, ends.back().at("body").at("Message"));
    EXPECT_EQ("", server->sql("SHOW DATABASES LIKE 'shop_restored'"));
    expect_nothing_written_outside();
  }
}

TEST_F(RestoreFailures, ARestoreTheServiceWillNotAnnounceStopsAtOnce) {
  emulator->add_fault("BeginRestore", "failure", json{{"message", "Agent is busy"}});
  EXPECT_EQ("Agent is busy", restore(restore_message(object, "shop_restored", kCredential)));
  // The emulator also records refused calls, so an empty list means that EndRestore was not even
  // attempted.
  EXPECT_TRUE(emulator->calls("EndRestore").empty());
  EXPECT_TRUE(emulator->calls("GetBackupsForRestoreEx").empty());
  expect_nothing_written_outside();
}

// Two failures meet here: destination 9 matches no copy, then the report of that failure is
// refused. The exact comparison shows that only the second text comes out.
TEST_F(RestoreFailures, ARefusedEndReportIsRaisedInPlaceOfTheFailure) {
  emulator->add_fault("EndRestore", "failure", json{{"message", "Restore is closed"}});
  json message = restore_message(object, "shop_restored", kCredential);
  message["DestinationInfo"]["DestinationId"] = 9;
  EXPECT_EQ("Restore is closed", restore(message));
  expect_nothing_written_outside();
}

// Archives are checked before they are unpacked: an entry that climbs out, an absolute one, or a
// link that a later entry would be written through.
TEST_F(RestoreFailures, AnArchiveWhoseEntriesLeaveTheFolderIsNotUnpacked) {
  const std::string outside = target.path() + "outside";
  struct Case {
    const char* what;
    std::string python;  // builds the archive at sys.argv[1]
  };
  // The script gets the archive's path as sys.argv[1] and the escaping file's name as sys.argv[2],
  // which only the first case uses.
  const std::string head = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
  // The link case stores a Unix symlink: the file mode sits in the upper 16 bits of external_attr,
  // and the entry's content is the link's target.
  const Case cases[] = {
      {"an entry that climbs", head + "z.writestr('ok.sql', 'SELECT 1;')\nz.writestr('../../../../' + sys.argv[2], 'x')\n"},
      {"an absolute entry",
       head + "z.writestr('ok.sql', 'SELECT 1;')\n"
              "i = zipfile.ZipInfo('x')\ni.filename = '" + outside + "/abs.sql'\nz.writestr(i, 'x')\n"},
      {"a link and an entry through it",
       head + "i = zipfile.ZipInfo('link')\ni.external_attr = 0o120777 << 16\nz.writestr(i, '" + outside + "')\n"
              "z.writestr('link/through.sql', 'x')\n"},
  };
  // The folder must exist, or a write through the link or to the absolute path would fail by
  // itself and the test would prove nothing.
  fs::create_directories(outside);
  // The climbing entry would land next to the working folder: four levels above the folder the
  // archive is unpacked in (<work>/dorvex_t/r_<id>_<time>/<name>_u).
  const std::string escaped = "escaped-" + std::to_string(::getpid()) + ".sql";
  fs::path work_folder(work.path());
  // A path ending in a slash has an empty filename, and parent_path then only drops the slash:
  // "/tmp/w/" becomes "/tmp/w", so the next parent_path gives "/tmp".
  if (work_folder.filename().empty()) work_folder = work_folder.parent_path();
  const fs::path escaped_path = work_folder.parent_path() / escaped;
  const std::vector<std::string> kept = stored;
  // Otherwise the replaced archive would already be refused for its digest and never reach the
  // unpacker.
  forget_upload_digests();  // the unpacker's own checks are what this test is about
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(kept[0]);
    std::string output;
    ASSERT_EQ(0, testing::run_program({"python3", "-c", c.python, kept[0], escaped}, &output)) << output;
    const std::size_t ends_before = emulator->calls("EndRestore").size();

    const std::string error = restore(restore_message(object, "shop_restored", kCredential));
    EXPECT_NE(std::string::npos, error.find(fs::path(kept[0]).filename().string())) << error;
    const json ends = emulator->calls("EndRestore");
    ASSERT_EQ(ends_before + 1, ends.size());
    EXPECT_EQ(7, ends.back().at("body").at("Status"));
    EXPECT_EQ(std::vector<std::string>{}, files_below(outside));
    // Checked separately because the climbing entry would land beside the working folder, where
    // neither files_below(outside) nor the working folder check looks.
    EXPECT_FALSE(fs::exists(escaped_path)) << escaped_path;
    EXPECT_EQ("", server->sql("SHOW DATABASES LIKE 'shop_restored'"));
    expect_clean_working_folder();
  }
}

}  // namespace
}  // namespace dorvex
