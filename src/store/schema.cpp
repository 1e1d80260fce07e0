/*
 * Holds the SQL text that builds the local database and hands it out in three parts: the numbered
 * steps, the index script and the script for tables outside the numbering. Nothing is run here; a
 * caller passes the scripts to the database. All of them are string literals, so the views in a
 * MigrationStep stay valid until exit. The parts depend on each other: later steps alter tables
 * that earlier ones create, and the indexes need the tables of step 1.
 */
#include "store/schema.h"

namespace dorvex {

namespace {

// Creates the base tables as they stand at version 1. Do not add a column here that a later step
// adds, as that ALTER TABLE would then fail on a duplicate column name: Agent, for instance, gains
// columns in steps 3, 5, 6 and 1072. The DROP before DbVersion also lets the INSERT of row (1, 1)
// succeed on a second run, since its primary key is free again. No foreign keys are declared, so
// columns such as JobId and BackupId link rows by value alone, and deleting a Job row leaves its
// Backup rows in place.
constexpr std::string_view kStep1 = R"sql(
DROP TABLE IF EXISTS Agent;
CREATE TABLE Agent (
  AgentKey TEXT DEFAULT NULL,
  AgentId TEXT DEFAULT NULL,
  AgentName TEXT DEFAULT NULL,
  AccountName TEXT DEFAULT NULL,
  IsActive TINYINT (1) DEFAULT 0,
  UtilsPath TEXT DEFAULT '',
  MajorVersion INT DEFAULT 1,
  MinorVersion INT DEFAULT 0,
  PatchVersion INT DEFAULT 0,
  WorkingDir TEXT DEFAULT '',
  WorkingDirChanged TINYINT (1) DEFAULT 0
);
DROP TABLE IF EXISTS Connection;
CREATE TABLE Connection (
  ConnectionId INTEGER PRIMARY KEY UNIQUE,
  ServerType VARCHAR (20) DEFAULT NULL,
  ConnectionType VARCHAR (50) DEFAULT NULL,
  Host VARCHAR (20) DEFAULT NULL,
  Port INT (5) DEFAULT NULL,
  User TEXT DEFAULT NULL,
  Password TEXT DEFAULT NULL,
  UseSsh BOOLEAN NOT NULL DEFAULT False,
  SshHost VARCHAR (20) DEFAULT NULL,
  SshPort INT (6) DEFAULT NULL,
  SshLocalMappedPort INT (6) DEFAULT NULL,
  SshUser TEXT DEFAULT NULL,
  SshPassword TEXT DEFAULT NULL,
  ConnectionName TEXT DEFAULT NULL,
  ConnCredentialId INT DEFAULT NULL,
  Version INTEGER NOT NULL DEFAULT (1)
);
DROP TABLE IF EXISTS DbVersion;
CREATE TABLE DbVersion (
  Id INTEGER PRIMARY KEY NOT NULL,
  Version INTEGER NOT NULL DEFAULT (1)
);
INSERT INTO DbVersion (Id, Version) VALUES (1, 1);
DROP TABLE IF EXISTS RequestParameters;
CREATE TABLE RequestParameters (
  RequestExpiration TEXT,
  RequestInterval INT
);
DROP TABLE IF EXISTS JobSchedule;
CREATE TABLE JobSchedule (
  Id INTEGER NOT NULL PRIMARY KEY ASC AUTOINCREMENT,
  JobId INTEGER NOT NULL,
  StartDate VARCHAR NOT NULL,
  Interval VARCHAR NOT NULL,
  BackupType TINYINT NOT NULL DEFAULT 1,
  BusinessDays VARCHAR NOT NULL DEFAULT '',
  BeginAt TEXT DEFAULT NULL,
  EndAt TEXT DEFAULT NULL
);
DROP TABLE IF EXISTS Job;
CREATE TABLE Job (
  JobId INTEGER NOT NULL PRIMARY KEY,
  JobName TEXT DEFAULT NULL,
  JobInfo TEXT DEFAULT NULL,
  JobVersion INTEGER DEFAULT NULL,
  IsScheduled BOOLEAN NOT NULL,
  ScheduleInfo TEXT DEFAULT NULL,
  LastRunAt DATETIME DEFAULT NULL,
  JobCredentialsId INT DEFAULT NULL,
  JobGlobalId INT NOT NULL DEFAULT 0,
  LastModifiedAt DATETIME DEFAULT NULL,
  CreatedAt DATETIME DEFAULT NULL,
  Oid VARCHAR(32) DEFAULT NULL,
  ServiceVersion TEXT DEFAULT NULL,
  MessageId BIGINT
);
DROP TABLE IF EXISTS JobCredentials;
CREATE TABLE JobCredentials (
  JobCredentialsId INTEGER NOT NULL PRIMARY KEY ASC,
  Name TEXT NOT NULL,
  Version INT NOT NULL DEFAULT 0,
  JobCredentials TEXT DEFAULT NULL,
  SqlConnection TEXT DEFAULT NULL,
  JobCredentialsGlobalId INT DEFAULT 0,
  ServerType INT NOT NULL DEFAULT 0
);
DROP TABLE IF EXISTS JobTrigger;
CREATE TABLE JobTrigger (
  Id INTEGER NOT NULL PRIMARY KEY ASC,
  TriggerId INT NOT NULL,
  JobId INT NOT NULL,
  TriggerTypeId INT NOT NULL,
  TriggerSettings TEXT DEFAULT NULL
);
DROP TABLE IF EXISTS JobDestination;
CREATE TABLE JobDestination (
  JobId INTEGER NOT NULL,
  DestinationId INTEGER NOT NULL,
  DestinationConfiguration TEXT DEFAULT NULL,
  Ord INTEGER DEFAULT 0,
  LastModifiedAt DATETIME DEFAULT NULL,
  PRIMARY KEY (JobId, DestinationId)
);
DROP TABLE IF EXISTS Destination;
CREATE TABLE Destination (
  DestinationId INTEGER NOT NULL PRIMARY KEY,
  DestinationType INTEGER NOT NULL,
  DestinationName TEXT DEFAULT NULL,
  DestinationSettings TEXT DEFAULT NULL,
  AccessInfo TEXT DEFAULT NULL,
  DestinationVersion INTEGER DEFAULT NULL,
  DestinationGlobalId INT NOT NULL DEFAULT 0,
  LastModifiedAt DATETIME DEFAULT NULL,
  AccessTokenInfo TEXT DEFAULT NULL,
  Oid VARCHAR(32) DEFAULT NULL
);
DROP TABLE IF EXISTS Backup;
CREATE TABLE Backup (
  Id INTEGER NOT NULL PRIMARY KEY ASC AUTOINCREMENT,
  RemoteId BIGINT,
  JobId INTEGER NOT NULL,
  BackupType CHAR(1) NOT NULL,
  IsSuccess BOOLEAN NOT NULL DEFAULT FALSE,
  Size BIGINT NOT NULL DEFAULT (0),
  ArchiveSize BIGINT NOT NULL DEFAULT (0),
  StartTime DATETIME NOT NULL,
  EndTime DATETIME DEFAULT NULL,
  MessageId BIGINT,
  BackupStatus TINYINT,
  BackupKey VARCHAR(32),
  IsSent BOOLEAN NOT NULL DEFAULT FALSE,
  Mode INT,
  Password NVARCHAR(512)
);
DROP TABLE IF EXISTS BackupLog;
CREATE TABLE BackupLog (
  Id INTEGER NOT NULL PRIMARY KEY ASC AUTOINCREMENT,
  RemoteId BIGINT,
  BackupId INTEGER NOT NULL,
  ActionType VARCHAR(64) NOT NULL,
  CreatedDate DATETIME NOT NULL,
  Severity TINYINT NOT NULL,
  BackupLogKey VARCHAR(32),
  IsForced BOOLEAN NOT NULL DEFAULT FALSE,
  Filled BOOLEAN
);
DROP TABLE IF EXISTS BackupLogParam;
CREATE TABLE BackupLogParam (
  Id INTEGER NOT NULL PRIMARY KEY ASC AUTOINCREMENT,
  BackupLogId INTEGER NOT NULL,
  ParamName VARCHAR(64) NOT NULL,
  ParamValue TEXT
);
DROP TABLE IF EXISTS BackupObject;
CREATE TABLE BackupObject (
  Id INTEGER NOT NULL PRIMARY KEY ASC AUTOINCREMENT,
  RemoteId BIGINT,
  BackupId INTEGER NOT NULL,
  DestinationId INTEGER NOT NULL,
  ObjectType TINYINT NOT NULL,
  ObjectName NVARCHAR(512) NOT NULL,
  ObjectNameHash VARBINARY(64) NOT NULL,
  BackupDate DATETIME NOT NULL,
  IsSuccess BOOLEAN NOT NULL,
  Folder NVARCHAR(512),
  Size BIGINT NOT NULL,
  ArchiveSize BIGINT NOT NULL,
  BackupObjectKey VARCHAR(32)
);
DROP TABLE IF EXISTS BackupObjectFile;
CREATE TABLE BackupObjectFile (
  Id INTEGER NOT NULL PRIMARY KEY ASC AUTOINCREMENT,
  BackupObjectId INTEGER NOT NULL,
  FileName NVARCHAR(512) NOT NULL,
  Exist BOOLEAN NOT NULL,
  OutId VARCHAR(128) DEFAULT NULL
);
DROP TABLE IF EXISTS BackupObjectResult;
CREATE TABLE BackupObjectResult (
  Id INTEGER NOT NULL PRIMARY KEY ASC AUTOINCREMENT,
  RemoteId BIGINT,
  BackupId INTEGER NOT NULL,
  ObjectType TINYINT NOT NULL,
  ObjectName NVARCHAR(512) NOT NULL,
  BackupAt DATETIME NOT NULL,
  IsSuccess BOOLEAN NOT NULL,
  ObjectStatus TINYINT NOT NULL,
  BackupObjectResultKey VARCHAR(32),
  FullObjectName TEXT NOT NULL
);
DROP TABLE IF EXISTS Message;
CREATE TABLE Message (
  Id INTEGER NOT NULL PRIMARY KEY ASC AUTOINCREMENT,
  MessageId INTEGER NOT NULL,
  CreatedAt DATETIME NOT NULL,
  EndAt DATETIME DEFAULT NULL
);
DROP TABLE IF EXISTS Process;
CREATE TABLE Process (
  Id INTEGER NOT NULL PRIMARY KEY ASC AUTOINCREMENT,
  Pid INTEGER NOT NULL,
  RunnerId INT NOT NULL,
  MainRunnerId INT NOT NULL,
  RunnerType INT NOT NULL,
  CreatedAt DATETIME NOT NULL,
  EndAt DATETIME DEFAULT NULL
);
)sql";

// ObjectBackupResult starts with eight columns here and has ten once step 10135 has added DbmsType
// and step 10144 PathToBackup, so both steps need this one to have run. ObjectDestinationResult
// has no key: the table accepts the same result and destination pair twice.
constexpr std::string_view kStep2 = R"sql(
DROP TABLE IF EXISTS ObjectBackupResult;
CREATE TABLE ObjectBackupResult (
  ObjectBackupResultId INTEGER NOT NULL PRIMARY KEY,
  JobId INTEGER NOT NULL,
  ObjectType INTEGER NOT NULL,
  ObjectName TEXT NOT NULL,
  BackupType TEXT NOT NULL,
  BackupId INTEGER NOT NULL,
  IsSuccess BOOLEAN NOT NULL,
  BackupAt DATETIME NOT NULL
);
DROP TABLE IF EXISTS ObjectDestinationResult;
CREATE TABLE ObjectDestinationResult (
  ObjectBackupResultId INTEGER NOT NULL,
  DestinationId INTEGER NOT NULL,
  IsSuccess BOOLEAN NOT NULL,
  BackupAt DATETIME NOT NULL
);
)sql";

// The ALTER TABLE needs the Agent table of step 1 and, unlike the two tables above it, cannot
// simply be repeated: SQLite has no IF NOT EXISTS for ADD COLUMN. A replay from step 1 works
// because Agent is recreated there without the column, while a replay of this step alone stops at
// a duplicate column name. Agent rows already present read the new column as 0.
constexpr std::string_view kStep3 = R"sql(
DROP TABLE IF EXISTS DBMSState;
CREATE TABLE DBMSState (
  ConnectionId INT NOT NULL,
  State TINYINT (1) DEFAULT 1,
  ChangeState DATETIME
);
DROP TABLE IF EXISTS JobDestinationData;
CREATE TABLE JobDestinationData (
  Id INTEGER NOT NULL PRIMARY KEY ASC AUTOINCREMENT,
  JobId INTEGER NOT NULL,
  DestinationId INTEGER NOT NULL,
  LastCleanupAt DATETIME
);
ALTER TABLE Agent ADD COLUMN DownAlertPingInterval INTEGER DEFAULT 0;
)sql";

// First of the two scripts of step 10132. The table has no key or unique constraint, so the schema
// itself does not hold it to one row per database; code that relies on that has to update or
// delete before it inserts.
constexpr std::string_view kStep10132a = R"sql(
DROP TABLE IF EXISTS BackupNextDbmsType;
CREATE TABLE BackupNextDbmsType (
  DbName TEXT DEFAULT NULL,
  DbmsType TEXT DEFAULT NULL,
  BackupType INT DEFAULT NULL,
  ChangeState DATETIME DEFAULT NULL
);
)sql";

// Second script of step 10132. BackupType is INT here but CHAR(1) in Backup and TEXT in
// ObjectBackupResult, and SQLite converts on storing by the declared type: the text '1' becomes
// the integer 1 in this table, while the integer 1 becomes the text '1' in those two.
constexpr std::string_view kStep10132b = R"sql(
DROP TABLE IF EXISTS BackupTypeSettings;
CREATE TABLE BackupTypeSettings (
  DbmsType TEXT DEFAULT NULL,
  BackupType INT DEFAULT NULL,
  Settings TEXT DEFAULT NULL
);
)sql";

// Runs as the second script of step 10135, after DbmsType is added to ObjectBackupResult. Table
// and column share the name BackupChecksum, so read a query on it with care.
constexpr std::string_view kStep10135b = R"sql(
DROP TABLE IF EXISTS BackupChecksum;
CREATE TABLE BackupChecksum (
  JobId INT DEFAULT NULL,
  DbName TEXT DEFAULT NULL,
  BackupChecksum TEXT DEFAULT NULL,
  SavedAt DATETIME DEFAULT NULL
);
)sql";

// The primary key allows one token per destination: a plain INSERT for a destination that already
// has one fails, so a renewal must replace or update the row. A NULL DestinationId is not refused,
// because SQLite fills an INTEGER PRIMARY KEY with a new number instead.
constexpr std::string_view kStep10175 = R"sql(
DROP TABLE IF EXISTS DestinationAccessTokens;
CREATE TABLE DestinationAccessTokens (
  DestinationId INTEGER NOT NULL PRIMARY KEY,
  AccessToken TEXT NOT NULL,
  ExpiresAt DATETIME NULL
);
)sql";

// Every column is NOT NULL, so a row needs both binlog texts when it is inserted. Without a key, a
// job can have many rows here.
constexpr std::string_view kStep10179 = R"sql(
DROP TABLE IF EXISTS MySQLBinLogObject;
CREATE TABLE MySQLBinLogObject (
  JobId INTEGER NOT NULL,
  BackupId INTEGER NOT NULL,
  BinlogIndexFile TEXT NOT NULL,
  LastSavedBinlog TEXT NOT NULL
);
)sql";

// The unsent-log read, the children of a run and the once-only message check look rows up by
// these columns; without the indexes each of them scans its table.
constexpr std::string_view kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS IdxBackupLogBackupRemote ON BackupLog (BackupId, RemoteId);
CREATE INDEX IF NOT EXISTS IdxBackupLogKey ON BackupLog (BackupLogKey);
CREATE INDEX IF NOT EXISTS IdxBackupLogParamLog ON BackupLogParam (BackupLogId);
CREATE INDEX IF NOT EXISTS IdxBackupJob ON Backup (JobId);
CREATE INDEX IF NOT EXISTS IdxBackupKey ON Backup (BackupKey);
CREATE INDEX IF NOT EXISTS IdxBackupObjectBackup ON BackupObject (BackupId);
CREATE INDEX IF NOT EXISTS IdxBackupObjectFileObject ON BackupObjectFile (BackupObjectId);
CREATE INDEX IF NOT EXISTS IdxBackupObjectResultBackup ON BackupObjectResult (BackupId);
CREATE INDEX IF NOT EXISTS IdxMessageMessageId ON Message (MessageId);
CREATE INDEX IF NOT EXISTS IdxProcessRunner ON Process (RunnerId, RunnerType);
)sql";

// The SHA-256 and size of every file this agent stored at a destination, by where it is stored:
// a download from there is checked against them. Rows go when cleanup deletes the file.
constexpr std::string_view kUnnumbered = R"sql(
CREATE TABLE IF NOT EXISTS BackupFileDigest (
  Id INTEGER NOT NULL PRIMARY KEY ASC AUTOINCREMENT,
  DestinationId INTEGER NOT NULL,
  Folder TEXT NOT NULL,
  FileName TEXT NOT NULL,
  OutId TEXT DEFAULT NULL,
  Sha256 TEXT NOT NULL,
  Size BIGINT NOT NULL,
  SavedAt DATETIME NOT NULL
);
CREATE INDEX IF NOT EXISTS IdxBackupFileDigestFile ON BackupFileDigest (DestinationId, FileName);
)sql";

// Builds the step list once, on the first call, and keeps it until exit. Gaps between the numbers
// do no harm because only their order counts: a file at version 10135 runs 10144, 10163, 10174,
// 10175 and 10179. A new step therefore belongs at the end with a higher number; one slipped in as
// 10140 would never reach files already past it. FileSize in step 10114 needs its DEFAULT 0, since
// SQLite refuses to add a NOT NULL column without a non-null default.
const std::vector<MigrationStep>& steps() {
  static const std::vector<MigrationStep> all{
      {1, {kStep1}},
      {2, {kStep2}},
      {3, {kStep3}},
      {5, {"ALTER TABLE Agent ADD COLUMN IsAutoUpdateEnabled INTEGER DEFAULT 1;"}},
      {6, {"ALTER TABLE Agent ADD COLUMN SessionId TEXT DEFAULT NULL;"}},
      {1072, {"ALTER TABLE Agent ADD COLUMN DownloadPackageVersion VARCHAR(255) DEFAULT NULL;"}},
      {10107, {"ALTER TABLE Job ADD COLUMN IsChecking TINYINT (1) DEFAULT 0;"}},
      {10114, {"ALTER TABLE BackupObjectFile ADD COLUMN FileSize BIGINT NOT NULL DEFAULT 0;"}},
      {10127, {"ALTER TABLE Job ADD COLUMN CheckAt DATETIME DEFAULT NULL;"}},
      {10132, {kStep10132a, kStep10132b}},
      {10135, {"ALTER TABLE ObjectBackupResult ADD COLUMN DbmsType TEXT DEFAULT NULL;", kStep10135b}},
      {10144,
       {"ALTER TABLE Connection ADD COLUMN BackupUtil TEXT DEFAULT NULL;",
        "ALTER TABLE ObjectBackupResult ADD COLUMN PathToBackup TEXT DEFAULT NULL;"}},
      {10163, {"ALTER TABLE JobTrigger ADD COLUMN Ord INT DEFAULT 0;"}},
      {10174, {"ALTER TABLE Connection ADD COLUMN Database DEFAULT NULL;"}},
      {10175, {kStep10175}},
      {10179, {kStep10179}},
  };
  return all;
}

}  // namespace

// The span points into the static list, so callers may keep it without copying.
std::span<const MigrationStep> migration_steps() { return steps(); }

// Run this after step 1 at the earliest, because CREATE INDEX fails when its table is missing.
// Dropping a table drops its indexes too, so a replay of step 1 makes this script necessary again.
// IF NOT EXISTS compares names alone: changing the columns of an index here does not alter files
// that already have one of that name.
std::string_view supporting_indexes() { return kIndexes; }

// Depends on no numbered step, as the script creates its own table before the index on it. A
// column added to that CREATE TABLE would not reach files where the table exists already.
std::string_view unnumbered_tables() { return kUnnumbered; }

}  // namespace dorvex
