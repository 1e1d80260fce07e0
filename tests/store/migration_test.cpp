// Creating and upgrading the schema: from nothing, from every kind of older file, and refusing
// files that are not (sound) databases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "store/database_error.h"
#include "store/local_db.h"
#include "store/schema.h"
#include "store/store_test_support.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;

// Opens in binary mode and copies the whole buffer, so zero bytes and line ends come through
// unchanged and two reads can be compared byte for byte. A file that cannot be opened gives an
// empty string.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs the steps up to and including last_step on an empty file, as an older program did, and
// records last_step as its version.
void build_old_schema(LocalDB& db, std::int64_t last_step) {
  // Stopping at the first larger number relies on migration_steps() being in ascending order. With
  // last_step 10175, step 10175 still runs and 10179 does not.
  for (const auto& step : migration_steps()) {
    if (step.number > last_step) break;
    for (auto script : step.scripts) db.execute_script(script);
  }
  // Recorded after the scripts, so that create_db_tables_and_update_db_version later resumes
  // behind this step and does not treat the file as new.
  db.update_db_version(last_step);
}

// The sql column holds the full CREATE text, so comparing two results covers types, defaults and
// indexes as well as names. Sorting by name makes the order of creation irrelevant, and SQLite's
// own internal tables are left out.
std::string schema_text(LocalDB& db) {
  return testing::dump(db, "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
}

// Gives "name type" pairs in column order, joined by commas. A column declared without a type
// leaves a trailing space, as in the expected "Database ". A table that does not exist yields no
// rows and so an empty string, which makes a missing table fail the comparison without an
// exception.
std::string columns(LocalDB& db, const std::string& table) {
  std::string out;
  for (const auto& row : db.fetch_all("SELECT name, type FROM pragma_table_info(?) ORDER BY cid", {table})) {
    out += (out.empty() ? "" : ",") + *row.text("name") + " " + *row.text("type");
  }
  return out;
}

class MigrationTest : public ::testing::Test {
 protected:
  void TearDown() override { db.close_connection(); }
  // Must stay above db, which is built without a path and uses the dorvex.db inside this
  // directory. The other way round, db would be constructed before the directory exists.
  testing::TempAppDir app;
  LocalDB db;
};

TEST_F(MigrationTest, MissingFileGetsEveryTableInItsFinalFormPrivateToTheOwner) {
  db.create_db_tables_and_update_db_version();

  EXPECT_EQ(db.get_current_db_version(), DB_VERSION);
  // The count also shows that the table exists, since the query would fail without it. Creating
  // the schema adds no agent row.
  EXPECT_EQ(testing::dump(db, "SELECT count(*) FROM Agent"), "0");
  struct stat info {};
  ASSERT_EQ(stat(db.path().c_str(), &info), 0);
  // The mask cuts st_mode down to the permission bits, as the field also carries the file type.
  // 0600 leaves read and write to the owner and nothing to others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Types are compared exactly as declared, down to the space in "TINYINT (1)", and columns in
  // their stored order. SQLite puts a column added by ALTER TABLE last, so a new one belongs at
  // the end of its table's entry.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Agent",
       "AgentKey TEXT,AgentId TEXT,AgentName TEXT,AccountName TEXT,IsActive TINYINT (1),UtilsPath TEXT,"
       "MajorVersion INT,MinorVersion INT,PatchVersion INT,WorkingDir TEXT,WorkingDirChanged TINYINT (1),"
       "DownAlertPingInterval INTEGER,IsAutoUpdateEnabled INTEGER,SessionId TEXT,DownloadPackageVersion VARCHAR(255)"},
      {"Connection",
       "ConnectionId INTEGER,ServerType VARCHAR (20),ConnectionType VARCHAR (50),Host VARCHAR (20),Port INT (5),"
       "User TEXT,Password TEXT,UseSsh BOOLEAN,SshHost VARCHAR (20),SshPort INT (6),SshLocalMappedPort INT (6),"
       "SshUser TEXT,SshPassword TEXT,ConnectionName TEXT,ConnCredentialId INT,Version INTEGER,BackupUtil TEXT,"
       "Database "},
      {"DbVersion", "Id INTEGER,Version INTEGER"},
      {"RequestParameters", "RequestExpiration TEXT,RequestInterval INT"},
      {"JobSchedule",
       "Id INTEGER,JobId INTEGER,StartDate VARCHAR,Interval VARCHAR,BackupType TINYINT,BusinessDays VARCHAR,"
       "BeginAt TEXT,EndAt TEXT"},
      {"Job",
       "JobId INTEGER,JobName TEXT,JobInfo TEXT,JobVersion INTEGER,IsScheduled BOOLEAN,ScheduleInfo TEXT,"
       "LastRunAt DATETIME,JobCredentialsId INT,JobGlobalId INT,LastModifiedAt DATETIME,CreatedAt DATETIME,"
       "Oid VARCHAR(32),ServiceVersion TEXT,MessageId BIGINT,IsChecking TINYINT (1),CheckAt DATETIME"},
      {"JobCredentials",
       "JobCredentialsId INTEGER,Name TEXT,Version INT,JobCredentials TEXT,SqlConnection TEXT,"
       "JobCredentialsGlobalId INT,ServerType INT"},
      {"JobTrigger", "Id INTEGER,TriggerId INT,JobId INT,TriggerTypeId INT,TriggerSettings TEXT,Ord INT"},
      {"JobDestination",
       "JobId INTEGER,DestinationId INTEGER,DestinationConfiguration TEXT,Ord INTEGER,LastModifiedAt DATETIME"},
      {"Destination",
       "DestinationId INTEGER,DestinationType INTEGER,DestinationName TEXT,DestinationSettings TEXT,AccessInfo TEXT,"
       "DestinationVersion INTEGER,DestinationGlobalId INT,LastModifiedAt DATETIME,AccessTokenInfo TEXT,"
       "Oid VARCHAR(32)"},
      {"Backup",
       "Id INTEGER,RemoteId BIGINT,JobId INTEGER,BackupType CHAR(1),IsSuccess BOOLEAN,Size BIGINT,ArchiveSize BIGINT,"
       "StartTime DATETIME,EndTime DATETIME,MessageId BIGINT,BackupStatus TINYINT,BackupKey VARCHAR(32),"
       "IsSent BOOLEAN,Mode INT,Password NVARCHAR(512)"},
      {"BackupLog",
       "Id INTEGER,RemoteId BIGINT,BackupId INTEGER,ActionType VARCHAR(64),CreatedDate DATETIME,Severity TINYINT,"
       "BackupLogKey VARCHAR(32),IsForced BOOLEAN,Filled BOOLEAN"},
      {"BackupLogParam", "Id INTEGER,BackupLogId INTEGER,ParamName VARCHAR(64),ParamValue TEXT"},
      {"BackupObject",
       "Id INTEGER,RemoteId BIGINT,BackupId INTEGER,DestinationId INTEGER,ObjectType TINYINT,"
       "ObjectName NVARCHAR(512),ObjectNameHash VARBINARY(64),BackupDate DATETIME,IsSuccess BOOLEAN,"
       "Folder NVARCHAR(512),Size BIGINT,ArchiveSize BIGINT,BackupObjectKey VARCHAR(32)"},
      {"BackupObjectFile",
       "Id INTEGER,BackupObjectId INTEGER,FileName NVARCHAR(512),Exist BOOLEAN,OutId VARCHAR(128),FileSize BIGINT"},
      {"BackupObjectResult",
       "Id INTEGER,RemoteId BIGINT,BackupId INTEGER,ObjectType TINYINT,ObjectName NVARCHAR(512),BackupAt DATETIME,"
       "IsSuccess BOOLEAN,ObjectStatus TINYINT,BackupObjectResultKey VARCHAR(32),FullObjectName TEXT"},
      {"Message", "Id INTEGER,MessageId INTEGER,CreatedAt DATETIME,EndAt DATETIME"},
      {"Process",
       "Id INTEGER,Pid INTEGER,RunnerId INT,MainRunnerId INT,RunnerType INT,CreatedAt DATETIME,EndAt DATETIME"},
      {"ObjectBackupResult",
       "ObjectBackupResultId INTEGER,JobId INTEGER,ObjectType INTEGER,ObjectName TEXT,BackupType TEXT,"
       "BackupId INTEGER,IsSuccess BOOLEAN,BackupAt DATETIME,DbmsType TEXT,PathToBackup TEXT"},
      {"ObjectDestinationResult", "ObjectBackupResultId INTEGER,DestinationId INTEGER,IsSuccess BOOLEAN,BackupAt DATETIME"},
      {"DBMSState", "ConnectionId INT,State TINYINT (1),ChangeState DATETIME"},
      {"JobDestinationData", "Id INTEGER,JobId INTEGER,DestinationId INTEGER,LastCleanupAt DATETIME"},
      {"BackupNextDbmsType", "DbName TEXT,DbmsType TEXT,BackupType INT,ChangeState DATETIME"},
      {"BackupTypeSettings", "DbmsType TEXT,BackupType INT,Settings TEXT"},
      {"BackupChecksum", "JobId INT,DbName TEXT,BackupChecksum TEXT,SavedAt DATETIME"},
      {"DestinationAccessTokens", "DestinationId INTEGER,AccessToken TEXT,ExpiresAt DATETIME"},
      {"MySQLBinLogObject", "JobId INTEGER,BackupId INTEGER,BinlogIndexFile TEXT,LastSavedBinlog TEXT"},
      {"BackupFileDigest",
       "Id INTEGER,DestinationId INTEGER,Folder TEXT,FileName TEXT,OutId TEXT,Sha256 TEXT,Size BIGINT,"
       "SavedAt DATETIME"},
  };
  for (const auto& [table, cols] : expected) EXPECT_EQ(columns(db, table), cols) << table;
  // The loop above looks only at the tables listed, so this count is what notices an extra one. A
  // step that adds a table needs a new entry in the list.
  EXPECT_EQ(testing::dump(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
            std::to_string(expected.size()));
  // Defaults that readers rely on.
  db.execute("INSERT INTO Agent (AgentKey) VALUES ('k')");
  // Only AgentKey was set, so the rest are column defaults. The two empty places are empty strings
  // in UtilsPath and WorkingDir; a column without a default prints NULL, as SessionId does.
  EXPECT_EQ(testing::dump(db, "SELECT IsActive, UtilsPath, MajorVersion, WorkingDir, DownAlertPingInterval, "
                              "IsAutoUpdateEnabled, SessionId FROM Agent"),
            "0||1||0|1|NULL");
}

// Every older version ends with exactly the schema of a fresh file, and the rows of the tables
// its later steps do not recreate survive.
TEST_F(MigrationTest, EveryOlderVersionUpgradesToTheFreshSchemaKeepingItsRows) {
  std::string fresh;
  {
    // The reference file lives in a directory of its own and is closed before the block ends, so
    // only its schema text is carried into the loop.
    testing::TempDir dir;
    LocalDB reference(dir.path() + "fresh.db");
    reference.create_db_tables_and_update_db_version();
    fresh = schema_text(reference);
    reference.close_connection();
  }
  // Each version gets a new directory, because a file upgraded in one round would already be
  // current in the next. The later the start, the fewer steps run: from 10175 only 10179 is left.
  for (std::int64_t version : {1, 2, 3, 6, 1072, 10127, 10135, 10174, 10175}) {
    SCOPED_TRACE(version);
    testing::TempDir dir;
    LocalDB old(dir.path() + "old.db");
    build_old_schema(old, version);
    // These inserts run before the upgrade on every version in the list, so they may name only
    // columns that version 1 already has.
    old.execute("INSERT INTO Agent (AgentKey, AgentName) VALUES ('key', 'server-1')");
    old.execute("INSERT INTO Job (JobId, JobName, IsScheduled) VALUES (7, 'nightly', 1)");

    old.create_db_tables_and_update_db_version();

    EXPECT_EQ(old.get_current_db_version(), DB_VERSION);
    EXPECT_EQ(schema_text(old), fresh);
    EXPECT_EQ(testing::dump(old, "SELECT AgentKey, AgentName FROM Agent"), "key|server-1");
    // IsChecking and CheckAt were not given a value by the insert, so a row written before the
    // upgrade must read as 0 and NULL afterwards.
    EXPECT_EQ(testing::dump(old, "SELECT JobId, JobName, IsChecking, CheckAt FROM Job"), "7|nightly|0|NULL");
    old.close_connection();
  }
}

// From 10135 exactly the steps 10144, 10163, 10174, 10175 and 10179 run: tables created by earlier
// steps keep their rows, tables that later steps create are recreated empty.
TEST_F(MigrationTest, IntermediateVersionRunsExactlyTheLaterSteps) {
  build_old_schema(db, 10135);
  // The rows from here to the Connection insert go into tables that exist at 10135. If a later
  // step dropped and recreated one of them, its row would be gone after the upgrade.
  db.execute("INSERT INTO BackupChecksum (JobId, DbName, BackupChecksum) VALUES (1, 'db', 'abc')");
  db.execute("INSERT INTO BackupTypeSettings (DbmsType, BackupType) VALUES ('mysql', 1)");
  db.execute("INSERT INTO ObjectBackupResult (JobId, ObjectType, ObjectName, BackupType, BackupId, IsSuccess, BackupAt) "
             "VALUES (1, 1, 'db', 'f', 1, 1, '2024-01-01 00:00:00')");
  db.execute("INSERT INTO JobTrigger (TriggerId, JobId, TriggerTypeId) VALUES (3, 1, 2)");
  db.execute("INSERT INTO Connection (ServerType) VALUES ('mysql')");
  // Tables that only later steps make: an old file cannot have them, so rows here show that the
  // step dropped and recreated them.
  db.execute_script(
      "CREATE TABLE DestinationAccessTokens (DestinationId INTEGER, AccessToken TEXT);"
      "INSERT INTO DestinationAccessTokens VALUES (1, 'stale');"
      "CREATE TABLE MySQLBinLogObject (JobId INTEGER);"
      "INSERT INTO MySQLBinLogObject VALUES (1);");

  db.create_db_tables_and_update_db_version();

  EXPECT_EQ(testing::dump(db, "SELECT BackupChecksum FROM BackupChecksum"), "abc");
  EXPECT_EQ(testing::dump(db, "SELECT count(*) FROM BackupTypeSettings"), "1");
  // The old row survives and reads NULL in the columns it was never given. The trigger below shows
  // the other case, where Ord is filled with its default 0.
  EXPECT_EQ(testing::dump(db, "SELECT ObjectName, DbmsType, PathToBackup FROM ObjectBackupResult"), "db|NULL|NULL");
  EXPECT_EQ(testing::dump(db, "SELECT TriggerId, Ord FROM JobTrigger"), "3|0");
  EXPECT_EQ(testing::dump(db, "SELECT ServerType, BackupUtil, Database FROM Connection"), "mysql|NULL|NULL");
  EXPECT_EQ(testing::dump(db, "SELECT count(*) FROM DestinationAccessTokens"), "0");
  EXPECT_EQ(testing::dump(db, "SELECT count(*) FROM MySQLBinLogObject"), "0");
  EXPECT_EQ(columns(db, "MySQLBinLogObject"),
            "JobId INTEGER,BackupId INTEGER,BinlogIndexFile TEXT,LastSavedBinlog TEXT");
}

TEST_F(MigrationTest, CurrentVersionRunsNoStepAndRewritesTheVersion) {
  db.create_db_tables_and_update_db_version();
  // This row is the marker for a step having run: as the test above shows, upgrading recreates
  // MySQLBinLogObject empty, so the row can survive only if that step is skipped.
  db.execute("INSERT INTO MySQLBinLogObject VALUES (1, 2, '/var/log/mysql/bin.index', 'bin.000003')");
  db.execute("INSERT INTO Agent (AgentKey) VALUES ('key')");
  db.execute("UPDATE DbVersion SET Version = 10179");

  db.create_db_tables_and_update_db_version();

  EXPECT_EQ(testing::dump(db, "SELECT LastSavedBinlog FROM MySQLBinLogObject"), "bin.000003");
  EXPECT_EQ(testing::dump(db, "SELECT AgentKey FROM Agent"), "key");
  EXPECT_EQ(db.get_current_db_version(), DB_VERSION);
}

TEST_F(MigrationTest, FileWithoutVersionTableIsTreatedAsNew) {
  db.execute_script(
      "CREATE TABLE Agent (AgentKey TEXT);"
      "INSERT INTO Agent VALUES ('old');"
      "CREATE TABLE Notes (Text TEXT);"
      "INSERT INTO Notes VALUES ('kept');");
  // A missing DbVersion table is reported as nullopt, not as an error, so a file that holds other
  // tables can still be set up.
  EXPECT_EQ(db.get_current_db_version(), std::nullopt);

  db.create_db_tables_and_update_db_version();

  EXPECT_EQ(db.get_current_db_version(), DB_VERSION);
  // Treating the file as new means running from the first step, which drops the existing Agent
  // table. The "old" row is lost, and the table gets its full set of columns in place of the
  // single one.
  EXPECT_EQ(testing::dump(db, "SELECT count(*) FROM Agent"), "0");
  EXPECT_THAT(columns(db, "Agent"), HasSubstr("DownloadPackageVersion"));
  // Tables of other names are not the schema's business.
  EXPECT_EQ(testing::dump(db, "SELECT Text FROM Notes"), "kept");
}

TEST_F(MigrationTest, VersionTableWithoutRowOneCountsAsNoVersion) {
  // The number 10179 is there as bait: if the row with Id 2 were read, the file would pass for
  // current and no step would run. Only the row with Id 1 counts, and afterwards it is the only
  // one left.
  db.execute_script("CREATE TABLE DbVersion (Id INTEGER PRIMARY KEY, Version INTEGER); INSERT INTO DbVersion VALUES (2, 10179);");
  EXPECT_EQ(db.get_current_db_version(), std::nullopt);
  db.create_db_tables_and_update_db_version();
  EXPECT_EQ(testing::dump(db, "SELECT Id, Version FROM DbVersion"), "1|10179");
}

// A newer program's file: no step runs, no data is lost, and its version number stays, so that
// program does not repeat steps it already ran.
TEST_F(MigrationTest, NewerVersionKeepsItsDataAndItsNumber) {
  db.create_db_tables_and_update_db_version();
  db.execute("INSERT INTO Agent (AgentKey) VALUES ('key')");
  db.execute("INSERT INTO MySQLBinLogObject VALUES (1, 2, 'bin.index', 'bin.000009')");
  // 10200 is above DB_VERSION. The two rows inserted before it sit in tables that a run from the
  // first step would recreate, so both would vanish if an unknown number were taken for no
  // version.
  db.execute("UPDATE DbVersion SET Version = 10200");

  db.create_db_tables_and_update_db_version();

  EXPECT_EQ(testing::dump(db, "SELECT AgentKey FROM Agent"), "key");
  EXPECT_EQ(testing::dump(db, "SELECT LastSavedBinlog FROM MySQLBinLogObject"), "bin.000009");
  EXPECT_EQ(db.get_current_db_version(), 10200);
}

// A step and its version number stand or fall together: a step that fails half-way leaves
// nothing of itself, and the next start can run it in full.
TEST_F(MigrationTest, FailedStepLeavesNothingHalfDoneAndCanBeRunAgain) {
  build_old_schema(db, 10135);
  // The second script of step 10144 will find its column already there and fail.
  db.execute("ALTER TABLE ObjectBackupResult ADD COLUMN PathToBackup TEXT");

  EXPECT_THROW(db.create_db_tables_and_update_db_version(), DatabaseError);
  // The number stays at the last completed step, which is what tells the next start to begin again
  // with 10144.
  EXPECT_EQ(db.get_current_db_version(), 10135);
  // BackupUtil comes from a step after 10135, and the final check shows it arriving on the second
  // run. Its absence here means that the failed run left no column behind. Not needs the leading
  // colons because testing alone means dorvex::testing in this scope.
  EXPECT_THAT(columns(db, "Connection"), ::testing::Not(HasSubstr("BackupUtil")));

  // Taking away the clashing column is the only repair made. The step can then add its own, which
  // works only because the failed attempt left nothing else to collide with.
  db.execute("ALTER TABLE ObjectBackupResult DROP COLUMN PathToBackup");
  db.create_db_tables_and_update_db_version();
  EXPECT_EQ(db.get_current_db_version(), DB_VERSION);
  EXPECT_THAT(columns(db, "Connection"), HasSubstr("BackupUtil TEXT"));
}

TEST_F(MigrationTest, FileThatIsNotADatabaseIsRefusedAndLeftByteIdentical) {
  std::string content = "{\"this\": \"is a settings file, not a database\"}\n";
  // The filler makes the file far longer than SQLite's 100-byte header, so it is refused for what
  // it contains and not for being too short.
  content += std::string(4096, 'x');
  app.write_file("dorvex.db", content);
  // 0644 differs from the 0600 that a new database gets, so the check below would notice if the
  // permissions were tightened before the content was examined.
  chmod(db.path().c_str(), 0644);

  // Written as try and catch because the message is checked too: it has to give the reason and the
  // path. FAIL() returns from the test when nothing is thrown.
  try {
    db.create_db_tables_and_update_db_version();
    FAIL() << "a non-database file was accepted";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("is not an SQLite database"));
    EXPECT_THAT(error.what(), HasSubstr(db.path()));
  }
  EXPECT_EQ(read_bytes(db.path()), content);
  struct stat info {};
  ASSERT_EQ(stat(db.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // A leftover -wal file would mean that the refused file had been opened for writing in
  // write-ahead mode.
  EXPECT_FALSE(std::filesystem::exists(db.path() + "-wal"));
}

TEST_F(MigrationTest, DamagedDatabaseIsRefusedAndLeftByteIdentical) {
  db.create_db_tables_and_update_db_version();
  // 200 rows with 300 bytes of JobInfo each come to more than 60,000 bytes, enough for the table
  // to reach across the range overwritten below.
  for (int i = 0; i < 200; ++i) {
    db.execute("INSERT INTO Job (JobId, JobName, JobInfo, IsScheduled) VALUES (?, ?, ?, 0)",
               {i, "job " + std::to_string(i), std::string(300, 'j')});
  }
  // Recent rows may still sit in the -wal file. The checkpoint moves them into the main file and
  // empties the log, so the bytes read next are complete and no log content can be replayed over
  // the damage.
  db.fetch_all("PRAGMA wal_checkpoint(TRUNCATE)");
  db.close_connection();
  // Scribble over the middle of the file: the pages of the Job table.
  std::string bytes = read_bytes(db.path());
  // Guards the loop, which writes up to offset 35999, and stops the test before it could index
  // past the end.
  ASSERT_GT(bytes.size(), 40000u);
  // The first 12000 bytes, header included, stay intact, so the file still looks like an SQLite
  // database and the damage shows only when its pages are checked. The cast keeps the low byte of
  // i * 7: offset 12000 gets 32 and the next one 39.
  for (std::size_t i = 12000; i < 36000; ++i) bytes[i] = static_cast<char>(i * 7);
  {
    // The block closes the stream, and so flushes it, before the database is opened again.
    std::ofstream out(db.path(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  // Only the general Error is asked for, without any wording. The byte comparison after it makes
  // sure that refusing the file neither repaired nor rewrote anything.
  EXPECT_THROW(db.create_db_tables_and_update_db_version(), Error);
  EXPECT_EQ(read_bytes(db.path()), bytes);
}

}  // namespace
}  // namespace dorvex
