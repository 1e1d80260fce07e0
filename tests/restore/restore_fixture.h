// The fixture of the restore tests: a registered agent against the service emulator, with real
// backups made the way the product makes them (a job run into a folder destination), so the
// emulator holds the backup objects and answers GetBackupsForRestoreEx with them. A test then
// orders a restore through BackupRestore and reads what the service recorded.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/agent_settings.h"
#include "core/run_codes.h"
#include "engine/backup_job.h"
#include "engine/dbms_database_planner.h"
#include "jobs/run_environment.h"
#include "restore/backup_restore.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "support/fake_clock.h"
#include "support/real_servers.h"
#include "support/registration.h"
#include "support/server_connections.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"

namespace dorvex::testing {

namespace fs = std::filesystem;
using nlohmann::json;

class RestoreTestEnvironment : public RunEnvironment {
 public:
  std::int64_t process_id() override { return ::getpid(); }
  bool is_intensive_mode() override { return true; }
  std::string create_run_folder(const std::string& working_dir, std::int64_t job_id) override {
    return create_backup_run_folder(working_dir, job_id, now);
  }
  std::int64_t free_space(const std::string&) override { return std::int64_t{1} << 40; }
  DateTime local_now() override { return now; }
  DateTime now{2026, 12, 15, 13, 7, 45, 0};
};

// Every regular file below folder (full paths, sorted); nothing when it does not exist.
inline std::vector<std::string> files_below(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  if (!fs::exists(folder, error)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class RestoreFixture : public ::testing::Test {
 protected:
  static constexpr std::int64_t kDestinationId = 5;

  void SetUp() override {
    emulator = std::make_unique<ServiceEmulator>();
    db.create_db_tables_and_update_db_version();
    const json agent = register_agent(db, emulator->create_account("acme").at("SecretKey"), {work.path()});
    agent_settings().agent_key = agent.at("AgentKey").get<std::string>();
    agent_settings().working_directory = work.path();
    destination_folder = target.path() + "store";
  }

  void TearDown() override { agent_settings() = AgentSettings{}; }

  void add_connection(std::int64_t credential_id, const std::string& server_type, int port, const std::string& user,
                      const std::string& password, std::optional<std::string> backup_util = std::nullopt) {
    NewConnection connection =
        tcp_connection(server_type, port, user, password, credential_id, "conn " + std::to_string(credential_id));
    connection.backup_util = std::move(backup_util);
    db.add_connection(connection);
    db.save_job_credential(credential_id, *connection.connection_name, server_type == "postgresql" ? 2 : 4);
  }

  // A job of the databases into the folder destination; compression and backup options as
  // attribute texts of CompressionInfo and BackupOptions.
  void add_job(std::int64_t job_id, std::int64_t credential_id, const std::vector<std::string>& databases,
               const std::string& compression, const std::string& backup_options = "") {
    std::string names;
    for (const auto& name : databases) names += "<Database>" + name + "</Database>";
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"utf-16\"?><JobInfo JobType=\"Backup\" LocalStorageMethod=\"Delete\">"
        "<DatabaseBackupInfo><BackupOptions " + backup_options + "/><Databases>" + names +
        "</Databases></DatabaseBackupInfo><FolderBackupInfo Enabled=\"false\"><Folders/></FolderBackupInfo>"
        "<CompressionInfo " + compression + "/><JobScripts/></JobInfo>";
    db.add_job({{"JobId", job_id}, {"JobName", "job " + std::to_string(job_id)}, {"JobInfo", document},
                {"JobCredentialsId", credential_id}, {"IsScheduled", false}});
    db.add_destination({{"DestinationId", kDestinationId}, {"DestinationName", "store"}, {"DestinationType", 1},
                        {"DestinationSettings", "<S Path=\"" + destination_folder + "\"/>"}});
    db.add_job_destination(job_id, kDestinationId, "<C JobDestinationType=\"Regular\"></C>", 1);
  }

  // Runs the job (of the backup type asked); the service then holds its objects. Returns the run's
  // service id.
  std::int64_t run_job(std::int64_t job_id, const std::string& job_backup_type = "FULL") {
    RemoteServerRequest service;
    DbmsDatabasePlanner planner(db);
    PipelineOptions options;
    options.clock = &clock;
    BackupJob job(db, service, environment, planner, options);
    JobRequest request;
    request.job_id = job_id;
    request.job_backup_type = job_backup_type;
    request.job_mode = backup_job_mode::MANUAL;
    request.send_message = [](bool, const std::string&) {};
    EXPECT_TRUE(job.run_backup_job(request)) << emulator->runs().dump();
    ++environment.now.minute;  // the next run's files get names of their own
    const json runs = emulator->runs();
    EXPECT_FALSE(runs.empty());
    return runs.empty() ? 0 : runs.back().at("BackupId").get<std::int64_t>();
  }

  // The service's objects of the run (id -> object), in id order.
  std::vector<json> objects_of_run(std::int64_t run_id) {
    std::vector<json> found;
    for (const json& object : emulator->objects()) {
      if (object.at("BackupId") == run_id) found.push_back(object);
    }
    return found;
  }

  std::int64_t object_of_run(std::int64_t run_id, const std::string& name) {
    for (const json& object : objects_of_run(run_id)) {
      if (object.at("ObjectName") == name) return object.at("BackupObjectId").get<std::int64_t>();
    }
    ADD_FAILURE() << "no object " << name << " in run " << run_id << ": " << emulator->objects().dump();
    return 0;
  }

  json destination_info(std::int64_t destination_id = kDestinationId) const {
    return {{"DestinationId", destination_id},
            {"DestinationType", 1},
            {"DestinationName", "store"},
            {"DestinationSettings", "<S Path=\"" + destination_folder + "\"/>"},
            {"AccessInfo", "{}"}};
  }

  json restore_message(std::int64_t object_id, const std::string& new_name, std::int64_t credential_id,
                       const std::string& password = "") {
    return {{"MessageId", 1001},
            {"BackupObjectId", object_id},
            {"ObjectName", new_name},
            {"JobCredentialsId", credential_id},
            {"ArchivesPassword", password},
            {"DestinationInfo", destination_info()}};
  }

  // Runs the restore; returns the error text, empty on success.
  std::string restore(const json& message, BackupRestoreSeams seams = {}) {
    RemoteServerRequest service;
    try {
      BackupRestore(db, service, std::move(seams)).handle_restore_message(message);
      return "";
    } catch (const std::exception& error) {
      return error.what() + std::string(error.what()[0] ? "" : "(an error without text)");
    }
  }

  // The restore statuses the service accepted, in order (BeginRestore, TraceRestore, EndRestore),
  // from the skip-th on.
  std::vector<std::int64_t> traced_statuses(std::size_t skip = 0) {
    std::vector<std::int64_t> statuses;
    for (const json& call : emulator->calls()) {
      const std::string operation = call.at("operation").get<std::string>();
      if (operation != "BeginRestore" && operation != "TraceRestore" && operation != "EndRestore") continue;
      EXPECT_EQ(200, call.at("status")) << call.dump();
      if (!call.at("reply").at("IsSuccess").get<bool>()) continue;
      statuses.push_back(call.at("body").at("Status").get<std::int64_t>());
    }
    if (skip >= statuses.size()) return {};
    return std::vector<std::int64_t>(statuses.begin() + static_cast<std::ptrdiff_t>(skip), statuses.end());
  }

  json end_restore_body() {
    json ends = emulator->calls("EndRestore");
    EXPECT_EQ(1u, ends.size()) << ends.dump();
    return ends.empty() ? json::object() : ends.back().at("body");
  }

  // A file a test puts in the destination in place of what a run stored stands for a backup made
  // elsewhere: the agent holds no digest of it, so its download is not checked.
  void forget_upload_digests() { db.execute("DELETE FROM BackupFileDigest"); }

  // Nothing of a restore (nor of the runs) is left in the working folder, and no process record.
  void expect_clean_working_folder() {
    EXPECT_EQ(std::vector<std::string>{}, files_below(work.path() + "dorvex_t"));
    std::error_code error;
    if (fs::exists(work.path() + "dorvex_t", error)) {
      for (const auto& entry : fs::directory_iterator(work.path() + "dorvex_t")) {
        ADD_FAILURE() << "left behind: " << entry.path();
      }
    }
    EXPECT_EQ(0u, db.get_processes_by_type(1).size()) << "the restore's process record outlived it";
  }

  TempAppDir app;
  std::unique_ptr<ServiceEmulator> emulator;
  TempDir work;
  TempDir target;
  LocalDB db;
  RestoreTestEnvironment environment;
  InstantClock clock;
  std::string destination_folder;
};

}  // namespace dorvex::testing
