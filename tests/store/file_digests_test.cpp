// The digests of uploaded files: a lookup finds a digest only for exactly the stored file it was
// recorded for, a new upload of the same file replaces it, a deletion forgets that file alone,
// and the table exists on every file the store opens without touching the schema version.
#include <gtest/gtest.h>

#include "store/local_db.h"
#include "store/schema.h"
#include "store/store_test_support.h"

namespace dorvex {
namespace {

using testing::dump;

const StoredFileKey kStored{5, "/nightly", "shop.zip", std::nullopt};
const StoredFileDigest kDigest{std::string(64, 'a'), 1234};

class FileDigestsTest : public ::testing::Test {
 protected:
  FileDigestsTest() : clock(DateTime{2024, 5, 6, 7, 8, 9, 0}), db(app.file("dorvex.db"), clock) {}
  void SetUp() override { db.create_db_tables_and_update_db_version(); }
  void TearDown() override { db.close_connection(); }

  testing::TempAppDir app;
  testing::FrozenClock clock;
  LocalDB db;
};

TEST_F(FileDigestsTest, ALookupFindsOnlyTheExactStoredFile) {
  auto with = [](auto change) {
    StoredFileKey key = kStored;
    change(key);
    return key;
  };
  const StoredFileKey with_out_id = with([](StoredFileKey& k) { k.out_id = "id-1"; });
  db.save_backup_file_digest(kStored, kDigest);
  db.save_backup_file_digest(with_out_id, StoredFileDigest{std::string(64, 'b'), 99});

  struct Case {
    const char* what;
    StoredFileKey key;
    std::optional<std::string> sha256;
  };
  const Case cases[] = {
      {"the same file", kStored, kDigest.sha256},
      {"the same file with its out id", with_out_id, std::string(64, 'b')},
      {"another destination", with([](StoredFileKey& k) { k.destination_id = 6; }), std::nullopt},
      {"another folder", with([](StoredFileKey& k) { k.folder = "/weekly"; }), std::nullopt},
      {"the destination's root", with([](StoredFileKey& k) { k.folder = ""; }), std::nullopt},
      {"another name", with([](StoredFileKey& k) { k.file_name = "shop.zip00"; }), std::nullopt},
      {"a name differing in case", with([](StoredFileKey& k) { k.file_name = "Shop.zip"; }), std::nullopt},
      {"another out id", with([](StoredFileKey& k) { k.out_id = "id-2"; }), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<StoredFileDigest> found = db.get_backup_file_digest(c.key);
    ASSERT_EQ(c.sha256.has_value(), found.has_value());
    if (found) {
      EXPECT_EQ(*c.sha256, found->sha256);
    }
  }
  EXPECT_EQ(1234, db.get_backup_file_digest(kStored)->size);
  EXPECT_EQ(dump(db, "SELECT DestinationId, Folder, FileName, OutId, Size, SavedAt FROM BackupFileDigest ORDER BY Id"),
            "5|/nightly|shop.zip|NULL|1234|2024-05-06 07:08:09.000000\n"
            "5|/nightly|shop.zip|id-1|99|2024-05-06 07:08:09.000000");
}

TEST_F(FileDigestsTest, ANewUploadReplacesTheDigestAndADeletionForgetsThatFileOnly) {
  StoredFileKey other = kStored;
  other.file_name = "crm.zip";
  db.save_backup_file_digest(kStored, kDigest);
  db.save_backup_file_digest(other, kDigest);
  db.save_backup_file_digest(kStored, StoredFileDigest{std::string(64, 'c'), 7});

  EXPECT_EQ(std::string(64, 'c'), db.get_backup_file_digest(kStored)->sha256);
  EXPECT_EQ(dump(db, "SELECT count(*) FROM BackupFileDigest"), "2");

  db.delete_backup_file_digest(kStored);
  db.delete_backup_file_digest(kStored);  // nothing left to forget is no error
  EXPECT_FALSE(db.get_backup_file_digest(kStored));
  EXPECT_TRUE(db.get_backup_file_digest(other));
}

// The schema version is read by other tools: the table comes without a new number, survives the
// next start, and appears on a file migrated by an older program at its first use.
TEST_F(FileDigestsTest, TheTableComesWithoutChangingTheSchemaVersion) {
  EXPECT_EQ(db.get_current_db_version(), DB_VERSION);
  EXPECT_EQ(DB_VERSION, 10179);
  db.save_backup_file_digest(kStored, kDigest);
  db.create_db_tables_and_update_db_version();
  EXPECT_EQ(db.get_current_db_version(), 10179);
  EXPECT_TRUE(db.get_backup_file_digest(kStored)) << "a second start keeps the rows";

  db.execute("DROP TABLE BackupFileDigest");  // as an older program left the file
  LocalDB next_run(db.path());                  // the next process to use the file
  EXPECT_FALSE(next_run.get_backup_file_digest(kStored));
  next_run.save_backup_file_digest(kStored, kDigest);
  EXPECT_TRUE(next_run.get_backup_file_digest(kStored));
  EXPECT_EQ(next_run.get_current_db_version(), 10179);
}

}  // namespace
}  // namespace dorvex
