// Whole backup runs against a private MariaDB, the service emulator and folder destinations in
// temporary folders. The job, its connection and its destinations are stored the way the
// SAVE_JOB and SAVE_DESTINATION handlers store them. Each test checks the destination folders,
// the local records and, in intensive mode, what the service received.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "config/agent_settings.h"
#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/errors.h"
#include "core/run_codes.h"
#include "engine/backup_job.h"
#include "engine/dbms_database_planner.h"
#include "jobs/run_environment.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "support/fake_clock.h"
#include "support/real_servers.h"
#include "support/registration.h"
#include "support/server_connections.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"
#include "util/digests.h"
#include "util/file_system.h"

// Job specifications name only the fields a test changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const DateTime kNow{2026, 12, 15, 13, 7, 45, 0};
constexpr const char* kStamp = "202612151307";

class TestEnvironment : public RunEnvironment {
 public:
  std::int64_t process_id() override { return ::getpid(); }
  bool is_intensive_mode() override { return intensive; }
  std::string create_run_folder(const std::string& working_dir, std::int64_t job_id) override {
    return create_backup_run_folder(working_dir, job_id, kNow);
  }
  std::int64_t free_space(const std::string&) override { return 1 << 30; }
  DateTime local_now() override { return kNow; }
  bool intensive = true;
};

// Takes a picture of the local records at the cleanup step: after the run has recorded its
// objects and results, before the end of the run removes what the service has confirmed.
class RecordingBackupJob : public BackupJob {
 public:
  using BackupJob::BackupJob;
  std::function<void()> at_cleanup;

 protected:
  void clean_old_backups(RunContext&) override {
    if (at_cleanup) at_cleanup();
  }
};

// Answers like the DBMS facade, with the decision codes a test gives per database.
class ScriptedPlanner : public DatabasePlanner {
 public:
  std::vector<std::string> get_non_system_databases(const json&) override { return {}; }
  PlannedBackup get_backup_settings(const json&, const std::string& database, const std::string& type) override {
    PlannedBackup plan{type, database + kStamp, "", {}};
    if (auto it = codes.find(database); it != codes.end()) plan.raise_type = it->second;
    return plan;
  }
  std::map<std::string, std::string> codes;
};

struct JobSpec {
  std::vector<std::string> databases;
  std::string compression = "IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\"";
  std::vector<std::pair<std::string, std::string>> folders;  // path, name
  bool one_and_send = true;
  bool all_databases = false;
  std::string scripts;  // the content of JobScripts
};

std::string job_document(const JobSpec& spec) {
  std::string databases;
  for (const auto& name : spec.databases) databases += "<Database>" + name + "</Database>";
  std::string folders;
  for (const auto& [path, name] : spec.folders) folders += "<Folder Path=\"" + path + "\" Name=\"" + name + "\"/>";
  return std::string("<?xml version=\"1.0\" encoding=\"utf-16\"?><JobInfo JobType=\"Backup\"") +
         (spec.one_and_send ? " LocalStorageMethod=\"Delete\"" : "") + "><DatabaseBackupInfo><Databases>" + databases +
         "</Databases>" +
         (spec.all_databases ? "<AllNonSystemDatabases>true</AllNonSystemDatabases>" : "") +
         "</DatabaseBackupInfo><FolderBackupInfo Enabled=\"" + (folders.empty() ? "false" : "true") +
         "\"><Folders>" + folders + "</Folders></FolderBackupInfo><CompressionInfo " + spec.compression +
         "/><JobScripts>" + spec.scripts + "</JobScripts></JobInfo>";
}

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class BackupJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string skip = testing::skip_reason_without({"mariadbd", "mysqldump", "zip", "7z"});
    if (!skip.empty()) GTEST_SKIP() << skip;
    emulator = std::make_unique<testing::ServiceEmulator>();
    mariadb = std::make_unique<testing::MariaDbServer>();
    mariadb->sql("CREATE DATABASE shop; CREATE DATABASE crm;"
                 "CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(40));"
                 "INSERT INTO shop.items VALUES (1, 'lamp'), (2, 'desk');"
                 "CREATE TABLE crm.people (id INT PRIMARY KEY, email VARCHAR(80));"
                 "INSERT INTO crm.people VALUES (1, 'ann@example.com');");

    db.create_db_tables_and_update_db_version();
    const json agent = testing::register_agent(db, emulator->create_account("acme").at("SecretKey"), {work.path()});
    agent_settings().agent_key = agent.at("AgentKey").get<std::string>();
    db.add_connection(testing::mariadb_connection(*mariadb, 55, "main db"));
    db.save_job_credential(55, "main db", 4);
  }

  void TearDown() override { agent_settings() = AgentSettings{}; }

  void add_job(std::int64_t id, const JobSpec& spec, std::int64_t credentials = 55) {
    db.add_job({{"JobId", id}, {"JobName", "nightly"}, {"JobInfo", job_document(spec)}, {"JobCredentialsId", credentials},
                {"IsScheduled", false}});
  }

  // A folder destination; types: the object-type codes it takes (empty: no BackupTypes element).
  std::string add_destination(std::int64_t job, std::int64_t id, const std::string& kind, std::int64_t order,
                              const std::vector<int>& types = {}, bool verify = false, std::string path = "") {
    if (path.empty()) path = target.path() + "d" + std::to_string(id);
    db.add_destination({{"DestinationId", id}, {"DestinationName", "d" + std::to_string(id)}, {"DestinationType", 1},
                        {"DestinationSettings", "<S Path=\"" + path + "\"/>"}});
    std::string config = "<C JobDestinationType=\"" + kind + "\">";
    if (!types.empty()) {
      config += "<BackupTypes>";
      for (int type : types) config += "<BackupType BackupType=\"" + std::to_string(type) + "\"/>";
      config += "</BackupTypes>";
    }
    if (verify) config += "<VerificationAfterUploading VerifyFile=\"true\"/>";
    db.add_job_destination(job, id, config + "</C>", order);
    return path;
  }

  // A destination whose folder can never be made (its parent is a file).
  std::string add_broken_destination(std::int64_t job, std::int64_t id, std::int64_t order) {
    std::ofstream(target.path() + "blocker") << "x";
    return add_destination(job, id, "Regular", order, {}, false, target.path() + "blocker/d" + std::to_string(id));
  }

  bool run(std::int64_t job_id, const std::string& type = "FULL") {
    RemoteServerRequest service;
    DbmsDatabasePlanner dbms_planner(db);
    DatabasePlanner& planner = scripted_planner ? static_cast<DatabasePlanner&>(*scripted_planner) : dbms_planner;
    PipelineOptions options;
    options.clock = &clock;
    options.folders.files = folder_files;
    job = std::make_unique<RecordingBackupJob>(db, service, environment, planner, options);
    results_seen.clear();
    objects_seen.clear();
    job->at_cleanup = [this] {
      results_seen = read_local_results();
      objects_seen = read_local_objects();
    };
    JobRequest request;
    request.job_id = job_id;
    request.job_backup_type = type;
    request.job_mode = backup_job_mode::MANUAL;
    request.send_message = [this](bool ok, const std::string&) { acknowledged = ok; };
    return job->run_backup_job(request);
  }

  std::int64_t backup_id() const { return job->backup_id(); }

  // The run's local records as they were at the cleanup step.
  std::map<std::string, bool> local_results() const { return results_seen; }
  std::map<std::string, std::vector<std::string>> local_objects() const { return objects_seen; }

  // Local object results of the run: name -> IsSuccess.
  std::map<std::string, bool> read_local_results() {
    std::map<std::string, bool> results;
    for (const Row& row : db.get_backup_object_results(backup_id())) {
      results[*row.text("ObjectName")] = row.integer("IsSuccess").value_or(0) != 0;
    }
    return results;
  }

  // Local backup objects of the run: "destination:object" -> file names.
  std::map<std::string, std::vector<std::string>> read_local_objects() {
    std::map<std::string, std::vector<std::string>> objects;
    for (const Row& row : db.get_backup_objects(backup_id())) {
      auto& files = objects[std::to_string(*row.integer("DestinationId")) + ":" + *row.text("ObjectName")];
      for (const Row& file : db.get_backup_object_files(*row.integer("Id"))) files.push_back(*file.text("FileName"));
    }
    return objects;
  }

  json service_run() {
    json runs = emulator->runs();
    EXPECT_EQ(1u, runs.size());
    return emulator->run(runs.back().at("BackupId").get<std::int64_t>());
  }

  // The service's record of the last run of a job, when several jobs have run.
  json service_run_of(std::int64_t job_id) {
    json runs = emulator->runs();
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
      if (it->value("JobId", json()) == job_id) return emulator->run(it->at("BackupId").get<std::int64_t>());
    ADD_FAILURE() << "no run of job " << job_id << ": " << runs.dump();
    return json::object();
  }

  void expect_no_temporary_files() {
    EXPECT_EQ(std::vector<std::string>{}, files_in(work.path() + "dorvex_t")) << "the run folder outlived the run";
  }

  testing::TempAppDir app;
  std::unique_ptr<testing::ServiceEmulator> emulator;
  std::unique_ptr<testing::MariaDbServer> mariadb;
  testing::TempDir work;
  testing::TempDir target;
  testing::TempDir source;
  LocalDB db;
  TestEnvironment environment;
  testing::InstantClock clock;
  std::unique_ptr<RecordingBackupJob> job;
  std::unique_ptr<ScriptedPlanner> scripted_planner;
  std::map<std::string, bool> results_seen;
  std::map<std::string, std::vector<std::string>> objects_seen;
  bool acknowledged = false;
  FileSystem* folder_files = nullptr;  // the run's folders are made and removed here; null: the real disk
};

TEST_F(BackupJobTest, DatabasesAndAFolderReachTheWorkingDestinationsAndTheService) {
  fs::create_directories(source.path() + "docs/sub");
  std::ofstream(source.path() + "docs/readme.txt") << "hello";
  std::ofstream(source.path() + "docs/sub/notes.txt") << "notes";
  add_job(7, {.databases = {"shop", "crm"}, .folders = {{source.path() + "docs", "docs"}}});
  const std::string good = add_destination(7, 1, "Regular", 1, {1, 4}, true);
  add_broken_destination(7, 2, 2);
  const std::string emergency = add_destination(7, 3, "Emergency", 3);

  EXPECT_FALSE(run(7)) << "a failed destination fails the run";
  EXPECT_TRUE(acknowledged);

  const std::string shop = std::string("shop") + kStamp + ".zip";
  const std::string crm = std::string("crm") + kStamp + ".zip";
  const std::string docs = std::string("docs") + kStamp + ".zip";
  EXPECT_EQ((std::vector<std::string>{crm, docs, shop}), files_in(good));
  EXPECT_EQ(std::vector<std::string>{}, files_in(emergency)) << "a regular destination received every backup";
  std::string listing;
  ASSERT_EQ(0, testing::run_program({"unzip", "-p", good + "/" + shop}, &listing));
  EXPECT_NE(std::string::npos, listing.find("CREATE TABLE IF NOT EXISTS `items`")) << listing.substr(0, 400);
  EXPECT_NE(std::string::npos, listing.find("'lamp'"));
  ASSERT_EQ(0, testing::run_program({"unzip", "-l", good + "/" + docs}, &listing));
  EXPECT_NE(std::string::npos, listing.find("notes.txt"));

  EXPECT_EQ((std::map<std::string, bool>{{"crm", true}, {"docs", true}, {"shop", true}}), local_results());
  EXPECT_EQ((std::map<std::string, std::vector<std::string>>{
                {"1:crm", {crm}}, {"1:docs", {docs}}, {"1:shop", {shop}}}),
            local_objects());

  json remote = service_run();
  ASSERT_EQ(3u, remote.at("Objects").size());
  for (const json& object : remote["Objects"]) {
    EXPECT_EQ(1, object.at("DestinationId"));
    EXPECT_EQ(true, object.at("IsSuccess"));
    EXPECT_EQ(true, object.at("IsCleanupAllowed"));
    ASSERT_EQ(1u, object.at("ObjectFileInfos").size());
    EXPECT_GT(object["ObjectFileInfos"][0].at("FileSize").get<std::int64_t>(), 0);
  }
  ASSERT_EQ(3u, remote.at("Results").size());
  for (const json& result : remote["Results"]) EXPECT_EQ(true, result.at("IsSuccess")) << result.dump();
  const std::string log = remote.at("LogRecords").dump();
  EXPECT_NE(std::string::npos, log.find("Failed to send a compressed backup to a destination - \\\"Folder\\\"")) << log;
  auto occurrences = [&](const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
  };
  EXPECT_EQ(3u, occurrences("Dst_VerifyFile2")) << "each file sent to the verifying destination is checked";
  EXPECT_EQ(0u, occurrences("Sql_VerifyDatabaseWarning1")) << log;
  EXPECT_FALSE(remote.at("End").is_null()) << emulator->calls("EndJob").dump() << emulator->log_text();
  expect_no_temporary_files();
}

// Every file a destination received has its digest recorded for that destination, under the
// folder its backup object names (what a download from there will ask for); a destination that
// received nothing has none.
TEST_F(BackupJobTest, EachReceivedFileHasTheDigestOfItsBytesRecordedPerDestination) {
  add_job(7, {.databases = {"shop", "crm"}});
  const std::string one = add_destination(7, 1, "Regular", 1);
  add_broken_destination(7, 2, 2);
  const std::string three = add_destination(7, 3, "Regular", 3);
  EXPECT_FALSE(run(7));

  std::set<std::string> expected;
  for (const auto& [id, folder] : {std::pair<int, std::string>{1, one}, {3, three}}) {
    ASSERT_EQ(2u, files_in(folder).size());
    for (const std::string& name : files_in(folder)) {
      const std::string path = folder + "/" + name;
      expected.insert(std::to_string(id) + "|" + name + "|" + get_sha256_for_file(path) + "|" +
                      std::to_string(fs::file_size(path)));
    }
  }
  std::set<std::string> recorded;
  for (const Row& row : db.fetch_all("SELECT DestinationId, FileName, OutId, Sha256, Size FROM BackupFileDigest")) {
    EXPECT_TRUE(row.is_null("OutId")) << "a folder destination gives no out id";
    recorded.insert(*row.text("DestinationId") + "|" + *row.text("FileName") + "|" + *row.text("Sha256") + "|" +
                    *row.text("Size"));
  }
  EXPECT_EQ(expected, recorded);
  const Row folders = *db.fetch_one(
      "SELECT count(*) AS n, total(IFNULL(o.Folder, '') <> d.Folder) AS other FROM BackupFileDigest d "
      "JOIN BackupObjectFile f ON f.FileName = d.FileName "
      "JOIN BackupObject o ON o.Id = f.BackupObjectId AND o.DestinationId = d.DestinationId");
  EXPECT_EQ(4, folders.integer("n"));
  EXPECT_EQ(0, folders.integer("other")) << "recorded under another folder than the object names";
}

TEST_F(BackupJobTest, TheEmergencyDestinationReceivesOnlyWhatNoRegularOneReceived) {
  environment.intensive = false;
  add_job(7, {.databases = {"shop"},
              .compression = "IsCompressionEnabled=\"false\" Password=\"\" EncryptionMethod=\"\"",
              .one_and_send = false});
  add_broken_destination(7, 1, 1);
  const std::string diff_only = add_destination(7, 2, "Regular", 2, {2});
  const std::string emergency = add_destination(7, 3, "Emergency", 3);

  EXPECT_FALSE(run(7));
  const std::string dump = std::string("shop") + kStamp + ".sql";
  EXPECT_EQ(std::vector<std::string>{}, files_in(diff_only)) << "it takes differential backups only";
  ASSERT_EQ(std::vector<std::string>{dump}, files_in(emergency));
  std::ifstream in(emergency + "/" + dump);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("'desk'"));
  EXPECT_EQ((std::map<std::string, bool>{{"shop", true}}), local_results());
  EXPECT_EQ((std::map<std::string, std::vector<std::string>>{{"3:shop", {dump}}}), local_objects());
  expect_no_temporary_files();
}

TEST_F(BackupJobTest, ABackupThatNoDestinationReceivedIsAFailedObject) {
  add_job(7, {.databases = {"shop"}});
  add_broken_destination(7, 1, 1);
  EXPECT_FALSE(run(7));
  EXPECT_EQ((std::map<std::string, bool>{{"shop", false}}), local_results());
  EXPECT_TRUE(local_objects().empty());
  expect_no_temporary_files();
}

// Archives with a password open only with it; a large archive is split into parts, each sent and
// recorded as its own file, that join back into the archive.
TEST_F(BackupJobTest, PasswordArchivesSplitIntoPartsAndOpenOnlyWithThePassword) {
  // About 3 MB of random bytes (6 MB as hexadecimal text in the dump): no archiver makes that
  // smaller than two 1 MB parts.
  std::string random_row = "CONCAT(RANDOM_BYTES(1024)";
  for (int k = 1; k < 16; ++k) random_row += ", RANDOM_BYTES(1024)";
  random_row += ")";
  std::string inserts = "CREATE TABLE shop.blobs (id INT PRIMARY KEY, b LONGBLOB);";
  for (int i = 0; i < 200; ++i) inserts += "INSERT INTO shop.blobs VALUES (" + std::to_string(i) + ", " + random_row + ");";
  mariadb->sql(inserts);
  struct Case {
    std::int64_t job;
    std::string method, engine, extension;
  };
  for (const Case& c : {Case{7, "MZip", "EInternal", ".zip"}, Case{8, "M7Zip", "E7Zip", ".7z"}}) {
    SCOPED_TRACE(c.extension);
    add_job(c.job, {.databases = {"shop"},
                    .compression = "IsCompressionEnabled=\"true\" Method=\"" + c.method + "\" Engine=\"" + c.engine +
                                   "\" MaxFileSize=\"1\" IsEncryptionEnabled=\"true\" Password=\"s3cr3t pw\" "
                                   "EncryptionMethod=\"AES256\""});
    const std::string folder = add_destination(c.job, c.job * 10, "Regular", 1);
    ASSERT_TRUE(run(c.job)) << emulator->runs().back().dump().substr(0, 2000);

    const std::string archive = std::string("shop") + kStamp + c.extension;
    std::vector<std::string> parts = files_in(folder);
    ASSERT_GE(parts.size(), 3u);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(archive + (i < 10 ? "0" : "") + std::to_string(i), parts[i]);
      EXPECT_LE(fs::file_size(folder + "/" + parts[i]), 1024u * 1024u);
    }
    EXPECT_EQ(parts, local_objects().at(std::to_string(c.job * 10) + ":shop"));

    const std::string joined = target.path() + "joined" + c.extension;
    {
      std::ofstream out(joined, std::ios::binary | std::ios::trunc);
      for (const auto& part : parts) out << std::ifstream(folder + "/" + part, std::ios::binary).rdbuf();
    }
    std::string output;
    EXPECT_EQ(0, testing::run_program({"7z", "t", "-ps3cr3t pw", joined}, &output)) << output;
    EXPECT_NE(0, testing::run_program({"7z", "t", "-pwrong", joined}, &output)) << "opened without the password";
    expect_no_temporary_files();
  }
}

// The job's EncryptionMethod is the cipher of its database and folder archives, and the log line
// before compressing names the cipher the archive really gets.
TEST_F(BackupJobTest, TheJobsEncryptionMethodIsTheCipherOfItsArchivesAndOfTheLog) {
  fs::create_directories(source.path() + "docs");
  std::ofstream(source.path() + "docs/readme.txt") << std::string(4000, 'r');
  const struct {
    std::int64_t job;
    std::string compression;
    const char* listed;  // in every file entry's method; nullptr: no cipher at all
    const char* engine;  // the log's ArchiveEngine and ArchiveEncryption
    const char* encryption;
  } cases[] = {
      {7, "IsEncryptionEnabled=\"true\" Password=\"pw 7\" EncryptionMethod=\"AES256\"", "AES-256", "AES256", "Enable"},
      {8, "IsEncryptionEnabled=\"true\" Password=\"pw 8\" EncryptionMethod=\"zipcrypto\"", "ZipCrypto", "ZipCrypto",
       "Enable"},
      {9, "IsEncryptionEnabled=\"true\" Password=\"pw 9\" EncryptionMethod=\"AES\" EncryptionStrength=\"128\"",
       "AES-128", "AES128", "Enable"},
      {10, "IsEncryptionEnabled=\"true\" Password=\"pw 10\" EncryptionMethod=\"\"", "AES-256", "AES256", "Enable"},
      // Encryption asked for without a password: nothing is encrypted, and the log says so.
      {11, "IsEncryptionEnabled=\"true\" Password=\"\" EncryptionMethod=\"AES256\"", nullptr, "EInternal", "Disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compression);
    add_job(c.job, {.databases = {"shop"},
                    .compression = "IsCompressionEnabled=\"true\" " + c.compression,
                    .folders = {{source.path() + "docs", "docs"}}});
    const std::string folder = add_destination(c.job, c.job * 10, "Regular", 1);
    ASSERT_TRUE(run(c.job));
    const std::string password = "pw " + std::to_string(c.job);
    for (const std::string name : {"shop", "docs"}) {
      std::string listing;
      ASSERT_EQ(0, testing::run_program({"7z", "l", "-slt", "-p" + password, folder + "/" + name + kStamp + ".zip"},
                                        &listing))
          << listing;
      int files = 0;
      for (std::size_t at = listing.find("Folder = -"); at != std::string::npos; at = listing.find("Folder = -", at + 1)) {
        ++files;
        const std::size_t method = listing.find("Method = ", at);
        ASSERT_NE(method, std::string::npos);
        const std::string value = listing.substr(method, listing.find('\n', method) - method);
        if (c.listed) {
          EXPECT_NE(value.find(c.listed), std::string::npos) << name << ": " << value;
        } else {
          EXPECT_EQ(value.find("AES"), std::string::npos) << name << ": " << value;
          EXPECT_EQ(value.find("ZipCrypto"), std::string::npos) << name << ": " << value;
        }
      }
      EXPECT_EQ(files, 1) << name << listing;
    }
    std::vector<json> logged;
    const json remote = service_run_of(c.job);
    for (const json& record : remote.at("LogRecords"))
      if (record.at("ActionType") == "Job_CompressDatabaseBackup3") logged.push_back(record.at("BackupLogParamRecords"));
    ASSERT_EQ(logged.size(), 1u);
    std::map<std::string, std::string> params;
    for (const json& param : logged[0]) params[param.at("ParamName")] = param.at("ParamValue");
    EXPECT_EQ(params["ArchiveEngine"], c.engine);
    EXPECT_EQ(params["ArchiveEncryption"], c.encryption);
  }
  expect_no_temporary_files();
}

TEST_F(BackupJobTest, FailedDatabasesFailTheRunWhileTheOthersAreStillBackedUp) {
  add_job(7, {.databases = {"missing_db", "../../escape", "shop"}});
  const std::string folder = add_destination(7, 1, "Regular", 1);
  EXPECT_FALSE(run(7));

  EXPECT_EQ(std::vector<std::string>{std::string("shop") + kStamp + ".zip"}, files_in(folder));
  EXPECT_EQ((std::map<std::string, bool>{{"../../escape", false}, {"missing_db", false}, {"shop", true}}),
            local_results());
  // Nothing was written next to the working or the destination folder.
  for (const std::string& dir : {work.path() + "..", target.path() + "..", work.path(), target.path()}) {
    for (const auto& name : files_in(dir)) EXPECT_EQ(std::string::npos, name.find("escape")) << dir << "/" << name;
  }
  const std::string log = service_run().at("LogRecords").dump();
  EXPECT_NE(std::string::npos, log.find("missing_db")) << log;
  expect_no_temporary_files();
}

// The real disk, but every removal of a folder meets an I/O error, as a failing disk under the
// run's folder would give.
class FoldersStuckOnDisk : public SystemFileSystem {
 public:
  void remove_path(const std::string& path) override {
    if (fs::is_directory(fs::symlink_status(path))) {
      ++refused;
      throw Error(app_output("FAILED_REMOVE_PATH", path, std::strerror(EIO)));
    }
    SystemFileSystem::remove_path(path);
  }
  int refused = 0;
};

// The run's folder cannot be removed at the end: after its attempts the run reports the removal's
// error as a job error, and its backups stand at the destination and in the local records.
TEST_F(BackupJobTest, AnIoErrorRemovingTheRunFolderIsAJobErrorAndTheBackupsStand) {
  add_job(7, {.databases = {"shop"}});
  const std::string folder = add_destination(7, 1, "Regular", 1);
  FoldersStuckOnDisk disk;
  folder_files = &disk;
  EXPECT_FALSE(run(7));

  EXPECT_EQ(5, disk.refused);
  EXPECT_EQ(std::vector<std::string>{std::string("shop") + kStamp + ".zip"}, files_in(folder));
  EXPECT_EQ((std::map<std::string, bool>{{"shop", true}}), local_results());
  const std::string log = service_run().at("LogRecords").dump();
  EXPECT_NE(std::string::npos, log.find(std::strerror(EIO))) << log;
}

TEST_F(BackupJobTest, AMissingFolderIsAFolderBackupErrorAndTheDatabasesStillRun) {
  add_job(7, {.databases = {"crm"}, .folders = {{source.path() + "nowhere", "lost"}}});
  const std::string folder = add_destination(7, 1, "Regular", 1);
  EXPECT_FALSE(run(7));
  EXPECT_EQ(std::vector<std::string>{std::string("crm") + kStamp + ".zip"}, files_in(folder));
  EXPECT_EQ((std::map<std::string, bool>{{"crm", true}, {"lost", false}}), local_results());
  const std::string log = service_run().at("LogRecords").dump();
  EXPECT_NE(std::string::npos, log.find("Failed to create a folder backup.")) << log;
  expect_no_temporary_files();
}

TEST_F(BackupJobTest, ABrokenChainWithTheErrorBehaviourStopsEveryDatabaseAndTheRunStillEnds) {
  scripted_planner = std::make_unique<ScriptedPlanner>();
  scripted_planner->codes = {{"shop", std::string(backup_log_raise::PREVIOUS_BACKUP_HAS_FAILED)},
                             {"crm", std::string(backup_log_raise::MSSQL_BACKUP_CHAIN_BROKEN_RAISE_ERROR)}};
  add_job(7, {.databases = {"shop", "crm"}});
  const std::string folder = add_destination(7, 1, "Regular", 1);
  EXPECT_FALSE(run(7));
  EXPECT_EQ(std::vector<std::string>{}, files_in(folder)) << "no database of the run is backed up";
  json remote = service_run();
  const std::string log = remote.at("LogRecords").dump();
  EXPECT_NE(std::string::npos, log.find("A backup chain is broken. ")) << log;
  EXPECT_NE(std::string::npos, log.find("Job_ChangeBackupType4")) << "the first decision is still logged";
  ASSERT_FALSE(remote.at("End").is_null());
  EXPECT_EQ(false, remote["End"].at("IsSuccess"));
  expect_no_temporary_files();
}

TEST_F(BackupJobTest, AJobWithTriggersFailsLoudlyUntilTriggersExist) {
  add_job(7, {.databases = {"shop"}});
  const std::string folder = add_destination(7, 1, "Regular", 1);
  db.add_trigger({{"TriggerId", 3}, {"JobId", 7}, {"TriggerTypeId", 1}, {"Ord", 1},
                  {"TriggerSettings", "<T AgentId=\"101\" JobCredentialsId=\"55\" WaitForComplete=\"true\"/>"}});
  EXPECT_FALSE(run(7));
  EXPECT_EQ(std::vector<std::string>{std::string("shop") + kStamp + ".zip"}, files_in(folder));
  const std::string log = service_run().at("LogRecords").dump();
  EXPECT_NE(std::string::npos, log.find("Running job triggers is not available yet")) << log;
  expect_no_temporary_files();
}

TEST_F(BackupJobTest, APostgreSqlDatabaseIsDumpedAndSentWithoutCompression) {
  const std::string skip = testing::skip_reason_without({"/usr/lib/postgresql/15/bin/initdb", "psql", "pg_dump"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  testing::PostgresServer postgres;
  postgres.sql("CREATE DATABASE ledger");
  postgres.sql("CREATE TABLE entries (id serial PRIMARY KEY, memo text); INSERT INTO entries (memo) VALUES ('rent');",
               "ledger");
  db.add_connection(testing::postgres_connection(postgres, 56, "ledger db"));
  db.save_job_credential(56, "ledger db", 2);
  environment.intensive = false;
  add_job(9, {.databases = {"ledger"}, .compression = "IsCompressionEnabled=\"false\" Password=\"\" EncryptionMethod=\"\""},
          56);
  const std::string folder = add_destination(9, 1, "Regular", 1);

  EXPECT_TRUE(run(9));
  const std::string dump = std::string("ledger") + kStamp + ".sql";
  ASSERT_EQ(std::vector<std::string>{dump}, files_in(folder));
  std::ifstream in(folder + "/" + dump);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("CREATE TABLE public.entries")) << text.substr(0, 600);
  EXPECT_NE(std::string::npos, text.find("rent"));
  EXPECT_EQ((std::map<std::string, bool>{{"ledger", true}}), local_results());
  EXPECT_EQ((std::map<std::string, std::vector<std::string>>{{"1:ledger", {dump}}}), local_objects());
  expect_no_temporary_files();
}

TEST_F(BackupJobTest, AJobDocumentThatCannotBeReadIsAJobErrorAndTheRunStillCloses) {
  add_job(7, {.databases = {"shop"}, .compression = "IsCompressionEnabled=\"true\" EncryptionMethod=\"\""});
  const std::string folder = add_destination(7, 1, "Regular", 1);
  EXPECT_FALSE(run(7));
  EXPECT_EQ(std::vector<std::string>{}, files_in(folder));
  json remote = service_run();
  const std::string log = remote.at("LogRecords").dump();
  EXPECT_NE(std::string::npos, log.find("has no \\\"Password\\\" attribute")) << log;
  ASSERT_FALSE(remote.at("End").is_null());
  EXPECT_EQ(false, remote["End"].at("IsSuccess"));
  expect_no_temporary_files();
}

TEST_F(BackupJobTest, AllNonSystemDatabasesAreTheServersOwnDatabases) {
  add_job(7, {.all_databases = true});
  const std::string folder = add_destination(7, 1, "Regular", 1);
  EXPECT_TRUE(run(7));
  const std::vector<std::string> files = files_in(folder);
  for (const std::string name : {"crm", "shop"}) {
    EXPECT_NE(files.end(), std::find(files.begin(), files.end(), name + kStamp + ".zip")) << name;
  }
  for (const std::string& file : files) {
    for (const std::string system : {"mysql", "information_schema", "performance_schema", "sys"}) {
      EXPECT_NE(0u, file.rfind(system + "2", 0)) << file;
    }
  }
  expect_no_temporary_files();
}

// Each job script of a run leaves its start and its output in the run's log, in order.
TEST_F(BackupJobTest, JobScriptsAreLoggedWithTheirOutputs) {
  add_job(7, {.databases = {"shop"},
              .scripts = "<ScriptsBefore><Entry Timeout=\"60\"><CommandScript ScriptType=\"Sql\"><Text>"
                         "<Line>SELECT CONCAT('sql-', 'out') AS r</Line></Text></CommandScript></Entry></ScriptsBefore>"
                         "<ScriptsAfter><Entry><CommandScript><Text><Line>echo bash-out</Line></Text></CommandScript>"
                         "</Entry></ScriptsAfter>"});
  add_destination(7, 1, "Regular", 1);
  EXPECT_TRUE(run(7));
  const std::string log = service_run().at("LogRecords").dump();
  std::size_t at = 0;
  for (const char* text : {"Job_RunScriptBeforeBackup1", "SQL", "Job_SqlScriptOut2", "sql-out", "Job_BackupDatabaseComplete",
                           "Job_RunScriptAfterBackup1", "cmd", "Job_ScriptOutput3", "bash-out"}) {
    const std::size_t found = log.find(text, at);
    ASSERT_NE(std::string::npos, found) << text << " after " << at << " in " << log;
    at = found;
  }
}

}  // namespace
}  // namespace dorvex
