// The backup history: runs, their log records, objects, files and results, the per-job latest
// results, the engine's small state tables, and the removal of confirmed history.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/local_db.h"
#include "store/store_test_support.h"
#include "util/digests.h"

namespace dorvex {
namespace {

using json = nlohmann::json;
using testing::dump;

// Both checks are needed: the length alone would pass any 32 characters, and the character search
// alone would pass an empty string. Only lower-case digits count, so a key with "AB" in it fails.
bool is_hex32(const std::string& key) {
  return key.size() == 32 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Every test starts with its own file and a clock frozen at 2024-05-06 07:08:09, so stored times
// can be compared as literal text. The leading colons in ::testing::Test matter: inside dorvex,
// plain testing names the helpers' own namespace, which holds dump and TempAppDir.
class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() : clock(DateTime{2024, 5, 6, 7, 8, 9, 0}), db(app.file("dorvex.db"), clock) {}
  void SetUp() override {
    db.create_db_tables_and_update_db_version();
    // MessageId 999 is chosen to differ from the 321 that a test gives its run, so a joined row
    // shows which table the column was read from.
    db.execute("INSERT INTO Job (JobId, JobName, IsScheduled, JobCredentialsId, JobInfo, MessageId) "
               "VALUES (10, 'nightly', 1, 100, '<job/>', 999)");
  }
  // Runs before the members are destroyed, so the connection is closed while app still exists.
  void TearDown() override { db.close_connection(); }

  // A run with `logs` log records (two parameters each), one object per destination id given,
  // each with one file, and one object result. Returns the run id.
  std::int64_t make_run(int logs, std::vector<std::int64_t> destinations = {}, std::int64_t job_id = 10) {
    auto run = db.add_backup(job_id, "FULL", std::nullopt);
    for (int i = 0; i < logs; ++i) {
      // The keys restart at key0 in each run, so two runs made here hold records with equal keys
      // and only BackupId tells them apart.
      auto log_id = db.add_backup_log(run.backup_last_row_id, "ACTION_" + std::to_string(i), 2, "key" + std::to_string(i));
      Row params;
      params.set("database", std::string("db1"));
      params.set("count", std::int64_t{i});
      db.add_backup_log_params(log_id, params);
    }
    for (auto destination : destinations) {
      auto object = db.add_backup_object(json{{"BackupId", run.backup_last_row_id}},
                                         json{{"object_type", 1}, {"object_name", "db1"}, {"size", 10}, {"archive_size", 4}},
                                         json{{"destination_id", destination}, {"settings", {{"DestinationPath", "/b"}}}},
                                         true);
      // The out id is never null here, "out-1" for destination 1. The clean-up tests depend on
      // that, because a file without one holds back its object and its run.
      db.add_backup_object_file(object.backup_object_id, "db1.zip", true, 4, "out-" + std::to_string(destination));
    }
    // This is added even when no destination is given, so make_run(3) still has one object result
    // beside its zero objects.
    db.add_backup_object_result(json{{"BackupId", run.backup_last_row_id}, {"ObjectType", 1}, {"ObjectName", "db1"},
                                     {"BackupAt", 1714972089000LL}, {"IsSuccess", true}, {"Status", 1},
                                     {"BackupObjectResultKey", "rkey"}, {"FullObjectName", "srv/db1"}});
    return run.backup_last_row_id;
  }

  // Six counts in a fixed order: run, logs, log parameters, objects, files, object results. A
  // fresh make_run(2, {1}) reads "1|2|4|1|1|1". Parameters and files are reached through their
  // parent rows. The numbered placeholder ?1 lets the single bound id serve all six subqueries.
  std::string counts(std::int64_t run) {
    return dump(db.fetch_all(
        "SELECT (SELECT count(*) FROM Backup WHERE Id = ?1), (SELECT count(*) FROM BackupLog WHERE BackupId = ?1), "
        "(SELECT count(*) FROM BackupLogParam WHERE BackupLogId IN (SELECT Id FROM BackupLog WHERE BackupId = ?1)), "
        "(SELECT count(*) FROM BackupObject WHERE BackupId = ?1), "
        "(SELECT count(*) FROM BackupObjectFile WHERE BackupObjectId IN (SELECT Id FROM BackupObject WHERE BackupId = ?1)), "
        "(SELECT count(*) FROM BackupObjectResult WHERE BackupId = ?1)",
        {run}));
  }

  // Puts a run in the state it has once the service has acknowledged everything: a RemoteId on the
  // run, its logs, its objects and its results. Files have no such column; for them the OutId from
  // make_run counts. Tests call this first and then set one value back to NULL to see what that
  // alone holds back.
  void confirm_everything(std::int64_t run) {
    db.update_backup_remote_id(run, 7000 + run);
    db.execute("UPDATE BackupLog SET RemoteId = Id + 100 WHERE BackupId = ?", {run});
    db.execute("UPDATE BackupObject SET RemoteId = Id + 200 WHERE BackupId = ?", {run});
    db.execute("UPDATE BackupObjectResult SET RemoteId = Id + 300 WHERE BackupId = ?", {run});
  }

  // The declaration order is also the construction order. The constructor hands app and clock to
  // db, so both must stay above it.
  testing::TempAppDir app;
  testing::FrozenClock clock;
  LocalDB db;
};

TEST_F(HistoryTest, RunsGetAscendingIdsAndDistinctHexKeys) {
  auto first = db.add_backup(10, "FULL", 321);
  auto second = db.add_backup(10, "DIFF", std::nullopt);
  EXPECT_LT(first.backup_last_row_id, second.backup_last_row_id);
  EXPECT_NE(first.backup_key, second.backup_key);
  EXPECT_TRUE(is_hex32(first.backup_key)) << first.backup_key;
  EXPECT_TRUE(is_hex32(second.backup_key)) << second.backup_key;
  // A new run starts with status 1, no end time and no remote id, neither successful nor sent. The
  // message id is optional and is stored as NULL when left out.
  EXPECT_EQ(dump(db, "SELECT JobId, BackupType, StartTime, EndTime, BackupStatus, MessageId, IsSuccess, IsSent, "
                     "RemoteId FROM Backup ORDER BY Id"),
            "10|FULL|2024-05-06 07:08:09.000000|NULL|1|321|0|0|NULL\n"
            "10|DIFF|2024-05-06 07:08:09.000000|NULL|1|NULL|0|0|NULL");

  // Some calls find the run by id and some by key, and the values differ per run, so a call that
  // hit the wrong row would show in the dump. The size 1234567890123 does not fit in 32 bits,
  // which checks that it stays 64-bit all the way.
  db.update_backup_remote_id(first.backup_last_row_id, 5001);
  db.update_backup_remote_id_by_key(5002, second.backup_key);
  db.update_backup_size(first.backup_last_row_id, 1234567890123);
  db.update_backup_archive_size(first.backup_last_row_id, 456);
  db.update_backup(second.backup_last_row_id, true);
  db.mark_backup_as_sent(second.backup_key);
  db.end_backup(first.backup_last_row_id, false);
  // The first run ends with IsSent 1 although only the second one's key went to
  // mark_backup_as_sent, so the flag does not prove that this call was made. The second shows that
  // update_backup sets success without writing an end time.
  EXPECT_EQ(dump(db, "SELECT RemoteId, Size, ArchiveSize, IsSuccess, EndTime, IsSent FROM Backup ORDER BY Id"),
            "5001|1234567890123|456|0|2024-05-06 07:08:09.000000|1\n5002|0|0|1|NULL|1");
  // Only the first run was passed to end_backup, and it counts as finished although it ended
  // without success.
  EXPECT_EQ(db.get_unfinished_backup_job().size(), 1u);
  EXPECT_EQ(db.get_backups_by_job_id(10).size(), 2u);

  auto run = db.get_backup_by_id(first.backup_last_row_id);
  ASSERT_TRUE(run);
  // The row joins two tables: 100 and <job/> come from the job inserted in SetUp, while 321 is the
  // run's own MessageId. The lookup by remote id below returns the job's 999 under the same column
  // name.
  EXPECT_EQ(dump({*run}), std::to_string(first.backup_last_row_id) +
                              "|10|FULL|0|1234567890123|456|2024-05-06 07:08:09.000000|2024-05-06 07:08:09.000000|1|" +
                              first.backup_key + "|NULL|100|321|<job/>|5001");
  auto joined = db.get_backup_and_job_by_backup_remote_id(5001);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->integer("MessageId"), 999);  // the job's, not the run's
  EXPECT_EQ(joined->text("JobName"), "nightly");
  EXPECT_EQ(db.get_backup_and_job_by_backup_remote_id(1), std::nullopt);
  EXPECT_EQ(db.get_backup_by_id(999), std::nullopt);
}

TEST_F(HistoryTest, UnsentLogsArePagedSixtyFourAtATimeOldestFirst) {
  auto run = db.add_backup(10, "FULL", std::nullopt).backup_last_row_id;
  auto other = db.add_backup(10, "FULL", std::nullopt).backup_last_row_id;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 100; ++i) {
    ids.push_back(db.add_backup_log(run, "A", 2, "k" + std::to_string(i)));
    // Writing to both runs in turn interleaves their ids, so a page that ignored the run id would
    // pick up records of the other run and fail the id comparison below.
    db.add_backup_log(other, "B", 2, "o" + std::to_string(i));
  }
  auto page = db.get_backup_logs(run);
  ASSERT_EQ(page.size(), 64u);
  for (std::size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].integer("Id"), ids[i]);
  EXPECT_EQ(page[0].text("CreatedDate"), "2024-05-06 07:08:09.000000");
  EXPECT_EQ(page[0].integer("IsForced"), 0);
  EXPECT_EQ(page[0].text("BackupLogKey"), "k0");

  // get_backup_logs takes no offset, so the next page is reached by confirming this one: a record
  // with a remote id drops out of the result. Without these updates the same 64 rows would come
  // back. Here 100 - 64 leaves 36, starting at ids[64].
  for (const auto& row : page) db.update_backup_log_remote_id(*row.integer("Id"), *row.integer("Id") + 10000);
  page = db.get_backup_logs(run);
  ASSERT_EQ(page.size(), 36u);
  EXPECT_EQ(page.front().integer("Id"), ids[64]);

  // Every record gets the same remote id 1, so these ids need not be unique. The keys start with
  // "k" in this run and "o" in the other, which keeps the other run's records out of the update.
  for (const auto& row : page) db.update_backup_log_remote_id_by_key(1, *row.text("BackupLogKey"));
  EXPECT_TRUE(db.get_backup_logs(run).empty());
  // Confirming a record also sets IsForced, which was 0 on the first page: 64 records by id and 36
  // by key make 100. The other run's 100 unconfirmed records are not among them.
  EXPECT_EQ(dump(db, "SELECT count(*) FROM BackupLog WHERE IsForced = 1"), "100");
  // The run itself must exist.
  db.execute("DELETE FROM Backup WHERE Id = ?", {other});
  EXPECT_TRUE(db.get_backup_logs(other).empty());
}

TEST_F(HistoryTest, LogParamsKeepTheirOrderAndComeBackAsText) {
  auto run = db.add_backup(10, "FULL", std::nullopt).backup_last_row_id;
  auto log_id = db.add_backup_log(run, "A", 4, "k");
  // An empty parameter row is no error; it stores nothing, which is why the count further down is
  // three.
  EXPECT_TRUE(db.add_backup_log_params(log_id, Row()).empty());
  Row params;
  // The names are set in neither alphabetical nor reverse order, so a Row that sorted its entries
  // would fail the comparison.
  params.set("zeta", std::string("last letter, first entry"));
  params.set("size", std::int64_t{1024});
  params.set("alpha", 2.5);
  auto saved = db.add_backup_log_params(log_id, params);
  EXPECT_EQ(dump(saved), "zeta|last letter, first entry\nsize|1024\nalpha|2.5");
  // The column's text affinity turns numbers into their text.
  EXPECT_EQ(dump(db, "SELECT ParamName, ParamValue, typeof(ParamValue) FROM BackupLogParam ORDER BY Id"),
            "zeta|last letter, first entry|text\nsize|1024|text\nalpha|2.5|text");
  EXPECT_EQ(db.get_backup_log_params(log_id).size(), 3u);
  db.delete_backup_log_param(log_id);
  EXPECT_TRUE(db.get_backup_log_params(log_id).empty());
}

TEST_F(HistoryTest, ObjectsFilesAndResultsAreStoredAsFixed) {
  auto run = db.add_backup(10, "FULL", std::nullopt).backup_last_row_id;
  // Ids may arrive as text or as numbers: "8800" and "3" here, a plain 3 for the next object, and
  // both destinations are stored alike. BackupRemoteId ends up in the object's own RemoteId
  // column.
  auto object = db.add_backup_object(
      json{{"BackupId", run}, {"BackupRemoteId", "8800"}},
      json{{"object_type", 2}, {"object_name", "sales"}, {"size", 1000}, {"archive_size", 300}},
      json{{"destination_id", "3"}, {"settings", {{"DestinationPath", "/backups/srv"}}}}, true);
  // With no BackupRemoteId and no settings, RemoteId and Folder are stored as NULL. The last
  // argument becomes IsSuccess.
  auto unsent = db.add_backup_object(json{{"BackupId", run}},
                                     json{{"object_type", 4}, {"object_name", "/etc"}, {"size", 1}, {"archive_size", 1}},
                                     json{{"destination_id", 3}}, false);
  EXPECT_TRUE(is_hex32(object.backup_object_key)) << object.backup_object_key;
  EXPECT_EQ(dump(db, "SELECT RemoteId, BackupId, DestinationId, ObjectType, ObjectName, ObjectNameHash, BackupDate, "
                     "IsSuccess, Folder, Size, ArchiveSize FROM BackupObject ORDER BY Id"),
            "8800|" + std::to_string(run) + "|3|2|sales|" + get_sha256_for_text("sales") +
                "|2024-05-06 07:08:09.000000|1|/backups/srv|1000|300\n"
                "NULL|" + std::to_string(run) + "|3|4|/etc|" + get_sha256_for_text("/etc") +
                "|2024-05-06 07:08:09.000000|0|NULL|1|1");
  EXPECT_EQ(get_sha256_for_text("sales").size(), 64u);

  db.add_backup_object_file(object.backup_object_id, "sales.zip.001", true, 200, "file-id-1");
  // This file has no out id, which makes the difference between the two deletions below.
  db.add_backup_object_file(object.backup_object_id, "sales.zip.002", true, 100, std::nullopt);
  EXPECT_EQ(dump(db, "SELECT FileName, Exist, OutId, FileSize FROM BackupObjectFile ORDER BY Id"),
            "sales.zip.001|1|file-id-1|200\nsales.zip.002|1|NULL|100");
  // This lookup reports an object without files as nullopt, while get_backup_object_files returns
  // an empty list for the same situation, so callers must test the two differently.
  EXPECT_EQ(db.get_backup_object_files_by_backup_object_id(unsent.backup_object_id), std::nullopt);
  // The id returned is the remote one, 8800, and not the local row id. The second object therefore
  // has to be given 8801 by its key before its lookup can return that number.
  EXPECT_EQ(db.get_backup_object_id(3, "sales", run), 8800);
  EXPECT_EQ(db.get_backup_object_id(3, "nothing", run), std::nullopt);
  db.update_backup_object_remote_id_by_key(8801, unsent.backup_object_key);
  EXPECT_EQ(db.get_backup_object_id(3, "/etc", run), 8801);

  // The plain deletion takes only files that have an out id, so sales.zip.001 goes and
  // sales.zip.002 stays. The forced one removes the rest regardless.
  db.delete_backup_object_file(object.backup_object_id);
  EXPECT_EQ(dump(db, "SELECT FileName FROM BackupObjectFile"), "sales.zip.002");
  db.delete_backup_object_file_forced(object.backup_object_id);
  EXPECT_TRUE(db.get_backup_object_files(object.backup_object_id).empty());

  // An explicit null for BackupRemoteId is accepted. BackupAt is kept as the number it came as,
  // 1714972089123, unlike the formatted dates in the other tables, and Status is stored in the
  // column ObjectStatus.
  db.add_backup_object_result(json{{"BackupRemoteId", nullptr}, {"BackupId", run}, {"ObjectType", 1},
                                   {"ObjectName", "sales"}, {"BackupAt", 1714972089123LL}, {"IsSuccess", false},
                                   {"Status", 3}, {"BackupObjectResultKey", "abc"}, {"FullObjectName", "srv/sales"}});
  db.update_backup_object_result_remote_id(6600, "abc");
  EXPECT_EQ(dump(db.get_backup_object_results(run)),
            "1|6600|" + std::to_string(run) + "|1|sales|1714972089123|0|3|abc|srv/sales");
}

TEST_F(HistoryTest, CleanBackupLogsRemovesAFullyConfirmedRunEntirely) {
  // Before the clean-up this run would count "1|3|6|2|2|1". The second run is there to show that
  // the deletion stays within the run it was given.
  auto run = make_run(3, {1, 2});
  auto other = make_run(2, {1});
  confirm_everything(run);
  db.clean_backup_logs(run);
  EXPECT_EQ(counts(run), "0|0|0|0|0|0");
  EXPECT_EQ(counts(other), "1|2|4|1|1|1");
}

// Each block makes a run of its own, confirms it and takes back one confirmation, so the blocks do
// not affect each other. The pattern is that a row goes only when it is confirmed, and a parent
// stays as long as one of its children does.
TEST_F(HistoryTest, CleanBackupLogsKeepsWhatTheServiceHasNotConfirmed) {
  {
    SCOPED_TRACE("run without its own remote id: children go, the run stays");
    auto run = make_run(2, {1});
    confirm_everything(run);
    db.execute("UPDATE Backup SET RemoteId = NULL WHERE Id = ?", {run});
    db.clean_backup_logs(run);
    EXPECT_EQ(counts(run), "1|0|0|0|0|0");
  }
  {
    SCOPED_TRACE("one unconfirmed log record stays with its parameters");
    auto run = make_run(3, {1});
    confirm_everything(run);
    // Only the newest of three log records loses its remote id. It stays with its two parameters,
    // and the run stays as well although its own remote id is set, giving "1|1|2|0|0|0".
    db.execute("UPDATE BackupLog SET RemoteId = NULL WHERE Id = (SELECT max(Id) FROM BackupLog WHERE BackupId = ?)", {run});
    db.clean_backup_logs(run);
    EXPECT_EQ(counts(run), "1|1|2|0|0|0");
  }
  {
    SCOPED_TRACE("an object keeping a file without destination id stays, and so does its file; another object goes");
    auto run = make_run(1, {1, 2});
    confirm_everything(run);
    // The object itself is still confirmed; its file's missing OutId is what keeps it. min(Id)
    // picks the first of the two objects, so the second goes and the counts end as "1|0|0|1|1|0".
    db.execute("UPDATE BackupObjectFile SET OutId = NULL WHERE BackupObjectId = "
               "(SELECT min(Id) FROM BackupObject WHERE BackupId = ?)",
               {run});
    db.clean_backup_logs(run);
    EXPECT_EQ(counts(run), "1|0|0|1|1|0");
  }
}

TEST_F(HistoryTest, ForcedLogDeletionSparesTheNamedActions) {
  auto run = make_run(3);
  // None of these records has a remote id, and the forced deletion takes them anyway. ACTION_0 and
  // ACTION_2 go with their parameters, while ACTION_1 keeps its two.
  db.delete_backup_log_and_param_by_backup_id_forced(run, {"ACTION_1"});
  EXPECT_EQ(dump(db, "SELECT ActionType FROM BackupLog"), "ACTION_1");
  EXPECT_EQ(dump(db, "SELECT count(*) FROM BackupLogParam"), "2");
  // Without a list no action is spared. The run and its object result are outside this call's
  // reach, hence "1|0|0|0|0|1".
  db.delete_backup_log_and_param_by_backup_id_forced(run);
  EXPECT_EQ(counts(run), "1|0|0|0|0|1");
}

TEST_F(HistoryTest, DeleteBackupByJobIdRemovesEveryRunOfThatJobOnly) {
  db.execute("INSERT INTO Job (JobId, IsScheduled) VALUES (11, 0)");
  // Nothing is confirmed in these runs: unlike clean_backup_logs, deleting by job does not wait
  // for remote ids.
  auto first = make_run(2, {1, 2});
  auto second = make_run(1, {1});
  auto other_job = make_run(1, {1}, 11);
  db.delete_backup_by_job_id(10);
  EXPECT_EQ(counts(first), "0|0|0|0|0|0");
  EXPECT_EQ(counts(second), "0|0|0|0|0|0");
  EXPECT_EQ(counts(other_job), "1|1|2|1|1|1");
}

TEST_F(HistoryTest, LatestResultsPerJobAndObject) {
  DateTime monday{2024, 5, 6, 1, 0, 0, 0};
  // The half second is there on purpose. A fraction is written out as ".500000", while whole
  // seconds are stored in this table without any fraction, as "2024-05-06 01:00:00" further down
  // shows.
  DateTime tuesday{2024, 5, 7, 1, 0, 0, 500000};
  DateTime wednesday{2024, 5, 8, 1, 0, 0, 0};
  auto full = db.add_object_backup_result("sales", true, 10, "f", 1, 1, monday, "mysql");
  auto log = db.add_object_backup_result("sales", false, 10, "l", 3, 2, tuesday, "mysql");
  auto folder = db.add_object_backup_result("/etc", true, 10, "f", 4, 3, wednesday, std::nullopt);
  // The same object name under job 11, with the latest date used here. Any query for job 10 that
  // forgot to filter by job would pick up this row.
  db.add_object_backup_result("sales", true, 11, "d", 2, 9, wednesday, "mysql");
  EXPECT_EQ(dump(db, "SELECT BackupAt FROM ObjectBackupResult WHERE ObjectBackupResultId = " + std::to_string(log)),
            "2024-05-07 01:00:00.500000");

  // Folder results never choose a backup type, even when they are the newest.
  EXPECT_EQ(db.get_last_backup_type_for_job_id(10), 3);
  EXPECT_EQ(db.get_last_backup_type_for_job_id(99), std::nullopt);
  EXPECT_EQ(db.get_time_of_last_log_backup_for_a_job(10, "sales"), "2024-05-07 01:00:00.500000");
  EXPECT_EQ(db.get_time_of_last_log_backup_for_a_job(10, "/etc"), std::nullopt);
  // The log row is newer but failed, so the last success for "sales" is Monday's full backup. The
  // two lookups after this one ignore success: without a name the folder row wins, with "sales"
  // the log row.
  EXPECT_EQ(db.get_last_success_backup_data(10, "sales")->integer("ObjectBackupResultId"), full);
  EXPECT_EQ(db.get_last_backup_object(10)->integer("ObjectBackupResultId"), folder);
  EXPECT_EQ(db.get_last_backup_object(10, "sales")->integer("ObjectBackupResultId"), log);
  EXPECT_EQ(db.get_object_backup_result("sales", 10, 3)->text("BackupType"), "l");
  EXPECT_EQ(db.get_object_backup_result("sales", 10, 5), std::nullopt);
  EXPECT_EQ(db.object_backups_by_job_id(10).size(), 3u);

  // The update replaces the success flag, time, DBMS type and backup id together. The reset
  // changes only the flag, so the full row keeps Monday's time and backup id 1. ORDER BY 1 sorts
  // on the flag, which puts the failed row first.
  db.update_object_backup_result(log, true, wednesday, "mariadb", 4);
  db.reset_object_backup_result(full, false);
  EXPECT_EQ(dump(db, "SELECT IsSuccess, BackupAt, DbmsType, BackupId FROM ObjectBackupResult WHERE ObjectBackupResultId "
                     "IN (" + std::to_string(full) + ", " + std::to_string(log) + ") ORDER BY 1"),
            "0|2024-05-06 01:00:00|mysql|1\n1|2024-05-08 01:00:00|mariadb|4");

  // After a successful full backup every row of that object and job counts as successful again.
  db.set_all_backup_types_success_for_job_id("sales", 10);
  // BackupAt moves to the clock's time along with the flag, even for the log row that was just set
  // to a later date. Job 11's row keeps its own date, although it has the same object name.
  EXPECT_EQ(dump(db, "SELECT ObjectType, IsSuccess, BackupAt FROM ObjectBackupResult "
                     "WHERE ObjectName = 'sales' ORDER BY JobId, ObjectType"),
            "1|1|2024-05-06 07:08:09\n3|1|2024-05-06 07:08:09\n2|1|2024-05-08 01:00:00");

  db.add_object_destination_result(full, 3, true);
  db.add_object_destination_result(log, 3, true);
  // A destination result is found by both ids together, so the row for the log backup at the same
  // destination is not touched, and destination 4 has no row.
  db.reset_object_destination_result(full, 3, false);
  EXPECT_EQ(dump({*db.get_object_destination_result(full, 3)}),
            std::to_string(full) + "|3|0|2024-05-06 07:08:09");
  EXPECT_EQ(db.get_object_destination_result(full, 4), std::nullopt);

  // The destination results carry no job id of their own, yet both rows go along with the object
  // results they belong to. Job 11's row is left for delete_object_results, which takes every job.
  db.remove_objects_backup_result_for_job(10);
  EXPECT_EQ(dump(db, "SELECT JobId FROM ObjectBackupResult"), "11");
  EXPECT_EQ(dump(db, "SELECT count(*) FROM ObjectDestinationResult"), "0");
  db.delete_object_results();
  EXPECT_EQ(dump(db, "SELECT count(*) FROM ObjectBackupResult"), "0");
}

TEST_F(HistoryTest, SaveCurrentBackupDataTwiceOnlyMovesThePath) {
  db.save_current_backup_data(10, "/var/backups/x1", 5, "shop", "i", "xtrabackup", 1);
  // The second call finds the row already there. Its backup type "f", "mysql" and backup id 2 are
  // dropped, and only the path changes to x2. Success is stored as 1 without being passed in.
  db.save_current_backup_data(10, "/var/backups/x2", 5, "shop", "f", "mysql", 2);
  EXPECT_EQ(dump(db, "SELECT JobId, ObjectType, ObjectName, BackupType, BackupId, IsSuccess, BackupAt, DbmsType, "
                     "PathToBackup FROM ObjectBackupResult"),
            "10|5|shop|i|1|1|2024-05-06 07:08:09|xtrabackup|/var/backups/x2");
}

TEST_F(HistoryTest, EngineStateTablesUpdateOrInsertByTheirKeys) {
  EXPECT_EQ(db.get_last_backup_cleanup_time(10, 1), std::nullopt);
  db.add_job_destination_data(10, 1);
  // Adding the same job and destination again leaves a single row, so two rows come from three
  // calls.
  db.add_job_destination_data(10, 1);
  db.add_job_destination_data(10, 2);
  EXPECT_EQ(dump(db, "SELECT JobId, DestinationId, LastCleanupAt FROM JobDestinationData ORDER BY Id"),
            "10|1|2024-05-06 07:08:09\n10|2|2024-05-06 07:08:09");
  EXPECT_EQ(db.get_last_backup_cleanup_time(10, 2)->integer("DestinationId"), 2);

  EXPECT_FALSE(db.exist_checksum_for_dump_file("shop", 10));
  EXPECT_EQ(db.get_checksum_for_dump_file("shop", 10), std::nullopt);
  // The key is the database name together with the job: the second save overwrites "md5-1", and
  // the third adds a row for job 11. Three saves make two rows, and removing job 10's leaves the
  // other.
  db.save_checksum_for_dump_file("md5-1", "shop", 10);
  db.save_checksum_for_dump_file("md5-2", "shop", 10);
  db.save_checksum_for_dump_file("md5-3", "shop", 11);
  EXPECT_TRUE(db.exist_checksum_for_dump_file("shop", 10));
  EXPECT_EQ(db.get_checksum_for_dump_file("shop", 10), "md5-2");
  EXPECT_EQ(dump(db, "SELECT count(*), max(SavedAt) FROM BackupChecksum"), "2|2024-05-06 07:08:09");
  db.remove_test_dumps_checksum(10);
  EXPECT_EQ(dump(db, "SELECT JobId FROM BackupChecksum"), "11");

  db.save_backuped_binlog("/var/lib/mysql/bin.index", 10, "bin.000001", 1);
  db.save_backuped_binlog("/var/lib/mysql/bin.index", 10, "bin.000002", 2);
  db.save_backuped_binlog("/var/lib/mysql/bin.index", 11, "bin.000002", 3);
  db.save_backuped_binlog("/other/bin.index", 10, "bin.000009", 4);
  EXPECT_EQ(dump(db.get_last_backuped_binlog("/var/lib/mysql/bin.index", 10)),
            "10|2|/var/lib/mysql/bin.index|bin.000002");
  // The reset goes by index file alone, so it also removes the entry of job 11. Only the row for
  // the other index file remains.
  db.reset_backuped_binlog("/var/lib/mysql/bin.index");
  EXPECT_EQ(dump(db, "SELECT JobId, BinlogIndexFile FROM MySQLBinLogObject"), "10|/other/bin.index");
}

}  // namespace
}  // namespace dorvex
