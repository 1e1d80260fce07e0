// Cleanup of old backups against the service emulator, whose retention rule decides what is
// overdue, and folder destinations in temporary folders. Whole folder-backup runs show the
// pipeline's step end to end (ageing the service's objects between runs); the chains of
// differential, log and incremental backups, and the hourly throttle, run the cleanup alone on
// object results of those types, with older backups seeded at the service and in the folder.
#include "engine/cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "config/agent_settings.h"
#include "config/permissions.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "destinations/folder_destination.h"
#include "engine/backup_job.h"
#include "engine/object_results.h"
#include "jobs/database_planner.h"
#include "jobs/run_environment.h"
#include "service/remote_server_request.h"
#include "service/service_records.h"
#include "store/local_db.h"
#include "support/fake_clock.h"
#include "support/real_servers.h"
#include "support/registration.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"
#include "util/date_time.h"
#include "util/dates.h"
#include "util/names.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t kDayMs = 24 * 3600 * 1000;
constexpr int FULL = 1, DIFF = 2, LOG = 3, FOLDER = 4, INC = 5;

// Each run starts a minute after the previous one, so every run's files have names of their own.
class MinuteEnvironment : public RunEnvironment {
 public:
  std::int64_t process_id() override { return ::getpid(); }
  bool is_intensive_mode() override { return intensive; }
  std::string create_run_folder(const std::string& working_dir, std::int64_t job_id) override {
    return create_backup_run_folder(working_dir, job_id, local_now());
  }
  std::int64_t free_space(const std::string&) override { return 1 << 30; }
  DateTime local_now() override { return add_seconds(start, 60 * minute); }
  DateTime start = dorvex::local_now();
  int minute = 0;
  bool intensive = true;
};

std::set<std::string> files_in(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

json body_of(const json& call) {
  const json& body = call.at("body");
  return body.is_string() ? json::parse(body.get<std::string>()) : body;
}

class CleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string skip = testing::skip_reason_without({"zip"});
    if (!skip.empty()) GTEST_SKIP() << skip;
    emulator = std::make_unique<testing::ServiceEmulator>();
    db.create_db_tables_and_update_db_version();
    const json agent = testing::register_agent(db, emulator->create_account("acme").at("SecretKey"), {work.path()});
    agent_key = agent.at("AgentKey").get<std::string>();
    agent_settings().agent_key = agent_key;
    // The job's connection is never used: the job backs up a folder only.
    NewConnection connection;
    connection.server_type = "mariadb";
    connection.connection_type = "tcp/ip";
    connection.host = "127.0.0.1";
    connection.port = 1;
    connection.user = "backup";
    connection.connection_name = "main db";
    connection.credential_id = 55;
    db.add_connection(connection);
    db.save_job_credential(55, "main db", 4);

    fs::create_directories(source.path() + "docs");
    std::ofstream(source.path() + "docs/readme.txt") << "hello";
    db.add_job({{"JobId", 7}, {"JobName", "nightly"},
                {"JobInfo", "<?xml version=\"1.0\" encoding=\"utf-16\"?><JobInfo JobType=\"Backup\" "
                            "LocalStorageMethod=\"Delete\"><DatabaseBackupInfo><Databases/></DatabaseBackupInfo>"
                            "<FolderBackupInfo Enabled=\"true\"><Folders><Folder Path=\"" +
                                source.path() + "docs\" Name=\"docs\"/></Folders></FolderBackupInfo>"
                            "<CompressionInfo IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\"/>"
                            "<JobScripts/></JobInfo>"},
                {"JobCredentialsId", 55}, {"IsScheduled", false}});
  }

  void TearDown() override { agent_settings() = AgentSettings{}; }

  // A folder destination of job 7 that keeps full backups 2 months and 5 days (65 days) and
  // incremental ones 1 month and 2 days (32 days).
  std::string add_destination(std::int64_t id) {
    const std::string path = target.path() + "d" + std::to_string(id);
    fs::create_directories(path);
    db.add_destination({{"DestinationId", id}, {"DestinationName", "d" + std::to_string(id)}, {"DestinationType", 1},
                        {"DestinationSettings", "<S Path=\"" + path + "\"/>"}});
    db.add_job_destination(7, id,
                           "<C JobDestinationType=\"Regular\"><KeepInfo KeepMonths=\"2\" KeepDays=\"5\"/>"
                           "<IncKeepInfo KeepMonths=\"1\" KeepDays=\"2\"/></C>",
                           id);
    return path;
  }

  // One whole backup run of job 7; the name of the folder archive it made.
  std::string run(bool expect_success = true) {
    ++environment.minute;
    RemoteServerRequest service;
    UnavailableDatabasePlanner planner;
    PipelineOptions options;
    options.clock = &clock;
    BackupJob job(db, service, environment, planner, options);
    JobRequest request;
    request.job_id = 7;
    request.job_backup_type = "FULL";
    request.job_mode = backup_job_mode::MANUAL;
    const bool succeeded = job.run_backup_job(request);
    EXPECT_EQ(expect_success, succeeded) << last_run().dump().substr(0, 3000);
    const std::string stamp = format_full(environment.local_now());  // "YYYY-mm-dd HH:MM:..."
    return "docs" + stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 2) + stamp.substr(11, 2) +
           stamp.substr(14, 2) + ".zip";
  }

  // The service's record of the last run, with its log records.
  json last_run() {
    const json runs = emulator->runs();
    return runs.empty() ? json() : emulator->run(runs.back().at("BackupId").get<std::int64_t>());
  }

  // Moves every backup object the service knows days further into the past.
  void age_objects(int days) {
    for (const json& object : emulator->objects()) {
      emulator->control("POST", "objects/" + std::to_string(object.at("BackupObjectId").get<std::int64_t>()),
                        {{"BackupAt", object.at("BackupAt").get<std::int64_t>() - days * kDayMs}});
    }
  }

  // The first file name of every object the service has marked deleted.
  std::set<std::string> deleted_at_service() {
    std::set<std::string> names;
    for (const json& object : emulator->objects()) {
      if (object.at("IsDeleted").get<bool>()) names.insert(object["ObjectFileInfos"][0].at("FileName").get<std::string>());
    }
    return names;
  }

  std::vector<json> bodies_of(const std::string& operation) {
    std::vector<json> bodies;
    for (const json& call : emulator->calls(operation)) {
      const bool faulted = call.contains("fault") && !call.at("fault").is_null();
      if (call.value("status", 0) == 200 && !faulted) bodies.push_back(body_of(call));
    }
    return bodies;
  }

  // A backup of object `name` made days_ago days ago, known to the service as a successful
  // object at the destination, its one file placed in the destination folder.
  void seed(std::int64_t destination, int object_type, const std::string& name, double days_ago,
            const std::string& file) {
    RemoteServerRequest service;
    JobRunParameters begin;
    begin.agent_key = agent_key;
    begin.job_id = 7;
    begin.backup_type = std::string(backup_type_word_of(object_type));
    begin.backup_key = get_uuid();
    ReplyEnvelope run = service.trace_begin_job(begin);
    ASSERT_TRUE(run.is_success) << run.error_message;
    BackupObjectRecord object;
    object.backup_id = run.data().at("BackupId").get<std::int64_t>();
    object.destination_id = destination;
    object.object_type = object_type;
    object.object_name = name;
    object.is_success = true;
    object.folder = target.path() + "d" + std::to_string(destination);
    object.backup_at = epoch_milliseconds_now() - static_cast<std::int64_t>(days_ago * kDayMs);
    object.files = {{file, std::nullopt, 1}};
    object.backup_object_key = get_uuid();
    object.size = object.archive_size = 1;
    object.is_cleanup_allowed = true;
    ReplyEnvelope reply = service.trace_backup_object(object, agent_key);
    ASSERT_TRUE(reply.is_success) << reply.error_message;
    std::ofstream(object.folder + "/" + file) << "x";
  }

  static std::string_view backup_type_word_of(int object_type) {
    switch (object_type) {
      case DIFF: return "DIFF";
      case LOG: return "LOG";
      case INC: return "INC";
      case FOLDER: return "FOLDER";
      default: return "FULL";
    }
  }

  struct Result {
    std::string backup_type;
    int object_type;
    std::string name;
    std::vector<std::int64_t> destinations;
  };

  // The cleanup step alone, for a run whose object results are these (each successful at every
  // destination listed); returns the run's error count.
  std::int64_t clean(const std::vector<Result>& results) {
    environment.intensive = false;  // the run's log stays local: the run is not known to the service
    RemoteServerRequest service;
    UnavailableDatabasePlanner planner;
    Job job(db, service, environment, planner);
    NewBackup backup = db.add_backup(7, results.front().backup_type, std::nullopt);
    std::vector<ObjectResult> objects;
    for (const Result& r : results) {
      ObjectResult result = make_object_result(r.backup_type, r.object_type, r.name, r.name);
      result.set_success(true);
      for (std::int64_t id : r.destinations) {
        result.destinations.push_back({id, false, true, job.settings().get_destination_settings_by_job_id(7, id).settings});
      }
      objects.push_back(std::move(result));
    }
    job.set_record({{"BackupId", backup.backup_last_row_id}, {"BackupKey", backup.backup_key}, {"AgentKey", agent_key},
                    {"JobId", 7}, {"JobMode", backup_job_mode::MANUAL}, {"JobName", "nightly"},
                    {"BackupType", results.front().backup_type},
                    {"IsConsoleMode", false}, {"IsSilentMode", false}, {"BackupRemoteId", nullptr},
                    },
                   true);
    job.results() = std::move(objects);
    PipelineOptions options;
    options.clock = &clock;
    Permissions permissions(options.the_runner());
    WorkingFolders folders(permissions, clock, options.folders);
    RunContext context{job, db, folders, options, DestinationCalls(options.limits, clock, options.the_random())};
    Cleanup(context, service).clean_old_backups();
    environment.intensive = true;
    last_log = db.fetch_all("SELECT ActionType, Severity FROM BackupLog WHERE BackupId = ? ORDER BY Id",
                            {backup.backup_last_row_id});
    return job.totals().count_job_errors;
  }

  std::optional<std::string> last_cleanup_at(std::int64_t destination) {
    auto row = db.get_last_backup_cleanup_time(7, destination);
    return row ? row->text("LastCleanupAt") : std::nullopt;
  }

  testing::TempAppDir app;
  std::unique_ptr<testing::ServiceEmulator> emulator;
  testing::TempDir work;
  testing::TempDir target;
  testing::TempDir source;
  LocalDB db;
  MinuteEnvironment environment;
  testing::InstantClock clock;
  std::string agent_key;
  std::vector<Row> last_log;       // the job log of the last cleanup run alone
};

// The keep period counts: 60 days old is within the 65 days, 70 is past them; the newest backup
// and the younger one stay.
TEST_F(CleanupTest, RunsDeleteOnlyBackupsPastTheDestinationsKeepPeriod) {
  const std::string folder = add_destination(1);
  const std::string first = run();
  age_objects(60);
  const std::string second = run();
  EXPECT_EQ((std::set<std::string>{first, second}), files_in(folder));
  EXPECT_TRUE(deleted_at_service().empty());

  age_objects(10);
  const std::string third = run();
  EXPECT_EQ((std::set<std::string>{second, third}), files_in(folder));
  EXPECT_EQ(std::set<std::string>{first}, deleted_at_service());
  std::set<std::string> digested;
  for (const Row& row : db.fetch_all("SELECT FileName FROM BackupFileDigest")) digested.insert(*row.text("FileName"));
  EXPECT_EQ((std::set<std::string>{second, third}), digested) << "the deleted file's digest goes with it";

  const std::vector<json> queries = bodies_of("GetBackupsForCleanup");
  ASSERT_EQ(3u, queries.size());
  EXPECT_EQ((json{{"JobId", 7}, {"DestinationId", 1}, {"BackupObjectType", FOLDER}, {"ObjectName", "docs"},
                  {"KeepFullBackups", "P65D"}, {"KeepIncBackups", "P32D"}}),
            queries.back());
  const std::vector<json> reports = bodies_of("DeleteBackupFilesList");
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(1u, reports[0].size());
  EXPECT_TRUE(last_cleanup_at(1).has_value());

  const std::string log = last_run().at("LogRecords").dump();
  EXPECT_NE(std::string::npos, log.find("Cln_CleanupJob1")) << log;
  EXPECT_NE(std::string::npos, log.find(first)) << "the Dst_DeleteFile1 record names the file";
}

TEST_F(CleanupTest, AFileAlreadyGoneIsAWarningAndItsObjectIsStillReportedRemoved) {
  const std::string folder = add_destination(1);
  const std::string first = run();
  fs::remove(folder + "/" + first);
  age_objects(70);
  const std::string second = run();  // a warning is no error: the run succeeds

  EXPECT_EQ(std::set<std::string>{second}, files_in(folder));
  EXPECT_EQ(std::set<std::string>{first}, deleted_at_service());
  const json records = last_run().at("LogRecords");
  auto missing = std::find_if(records.begin(), records.end(),
                              [](const json& r) { return r.at("ActionType") == "Cln_FileNotFound"; });
  ASSERT_NE(records.end(), missing) << records.dump();
  EXPECT_EQ(severity_params::Warning, missing->at("Severity"));
}

// Destination 2 cannot take the second backup: the first one stays at both destinations, although
// it is overdue and destination 1 received the new one. Once destination 2 works again, the next
// run cleans both.
TEST_F(CleanupTest, ABackupThatFailedAtAnyDestinationDeletesNothingForItAnywhere) {
  const std::string one = add_destination(1);
  const std::string two = add_destination(2);
  const std::string first = run();
  age_objects(70);

  fs::rename(two, two + ".away");
  std::ofstream(two) << "not a folder";
  const std::string second = run(false);
  EXPECT_EQ((std::set<std::string>{first, second}), files_in(one));
  EXPECT_EQ(std::set<std::string>{first}, files_in(two + ".away"));
  EXPECT_TRUE(deleted_at_service().empty());
  EXPECT_TRUE(bodies_of("DeleteBackupFilesList").empty());

  fs::remove(two);
  fs::rename(two + ".away", two);
  const std::string third = run();
  EXPECT_EQ((std::set<std::string>{second, third}), files_in(one));
  EXPECT_EQ(std::set<std::string>{third}, files_in(two));
  EXPECT_EQ(std::set<std::string>{first}, deleted_at_service());
}

// Differential backups follow the full keep period (65 days), log and incremental ones the
// incremental one (32 days); each result asks only about its own type, and the full backups
// (the start of every chain) are left alone.
TEST_F(CleanupTest, ChainsOfEachTypeLoseWhatIsPastTheirKeepPeriod) {
  const std::string folder = add_destination(1);
  struct Seed {
    int type;
    const char* name;
    double days_ago;
    const char* file;
  };
  const std::vector<Seed> seeds = {
      {FULL, "shop", 200, "shop_full_old.zip"}, {DIFF, "shop", 199, "shop_diff_199.zip"},
      {DIFF, "shop", 60, "shop_diff_60.zip"},   {FULL, "shop", 1, "shop_full_new.zip"},
      {FULL, "crm", 200, "crm_full_old.zip"},   {LOG, "crm", 40, "crm_log_40.zip"},
      {LOG, "crm", 30, "crm_log_30.zip"},       {FULL, "crm", 1, "crm_full_new.zip"},
      {FULL, "inv", 200, "inv_full_old.zip"},   {INC, "inv", 33, "inv_inc_33.zip"},
      {INC, "inv", 31, "inv_inc_31.zip"},       {FULL, "inv", 1, "inv_full_new.zip"},
  };
  for (const Seed& s : seeds) seed(1, s.type, s.name, s.days_ago, s.file);

  EXPECT_EQ(0, clean({{"DIFF", DIFF, "shop", {1}}, {"LOG", LOG, "crm", {1}}, {"INC", INC, "inv", {1}}}));

  const std::set<std::string> gone = {"shop_diff_199.zip", "crm_log_40.zip", "inv_inc_33.zip"};
  EXPECT_EQ(gone, deleted_at_service());
  for (const Seed& s : seeds) {
    EXPECT_EQ(gone.count(s.file) == 0, fs::exists(folder + "/" + s.file)) << s.file;
  }
  std::map<std::string, json> asked;
  for (const json& query : bodies_of("GetBackupsForCleanup")) asked[query.at("ObjectName")] = query;
  ASSERT_EQ(3u, asked.size());
  EXPECT_EQ(DIFF, asked["shop"].at("BackupObjectType"));
  EXPECT_EQ(LOG, asked["crm"].at("BackupObjectType"));
  EXPECT_EQ(INC, asked["inv"].at("BackupObjectType"));
  for (const auto& [name, query] : asked) {
    EXPECT_EQ("P65D", query.at("KeepFullBackups")) << name;
    EXPECT_EQ("P32D", query.at("KeepIncBackups")) << name;
  }
  // One report per object result.
  EXPECT_EQ(3u, bodies_of("DeleteBackupFilesList").size());
}

// A log run within the hour after the destination's last cleanup leaves it alone: no files
// deleted, no new cleanup time, and nothing reported that would make the service forget files
// that are still there. A full run deletes all the same; an hour later the log run deletes too.
TEST_F(CleanupTest, NonFullRunsDeleteAtMostOnceAnHourPerDestination) {
  const std::string folder = add_destination(1);
  seed(1, FULL, "shop", 100, "shop_full_100.zip");
  seed(1, LOG, "shop", 99, "shop_log_99.zip");
  seed(1, FULL, "shop", 1, "shop_full_1.zip");
  db.add_job_destination_data(7, 1);
  const DateTime twenty_minutes_ago = add_seconds(local_now(), -20 * 60);
  db.execute("UPDATE JobDestinationData SET LastCleanupAt = ?", {format_bound(twenty_minutes_ago)});
  const std::optional<std::string> before = last_cleanup_at(1);

  EXPECT_EQ(0, clean({{"LOG", LOG, "shop", {1}}}));
  EXPECT_TRUE(fs::exists(folder + "/shop_log_99.zip"));
  EXPECT_EQ(before, last_cleanup_at(1));
  EXPECT_TRUE(deleted_at_service().empty());
  EXPECT_TRUE(bodies_of("DeleteBackupFilesList").empty());

  EXPECT_EQ(0, clean({{"FULL", FULL, "shop", {1}}}));
  EXPECT_FALSE(fs::exists(folder + "/shop_full_100.zip"));
  EXPECT_TRUE(fs::exists(folder + "/shop_log_99.zip"));
  EXPECT_NE(before, last_cleanup_at(1));

  db.execute("UPDATE JobDestinationData SET LastCleanupAt = ?", {format_bound(add_seconds(local_now(), -2 * 3600))});
  EXPECT_EQ(0, clean({{"LOG", LOG, "shop", {1}}}));
  EXPECT_FALSE(fs::exists(folder + "/shop_log_99.zip"));
  EXPECT_EQ((std::set<std::string>{"shop_full_100.zip", "shop_log_99.zip"}), deleted_at_service());
}

// A refused question at one destination is a counted error and the other destination is still
// cleaned. A file name from the service that would reach outside the destination folder is
// refused: a counted error, nothing outside is touched, and its object is not reported removed,
// so the service offers it again.
TEST_F(CleanupTest, FailuresAreCountedAndTheCleanupGoesOn) {
  const std::string one = add_destination(1);
  const std::string two = add_destination(2);
  seed(1, FULL, "shop", 100, "shop_100_at_1.zip");
  seed(2, FULL, "shop", 100, "shop_100_at_2.zip");
  seed(2, FULL, "shop", 90, "../outside.zip");
  seed(1, FULL, "shop", 1, "shop_1_at_1.zip");
  seed(2, FULL, "shop", 1, "shop_1_at_2.zip");
  ASSERT_TRUE(fs::exists(target.path() + "outside.zip"));
  emulator->add_fault("GetBackupsForCleanup", "failure", {{"message", "try later"}, {"count", 1}});

  EXPECT_EQ(2, clean({{"FULL", FULL, "shop", {1, 2}}}));
  EXPECT_TRUE(fs::exists(one + "/shop_100_at_1.zip")) << "the refused question deleted nothing";
  EXPECT_FALSE(fs::exists(two + "/shop_100_at_2.zip"));
  EXPECT_TRUE(fs::exists(target.path() + "outside.zip"));
  EXPECT_EQ(std::set<std::string>{"shop_100_at_2.zip"}, deleted_at_service());
  const auto errors = std::count_if(last_log.begin(), last_log.end(), [](const Row& row) {
    return row.text("ActionType") == std::optional<std::string>("Job_RunError1") &&
           row.integer("Severity") == std::optional<std::int64_t>(severity_params::Error);
  });
  EXPECT_EQ(2, errors);
}

// The cleanup forgets a backup whose file the destination reports missing, so the folder adapter
// reports that only when the name is truly not there, not when the look-up itself fails.
TEST(FolderDestinationDelete, OnlyAnAbsentNameIsAMissingFile) {
  testing::TempDir folder;
  DestinationSettings settings;
  settings.destination_path = folder.path();
  FolderDestination destination(settings);
  std::ofstream(folder.path() + "plain") << "x";
  EXPECT_THROW(destination.delete_file("absent.zip", std::nullopt), DestinationFileDoesNotExist);
  EXPECT_THROW(destination.delete_file("plain/inside.zip", std::nullopt), DestinationFileDoesNotExist);
  try {
    destination.delete_file(std::string(300, 'a') + ".zip", std::nullopt);  // ENAMETOOLONG
    ADD_FAILURE() << "no error";
  } catch (const DestinationFileDoesNotExist&) {
    ADD_FAILURE() << "a failed look-up was taken for a missing file";
  } catch (const Error& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("File name too long")) << error.what();
  }
}

}  // namespace
}  // namespace dorvex
