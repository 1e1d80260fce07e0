// The fixture of the end-to-end job tests: a registered agent against the service emulator, a
// private MariaDB holding the database "shop" (two rows with marker names) and the agent's stored
// connection to it (credential 3), and backup jobs saved through SAVE_JOB with one destination
// (id 5): a folder of the application directory unless a test gives another destination record.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "listener/message_types.h"
#include "support/message_handling.h"
#include "support/real_servers.h"
#include "support/registered_agent.h"
#include "support/server_connections.h"
#include "util/catalog_lookup.h"

namespace dorvex::testing {

inline std::string job_info(const std::vector<std::string>& databases, const std::string& scripts = "<JobScripts/>") {
  std::string list;
  for (const auto& name : databases) list += "<Database>" + name + "</Database>";
  return "<?xml version=\"1.0\" encoding=\"utf-16\"?><JobInfo JobType=\"Backup\"><DatabaseBackupInfo><Databases>" + list +
         "</Databases></DatabaseBackupInfo><FolderBackupInfo Enabled=\"false\"/><CompressionInfo "
         "IsCompressionEnabled=\"true\" CompressionLevel=\"Normal\" Password=\"\" EncryptionMethod=\"\"/>" + scripts +
         "<EmailInfo Enabled=\"true\"><FailureMail AddressTo=\"ops@example.com\"/></EmailInfo></JobInfo>";
}

// Every regular file below folder (full paths, sorted); nothing when it does not exist.
inline std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The text of the one .sql member of a zip archive.
inline std::string sql_in_zip(const std::string& archive) {
  std::string output;
  EXPECT_EQ(run_program({"unzip", "-p", archive}, &output), 0) << output;
  return output;
}

class RunJobEndToEnd : public ::testing::Test {
 protected:
  static constexpr std::int64_t kDestinationId = 5;
  static constexpr std::int64_t kCredentialId = 3;

  void SetUp() override {
    if (auto reason = skip_reason_without({"mariadbd", "mysqldump", "zip", "unzip"}); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    agent = std::make_unique<RegisteredAgent>();
    server = std::make_unique<MariaDbServer>(server_options);
    server->sql("CREATE DATABASE shop; CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(40));"
                "INSERT INTO shop.items VALUES (1, 'marker-apple'), (2, 'marker-pear');");
    destination = agent->app.path() + "backups/";
    destination_info = {{"DestinationId", kDestinationId},
                        {"DestinationName", "local"},
                        {"DestinationType", 1},
                        {"DestinationSettings", "<S Path=\"" + destination + "\"/>"},
                        {"AccessInfo", "{}"}};
    NewConnection connection = mariadb_connection(*server, kCredentialId, "main", "mysql");
    connection.backup_util = backup_util;
    LocalDB db;
    db.add_connection(connection);
    db.save_job_credential(kCredentialId, "main", get_dbms_type_by_name("mysql", "tcp/ip"));
  }

  // Saves the job through SAVE_JOB with destination_info as its one destination and, when not
  // empty, job_destination_configuration as the job's own settings for it; schedule: its
  // ScheduleInfo document, empty for a job that is not scheduled.
  void save_job(std::int64_t job_id, const std::string& name, const std::vector<std::string>& databases,
                const std::string& scripts = "<JobScripts/>", const std::string& schedule = "") {
    json link = {{"DestinationId", kDestinationId}, {"Ord", 1}};
    if (!job_destination_configuration.empty()) link["Configuration"] = job_destination_configuration;
    const json job{{"JobId", job_id},
                   {"JobName", name},
                   {"JobInfo", job_info(databases, scripts)},
                   {"JobVersion", 1},
                   {"IsScheduled", !schedule.empty()},
                   {"ScheduleInfo", schedule.empty() ? json(nullptr) : json(schedule)},
                   {"JobCredentialsId", kCredentialId},
                   {"Destinations", json::array({destination_info})},
                   {"JobDestinations", json::array({link})}};
    ASSERT_EQ(handle(*agent, message_types::SAVE_JOB, job), std::vector<json>{ServerMessage::success_answer()});
  }

  // A schedule with full and incremental backups that never starts a run by itself.
  static std::string full_and_incremental_schedule() {
    return "<?xml version=\"1.0\" encoding=\"utf-16\"?><Schedule Enabled=\"true\" StartAt=\"2099-01-01 00:00:00\">"
           "<FullBackup Enabled=\"true\" Interval=\"1440\"/><IncrementalBackup Enabled=\"true\" Interval=\"60\"/></Schedule>";
  }

  // The service's run of the job (its full backup), then for each change: the change made in
  // "shop" and an incremental run of the program, as its schedule starts it.
  void run_full_then_incrementals(std::int64_t job_id, const std::vector<std::string>& changes) {
    ASSERT_EQ(handle(*agent, message_types::RUN_JOB, json{{"JobId", job_id}}), std::vector<json>{ServerMessage::success_answer()});
    for (const std::string& change : changes) {
      server->sql(change, "shop");
      // An incremental backup is named after its time, to the second: runs a second apart at least.
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      std::string output;
      ASSERT_EQ(run_program({DORVEX_BINARY, "--run-job", "--job-id=" + std::to_string(job_id), "--backup-type=Inc"}, &output), 0)
          << output << refused_calls();
    }
  }

  // The object types the service holds, in order, and the id of the last object.
  std::pair<std::vector<std::int64_t>, std::int64_t> reported_objects() {
    std::vector<std::int64_t> types;
    std::int64_t last = 0;
    for (const json& object : agent->emulator.objects()) {
      types.push_back(object.at("ObjectType").get<std::int64_t>());
      last = object.at("BackupObjectId").get<std::int64_t>();
    }
    return {types, last};
  }

  // The service's order to restore the object as the database name, from the job's destination.
  json restore_order(std::int64_t object_id, const std::string& name) const {
    return json{{"BackupObjectId", object_id},
                {"ObjectName", name},
                {"JobCredentialsId", kCredentialId},
                {"ArchivesPassword", ""},
                {"DestinationInfo", destination_info}};
  }

  // The calls the service refused, for failure messages.
  std::string refused_calls() {
    std::string out;
    for (const json& call : agent->emulator.calls()) {
      if (call.at("status") != 200) out += "\n" + call.dump();
    }
    return out;
  }

  // Set by a derived fixture's constructor: how the server runs, and the connection's backup tool.
  MariaDbServer::Options server_options;
  std::optional<std::string> backup_util;

  std::unique_ptr<RegisteredAgent> agent;
  std::unique_ptr<MariaDbServer> server;
  std::string destination;  // the folder destination's folder
  json destination_info;    // the destination record SAVE_JOB sends
  std::string job_destination_configuration;
};

}  // namespace dorvex::testing
