// Both phases of the job settings record against a private local database holding an agent, a
// connection, a job, its destinations and triggers; the DBMS side is a scripted planner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "core/backup_types.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "jobs/job_settings.h"
#include "store/local_db.h"
#include "support/temp_app_dir.h"
#include "util/dates.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs both phases of JobSettings against a freshly filled database, with fakes for the machine
// and the DBMS. Phase one, get_initial_job_settings, turns a JobRequest into a record and
// registers the run as database rows and a folder. Phase two, get_job_settings, takes that record,
// fills in what the stored rows and the planner give, and returns it. The tests call phase one
// first, because phase two needs its record. The fixture owns the database and the fakes, so a
// test can steer a fake before a phase and read it afterwards. This fixed time makes the expected
// folder and backup names exact.
const DateTime kNow{2026, 12, 15, 13, 7, 45, 0};

// Stands in for the machine a run is on. The public fields are switches that a test sets before it
// calls phase one.
class FakeEnvironment : public RunEnvironment {
 public:
  std::int64_t process_id() override { return pid; }
  bool is_intensive_mode() override { return intensive; }
  std::string create_run_folder(const std::string& working_dir, std::int64_t job_id) override {
    // The message comes back inside phase one's own wording: "disk full" becomes "Failed to set
    // job settings. "disk full". ", which the failure test compares in full.
    if (fail_folder) throw Error("disk full");
    // The folder is really created, under a name built from kNow: job 7 gives b_7_1215130745, that
    // is month 12, day 15, 13:07:45. The clock here and the path expected in the phase one test
    // have to change together.
    return create_backup_run_folder(working_dir, job_id, kNow);
  }
  std::int64_t free_space(const std::string&) override { return 5000; }
  DateTime local_now() override { return kNow; }

  // The real process id, so that the process row written by phase one can be compared with
  // getpid().
  std::int64_t pid = ::getpid();
  bool intensive = false;
  bool fail_folder = false;
};

// Answers like the DBMS facade: a name made of the database and the type, the requested type
// unless a database is told to change it.
class FakePlanner : public DatabasePlanner {
 public:
  std::vector<std::string> get_non_system_databases(const json&) override { return server_databases; }
  PlannedBackup get_backup_settings(const json& record, const std::string& database,
                                    const std::string& job_backup_type) override {
    // Keeps the server type of the latest call only. It lets a test check what phase two had put
    // in the record by the time it asked the planner.
    seen_server_type = record.value("ServerType", "");
    PlannedBackup plan;
    // The count() check comes first because operator[] on a map would insert an empty type for a
    // database that has no entry.
    plan.backup_type = changed_types.count(database) ? changed_types[database] : job_backup_type;
    // The name has a colon for every type. Replacing it for incremental backups is therefore the
    // work of JobSettings, not of this fake.
    plan.backup_name = database + "2026-12-15 13:07";
    // A raise is reported only when the type differs from the request. With FULL asked and crm
    // mapped to INC, crm gets the raise type and data, while shop leaves both unset.
    if (plan.backup_type != job_backup_type) {
      plan.raise_type = std::string(backup_log_raise::PREVIOUS_BACKUP_HAS_FAILED);
      plan.raise_data = {{"DatabaseName", database}, {"CurrentBackupType", plan.backup_type}};
    }
    return plan;
  }

  std::vector<std::string> server_databases;
  std::map<std::string, std::string> changed_types;
  std::string seen_server_type;
};

// Builds a job document with folder backup disabled and compression enabled. The first argument
// lands inside DatabaseBackupInfo and the second after JobScripts, so both must be well-formed XML
// fragments. With no second argument the document has no EmailInfo element, which the email test
// depends on.
std::string job_info(const std::string& databases, const std::string& extra = "", const std::string& job_type = "Backup") {
  return "<?xml version=\"1.0\" encoding=\"utf-16\"?><JobInfo JobType=\"" + job_type +
         "\"><DatabaseBackupInfo>" + databases +
         "</DatabaseBackupInfo><FolderBackupInfo Enabled=\"false\"/><CompressionInfo IsCompressionEnabled=\"true\" "
         "Password=\"\" EncryptionMethod=\"\"/><JobScripts/>" + extra + "</JobInfo>";
}

class JobSettingsTest : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so rows never carry over between tests. The
  // tables must exist before the first insert. Job 7 reaches the connection through credentials id
  // 12, which the connection and the saved job credential share.
  void SetUp() override {
    db.create_db_tables_and_update_db_version();
    db.add_new_agent({{"AgentKey", "key-1"}, {"AgentId", "agent-9"}, {"AgentName", "db01"}, {"AccountName", "Ann Admin"},
                      {"IsActive", true}, {"Profile", {{"WorkingDir", work.path()}}}},
                     {{"mysql-path", "/usr/bin/mysql"}}, {{"major_version", 1}, {"minor_version", 11}, {"patch_version", 4}},
                     "session");
    NewConnection connection;
    connection.server_type = "mysql";
    connection.connection_type = "tcp/ip";
    connection.host = "127.0.0.1";
    connection.port = 3306;
    connection.user = "backup";
    connection.password = "pw";
    connection.connection_name = "main";
    connection.credential_id = 12;
    db.add_connection(connection);
    db.save_job_credential(12, "main", 4);
    add_job(7, job_info("<Databases><Database>shop</Database><Database>crm</Database></Databases>",
                        "<EmailInfo Enabled=\"true\"><FailureMail AddressTo=\"ops@x\"/></EmailInfo>"));
  }

  // Stores a job that uses credentials 12 unless told otherwise. Passing an id without a stored
  // connection, such as 77, sets up the deleted connection case.
  void add_job(std::int64_t id, const std::string& info, std::int64_t credentials = 12, bool scheduled = false,
               const std::string& schedule = "") {
    json row = {{"JobId", id}, {"JobName", "nightly " + std::to_string(id)}, {"JobInfo", info},
                {"JobCredentialsId", credentials}, {"IsScheduled", scheduled}};
    // Without a schedule the key is left out of the row altogether instead of being stored as an
    // empty text.
    if (!schedule.empty()) row["ScheduleInfo"] = schedule;
    db.add_job(row);
  }

  // Stores a destination and attaches it to the job. The type and the keep days go into the job's
  // link to the destination, the path into the destination itself. Phase two has to merge both:
  // destination 32 ends up with the path ending in d32 and with KeepDays 3.
  void add_folder_destination(std::int64_t job, std::int64_t id, const std::string& type, std::int64_t order) {
    db.add_destination({{"DestinationId", id}, {"DestinationName", "d" + std::to_string(id)}, {"DestinationType", 1},
                        {"DestinationSettings", "<S Path=\"" + target.path() + "d" + std::to_string(id) + "\"/>"}});
    db.add_job_destination(job, id, "<C JobDestinationType=\"" + type + "\"><KeepInfo KeepDays=\"3\"/></C>", order);
  }

  // A valid manual FULL request for the fixture's job. Tests change single fields of the copy they
  // get.
  JobRequest request(std::int64_t job_id = 7, const std::string& type = "FULL") {
    JobRequest r;
    r.job_id = job_id;
    r.job_backup_type = type;
    r.job_mode = backup_job_mode::MANUAL;
    r.message_id = 555;
    return r;
  }

  // Returns the message of an Error, or "(no error)" when the body finishes, so a missing throw
  // shows up as a text mismatch. Exceptions of other types pass through and fail the test.
  std::string error_of(const std::function<void()>& body) {
    try {
      body();
    } catch (const Error& error) {
      return error.what();
    }
    return "(no error)";
  }

  // Members are built in this order and destroyed in reverse, so the application directory is
  // there before db is constructed and is removed only after db is gone. Keep it above db.
  testing::TempAppDir app;
  testing::TempDir work;
  testing::TempDir target;
  LocalDB db;
  FakeEnvironment environment;
  FakePlanner planner;
};

// Phase one has three lasting effects besides the record: the folder on disk, a run row without an
// end time, and a process row whose MainRunnerId is the id of that run row.
TEST_F(JobSettingsTest, PhaseOneOpensTheRun) {
  environment.intensive = true;
  JobSettings settings(db, environment, planner);
  JobRequest r = request();
  r.is_console_mode = true;
  const json& record = settings.get_initial_job_settings(r);

  const std::string folder = work.path() + "dorvex_t/b_7_1215130745/";
  EXPECT_EQ(folder, record["PathToBackup"]);
  EXPECT_TRUE(fs::is_directory(folder));
  auto run = db.get_backup_by_id(record["BackupId"].get<std::int64_t>());
  ASSERT_TRUE(run);
  EXPECT_EQ(7, run->integer("JobId"));
  EXPECT_EQ(555, run->integer("MessageId"));
  EXPECT_EQ(run->text("BackupKey"), record["BackupKey"].get<std::string>());
  EXPECT_TRUE(run->is_null("EndTime"));
  auto processes = db.get_process(7, process_types::BACKUP);
  ASSERT_EQ(1u, processes.size());
  EXPECT_EQ(::getpid(), processes[0].integer("Pid"));
  EXPECT_EQ(record["BackupId"].get<std::int64_t>(), processes[0].integer("MainRunnerId"));

  // Holds the plain values only; the generated ids, the key and the folder are checked above.
  // Databases is still an empty array although the job names shop and crm, since phase two is what
  // fills it.
  const json expected = {{"AgentKey", "key-1"}, {"BackupAt", "2026-12-15 13:07:45.000000"}, {"MessageId", 555},
                         {"JobId", 7}, {"JobMode", 1}, {"BackupType", "FULL"}, {"JobBackupType", "FULL"},
                         {"JobCredentialsId", 12}, {"JobName", "nightly 7"},
                         {"IsConsoleMode", true}, {"IsEncryptionEnabled", nullptr},
                         {"Databases", json::array()},
                         {"IsSilentMode", false}, {"BackupTypeForTrigger", nullptr}, {"FreeFolderSpace", 5000},
                         {"IsMaintenanceJob", false},
                         {"EmailInfoEnabled", true}, {"FailureMailAddressTo", "ops@x"}};
  // The key is streamed into the failure message, because the two compared values alone would not
  // tell which entry differs.
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(value, record[key]) << key;
  EXPECT_NE(std::string::npos, record["JobInfo"].get<std::string>().find("<Database>shop</Database>"));
}

// A document in the request wins over the stored one. The stored job 7 has mails enabled with an
// address, yet the bare EmailInfo element sent here gives EmailInfoEnabled false and no address
// key at all. Unset optional fields of the request become null in the record.
TEST_F(JobSettingsTest, PhaseOneTakesTheRequestsDocumentAndTheQuietMode) {
  JobSettings settings(db, environment, planner);
  JobRequest r = request();
  r.message_id.reset();
  r.job_info = job_info("", "<EmailInfo/>");
  const json& record = settings.get_initial_job_settings(r);
  EXPECT_EQ(*r.job_info, record["JobInfo"]);
  EXPECT_EQ(true, record["IsSilentMode"]);
  EXPECT_EQ(nullptr, record["MessageId"]);
  EXPECT_EQ(nullptr, record["IsConsoleMode"]);
  EXPECT_EQ(false, record["EmailInfoEnabled"]);
  EXPECT_FALSE(record.contains("FailureMailAddressTo"));
}

// How much is left behind depends on how far phase one got. An unknown job or a wrong backup type
// fails before a run row exists. A failing folder comes later, so the run row remains while the
// process row is taken away again.
TEST_F(JobSettingsTest, PhaseOneFailuresRemoveTheRegistration) {
  {
    JobSettings settings(db, environment, planner);
    EXPECT_EQ("Failed to set job settings. \"The job with id=99 is not found. \". ",
              error_of([&] { settings.get_initial_job_settings(request(99)); }));
    EXPECT_TRUE(db.get_all_process().empty());
    EXPECT_TRUE(db.get_backups_by_job_id(99).empty());
    EXPECT_EQ("Failed to set job settings. \"The job request has a wrong \"JobBackupType\": \"FOLDER\". \". ",
              error_of([&] { settings.get_initial_job_settings(request(7, "FOLDER")); }));
    EXPECT_TRUE(db.get_backups_by_job_id(7).empty());
  }
  {
    environment.fail_folder = true;
    JobSettings settings(db, environment, planner);
    EXPECT_EQ("Failed to set job settings. \"disk full\". ",
              error_of([&] { settings.get_initial_job_settings(request()); }));
    EXPECT_TRUE(db.get_process(7, process_types::BACKUP).empty());
    // The run row stays unfinished for the lost-run collector.
    auto runs = db.get_backups_by_job_id(7);
    // Exactly one row also confirms that the rejected FOLDER request for the same job did not add
    // one.
    ASSERT_EQ(1u, runs.size());
    EXPECT_TRUE(runs[0].is_null("EndTime"));
  }
  {
    environment.fail_folder = false;
    add_job(8, "<JobInfo JobType=\"Backup\"");
    JobSettings settings(db, environment, planner);
    std::string text = error_of([&] { settings.get_initial_job_settings(request(8)); });
    // Only the start of the message is compared, since the parser's own detail follows it.
    EXPECT_EQ(0u, text.find("Failed to set job settings. \"The job document is not a well-formed XML document")) << text;
    EXPECT_TRUE(db.get_process(8, process_types::BACKUP).empty());
  }
}

// Follows one run through all of phase two. Destinations and triggers are stored in an order that
// differs from the expected one, and crm is given another backup type than requested, so that
// sorting and type changes are visible in the result.
TEST_F(JobSettingsTest, PhaseTwoFillsAgentConnectionDocumentDestinationsTriggersAndDatabases) {
  add_folder_destination(7, 31, "Emergency", 0);
  add_folder_destination(7, 32, "Normal", 1);
  add_folder_destination(7, 33, "Normal", 2);
  // Stored first but with Ord 2, so it must come second in JobTriggers. Its backup type "Full" is
  // expected back as "FULL".
  db.add_trigger({{"TriggerId", 2}, {"JobId", 7}, {"TriggerTypeId", 1}, {"Ord", 2},
                  {"TriggerSettings", "<T AgentId=\"agent-9\" JobCredentialsId=\"12\" WaitForComplete=\"false\">"
                                      "<BackupTypes><BackupType BackupType=\"Full\"/></BackupTypes></T>"}});
  db.add_trigger({{"TriggerId", 1}, {"JobId", 7}, {"TriggerTypeId", 3}, {"Ord", 1},
                  {"TriggerSettings", "<T AgentId=\"agent-9\" JobCredentialsId=\"12\" WaitForComplete=\"true\">"
                                      "<DestitnationId>31</DestitnationId></T>"}});
  planner.changed_types["crm"] = "INC";

  JobSettings settings(db, environment, planner);
  // A copy, not a reference, because the test adds a key before phase two. The added
  // BackupRemoteId must survive into the result.
  json record = settings.get_initial_job_settings(request());
  record["BackupRemoteId"] = 4242;
  const json& out = settings.get_job_settings(record);

  EXPECT_EQ(4242, out["BackupRemoteId"]);
  EXPECT_EQ("Ann Admin", out["UserFullName"]);
  EXPECT_EQ("db01", out["ClientName"]);
  EXPECT_EQ("1.11.4", out["ClientVersion"]);
  EXPECT_EQ("agent-9", out["AgentId"]);
  // UtilsPath is a text that holds JSON. Parsing it first keeps the comparison free of spacing and
  // formatting.
  EXPECT_EQ(json({{"mysql-path", "/usr/bin/mysql"}}), json::parse(out["UtilsPath"].get<std::string>()));
  EXPECT_EQ("mysql", out["ServerType"]);
  EXPECT_EQ("127.0.0.1", out["Host"]);
  EXPECT_EQ(3306, out["Port"]);
  EXPECT_EQ(12, out["ConnCredentialId"]);
  // The password stays in its stored, encrypted form.
  EXPECT_NE(std::string::npos, out["Password"].get<std::string>().find("nonce"));
  EXPECT_EQ("Backup", out["JobType"]);
  EXPECT_EQ(true, out["IsCompressionEnabled"]);
  EXPECT_EQ(json({"shop", "crm"}), out["Databases"]);

  // Emergency destinations come last, the others in stored order.
  ASSERT_EQ(3u, out["Destinations"].size());
  std::vector<std::int64_t> ids;
  for (const auto& d : out["Destinations"]) ids.push_back(d["destination_id"].get<std::int64_t>());
  // The stored order is 31, 32, 33. Number 31 is of type Emergency and moves behind the two Normal
  // ones, which keep their order, giving 32, 33, 31.
  EXPECT_EQ((std::vector<std::int64_t>{32, 33, 31}), ids);
  EXPECT_EQ(1, out["Destinations"][2]["is_extreme"]);
  EXPECT_EQ(0, out["Destinations"][0]["is_extreme"]);
  EXPECT_EQ(target.path() + "d32", out["Destinations"][0]["settings"]["DestinationPath"]);
  EXPECT_EQ(3, out["Destinations"][0]["settings"]["KeepDays"]);
  // The typed list from destinations() has to match the JSON list in order, and it also carries an
  // instance for each destination.
  ASSERT_EQ(3u, settings.destinations().size());
  EXPECT_EQ(31, settings.destinations()[2].destination_id);
  EXPECT_NE(nullptr, settings.destinations()[0].instance);

  ASSERT_EQ(2u, out["JobTriggers"].size());
  // The values taken from the trigger's XML stay texts, such as "12" and "true", while the ids
  // from the row itself are numbers. The lists the XML does not mention are present but empty.
  EXPECT_EQ(json::parse(R"({"DestinationId": "31", "Databases": [], "BackupTypes": [],
      "RestoreScripts": {"ScriptsBefore": [], "ScriptsAfter": []}, "TriggerId": 1, "JobId": 7, "TriggerTypeId": 3,
      "AgentId": "agent-9", "JobCredentialsId": "12", "WaitForComplete": "true"})"),
            out["JobTriggers"][0]);
  EXPECT_EQ(json({"FULL"}), out["JobTriggers"][1]["BackupTypes"]);

  ASSERT_EQ(2u, out["DatabaseBackups"].size());
  const json& shop = out["DatabaseBackups"][0];
  EXPECT_EQ("shop", shop["DatabaseName"]);
  EXPECT_EQ("shop2026-12-15 13:07", shop["BackupName"]);
  EXPECT_EQ("FULL", shop["CurrentBackupType"]);
  EXPECT_EQ(nullptr, shop["BackupTypeRaiseType"]);
  EXPECT_EQ(".sql", shop["BackupExtension"]);
  EXPECT_EQ(false, shop["ShouldGetDumpChecksum"]);
  EXPECT_EQ(out["BackupId"], shop["BackupId"]);
  EXPECT_EQ(7, shop["BackupJobId"]);
  EXPECT_EQ(false, shop["IsIncBackupEnabled"]);
  EXPECT_EQ(nullptr, shop["PathToPreviousBackup"]);
  EXPECT_EQ(work.path(), shop["BackupWorkingDir"]);
  const json& crm = out["DatabaseBackups"][1];
  EXPECT_EQ("crm2026-12-15 13_07", crm["BackupName"]);  // incremental names carry no ":"
  // FULL was requested; the planner's answer wins. The empty extension and the changed name go
  // with the INC type.
  EXPECT_EQ("INC", crm["CurrentBackupType"]);
  EXPECT_EQ("", crm["BackupExtension"]);
  EXPECT_EQ("PREVIOUS_BACKUP_HAS_FAILED", crm["BackupTypeRaiseType"]);
  EXPECT_EQ(json({{"DatabaseName", "crm"}, {"CurrentBackupType", "INC"}}), crm["BackupTypeRaiseData"]);
}

// The listed database comes first, then the server's. From a, b, test1, an empty name and my_test,
// a is not repeated, test1 matches ^test, and the empty name is dropped. The anchor keeps my_test
// in, so three names remain.
TEST_F(JobSettingsTest, AllNonSystemDatabasesAddsTheServersOnesNotExcluded) {
  add_job(9, job_info("<AllNonSystemDatabases>true</AllNonSystemDatabases><Databases><Database>a</Database>"
                      "</Databases><ExcludeDatabases><Database>^test</Database></ExcludeDatabases>"));
  planner.server_databases = {"a", "b", "test1", "", "my_test"};
  JobSettings settings(db, environment, planner);
  const json& out = settings.get_job_settings(settings.get_initial_job_settings(request(9)));
  EXPECT_EQ(json({"a", "b", "my_test"}), out["Databases"]);
  EXPECT_EQ(3u, out["DatabaseBackups"].size());
}

TEST_F(JobSettingsTest, AnInvalidExclusionPatternIsAJobError) {
  add_job(9, job_info("<AllNonSystemDatabases>true</AllNonSystemDatabases><ExcludeDatabases><Database>(unclosed"
                      "</Database></ExcludeDatabases>"));
  planner.server_databases = {"a"};
  JobSettings settings(db, environment, planner);
  // Phase one accepts the bad pattern; it is looked at only in phase two. The same holds for the
  // errors in the next test, and phase two's messages lack the "Failed to set job settings"
  // prefix.
  json record = settings.get_initial_job_settings(request(9));
  EXPECT_EQ(0u, error_of([&] { settings.get_job_settings(record); })
                    .find("The database exclusion pattern \"(unclosed\" is not a valid regular expression"));
}

TEST_F(JobSettingsTest, PhaseTwoFailures) {
  // The job's connection was deleted.
  add_job(10, job_info("<Databases><Database>a</Database></Databases>"), 77);
  {
    JobSettings settings(db, environment, planner);
    json record = settings.get_initial_job_settings(request(10));
    EXPECT_EQ("The connection with id=77 is not found. ", error_of([&] { settings.get_job_settings(record); }));
  }
  // Nothing to back up.
  add_job(11, job_info("<Databases/>"));
  {
    JobSettings settings(db, environment, planner);
    json record = settings.get_initial_job_settings(request(11));
    EXPECT_EQ("Databases and folders are not selected. ", error_of([&] { settings.get_job_settings(record); }));
  }
  // A required attribute missing from the document.
  add_job(12, "<JobInfo JobType=\"Backup\"><CompressionInfo Password=\"\" EncryptionMethod=\"\"/></JobInfo>");
  {
    JobSettings settings(db, environment, planner);
    json record = settings.get_initial_job_settings(request(12));
    EXPECT_EQ("The element CompressionInfo of the job document has no \"IsCompressionEnabled\" attribute. ",
              error_of([&] { settings.get_job_settings(record); }));
  }
  // Without the DBMS layer wired in, a run with databases fails loudly instead of pretending.
  {
    UnavailableDatabasePlanner unavailable;
    JobSettings settings(db, environment, unavailable);
    json record = settings.get_initial_job_settings(request());
    EXPECT_NE(std::string::npos, error_of([&] { settings.get_job_settings(record); }).find("is not available yet"));
  }
}

// A backup job may consist of folders only. It then gets an empty DatabaseBackups array, whereas a
// maintenance job gets no such key. The first document has no CompressionInfo element and still
// passes; only an element without its required attribute is an error.
TEST_F(JobSettingsTest, FoldersAloneAreEnoughAndMaintenanceJobsSkipTheBackupParts) {
  add_job(13, "<JobInfo JobType=\"Backup\"><FolderBackupInfo><Folders><F Path=\"/srv\" Name=\"srv\"/></Folders>"
              "</FolderBackupInfo></JobInfo>");
  {
    JobSettings settings(db, environment, planner);
    const json& out = settings.get_job_settings(settings.get_initial_job_settings(request(13)));
    EXPECT_EQ(json::array(), out["DatabaseBackups"]);
    // The folder's name followed by the time down to the minute: srv and 2026-12-15 13:07 give
    // srv202612151307, without the seconds.
    EXPECT_EQ("srv202612151307", out["FolderBackups"][0]["file_name"]);
  }
  add_job(14, job_info("", "", "Maintenance"));
  // Attached on purpose, so that the missing Destinations key shows they were skipped and not
  // merely absent.
  add_folder_destination(14, 41, "Normal", 0);
  {
    JobSettings settings(db, environment, planner);
    JobRequest r = request(14);
    r.is_maintenance_job = true;
    const json& out = settings.get_job_settings(settings.get_initial_job_settings(r));
    EXPECT_EQ("Maintenance", out["JobType"]);
    EXPECT_FALSE(out.contains("Destinations"));
    EXPECT_FALSE(out.contains("DatabaseBackups"));
    EXPECT_TRUE(settings.destinations().empty());
  }
}

// BackupUtil on the connection replaces the server type mysql, and the planner already sees the
// new value. The previous result is stored for shop only, so crm keeps null. Even a FULL backup
// has an empty extension here.
TEST_F(JobSettingsTest, XtraBackupConnectionsAndPreviousResults) {
  db.update_connection_param(1, "BackupUtil", std::string("xtrabackup"));
  db.save_current_backup_data(7, std::string("/backups/shop_full"), 1, "shop", "f", std::string("xtrabackup"), 3);
  JobSettings settings(db, environment, planner);
  const json& out = settings.get_job_settings(settings.get_initial_job_settings(request()));
  EXPECT_EQ("xtrabackup", out["ServerType"]);
  EXPECT_EQ("xtrabackup", planner.seen_server_type);
  EXPECT_EQ("/backups/shop_full", out["DatabaseBackups"][0]["PathToPreviousBackup"]);
  EXPECT_EQ(1, out["DatabaseBackups"][0]["PreviousBackupType"]);
  EXPECT_EQ(nullptr, out["DatabaseBackups"][1]["PathToPreviousBackup"]);
  EXPECT_EQ("", out["DatabaseBackups"][0]["BackupExtension"]);
}

// The checksum flag for a database of job 7 depends on the other scheduled jobs. Job 20 backs up
// shop incrementally, so shop needs it; job 21 names crm but has its incremental part disabled, so
// crm does not.
TEST_F(JobSettingsTest, DumpChecksumOnlyForDatabasesOfScheduledIncrementalMySqlJobs) {
  const std::string inc_schedule = "<S Enabled=\"true\"><IncrementalBackup Enabled=\"true\" Interval=\"60\"/></S>";
  add_job(20, job_info("<Databases><Database>shop</Database></Databases>"), 12, true, inc_schedule);
  add_job(21, job_info("<Databases><Database>crm</Database></Databases>"), 12, true,
          "<S><IncrementalBackup Enabled=\"false\"/></S>");
  add_job(22, "<broken", 12, true, inc_schedule);  // another job's broken document does not fail this run
  JobSettings settings(db, environment, planner);
  const json& out = settings.get_job_settings(settings.get_initial_job_settings(request()));
  EXPECT_EQ(true, out["DatabaseBackups"][0]["ShouldGetDumpChecksum"]);   // shop
  EXPECT_EQ(false, out["DatabaseBackups"][1]["ShouldGetDumpChecksum"]);  // crm
  // The same database gives no match for a DIFF backup, and the next line shows that names are
  // compared with regard to case.
  EXPECT_FALSE(settings.search_scheduled_mysql_inc_jobs("shop", "DIFF"));
  EXPECT_FALSE(settings.search_scheduled_mysql_inc_jobs("Shop", "FULL"));
}

TEST_F(JobSettingsTest, IncrementalScheduleOfTheJobItself) {
  // Stores id 7 again, now with a schedule; the test relies on this row being the one the run
  // reads. TRUE in capitals counts as enabled.
  add_job(7, job_info("<Databases><Database>shop</Database></Databases>"), 12, true,
          "<S><IncrementalBackup Enabled=\"TRUE\"/></S>");
  JobSettings settings(db, environment, planner);
  const json& out = settings.get_job_settings(settings.get_initial_job_settings(request()));
  EXPECT_EQ(true, out["DatabaseBackups"][0]["IsIncBackupEnabled"]);
}

TEST_F(JobSettingsTest, EmailSettingsAndSingleDestinationOfAStoredJob) {
  JobSettings settings(db, environment, planner);
  auto job = db.get_job_by_id(7);
  ASSERT_TRUE(job);
  json email = settings.get_job_email_settings(*job);
  EXPECT_EQ(true, email["EmailInfoEnabled"]);
  EXPECT_EQ("ops@x", email["FailureMailAddressTo"]);
  add_job(15, job_info(""));
  // Asked for directly, a document without EmailInfo is an error. Phase one is more tolerant:
  // other tests open runs for such documents without a failure.
  EXPECT_EQ("Failed to get job email settings", error_of([&] { settings.get_job_email_settings(*db.get_job_by_id(15)); }));

  add_folder_destination(7, 51, "Emergency", 0);
  JobDestinationEntry entry = settings.get_destination_settings_by_job_id(7, 51);
  EXPECT_EQ(51, entry.destination_id);
  EXPECT_EQ(1, entry.is_extreme);
  ASSERT_TRUE(entry.instance);
  EXPECT_EQ("The job 7 has no destination with id=52. ",
            error_of([&] { settings.get_destination_settings_by_job_id(7, 52); }));
}

// Uses the real clock and disk. Intensive mode holds while the saved time lies in the future and
// ends once it has passed; the 600 second margin keeps a slow test run from changing the answer.
TEST_F(JobSettingsTest, SystemEnvironmentMakesTheFolderAndReadsTheAgentMode) {
  SystemRunEnvironment system(db);
  EXPECT_FALSE(system.is_intensive_mode());
  db.save_request_params(format_full(add_seconds(local_now(), 600)), 1000);
  EXPECT_TRUE(system.is_intensive_mode());
  db.save_request_params(format_full(add_seconds(local_now(), -600)), 1000);
  EXPECT_FALSE(system.is_intensive_mode());

  const std::string folder = system.create_run_folder(work.path(), 7);
  // Only the prefix is fixed, because the rest of the name comes from the current time.
  EXPECT_EQ(0u, folder.find(work.path() + "dorvex_t/b_7_"));
  EXPECT_EQ('/', folder.back());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(::getpid(), system.process_id());
  EXPECT_GT(system.free_space(folder), 0);
}

}  // namespace
}  // namespace dorvex
