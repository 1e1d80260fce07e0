// A job run's surroundings for the job log and lifecycle tests: a private application directory
// with a real local database, a service emulator with an agent registered there, a stored job,
// and a scripted run environment (intensive or quiet, the process id).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "config/agent_settings.h"
#include "core/run_codes.h"
#include "jobs/database_planner.h"
#include "jobs/run_environment.h"
#include "platform/child_process.h"
#include "platform/pipe.h"
#include "platform/process_title.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"
#include "util/date_time.h"
#include "util/names.h"

namespace dorvex::testing {

// Stands in for the real surroundings of a run. The answers a test may script come from public
// fields read at call time, so a test can set intensive in the middle of a run and the very next
// question sees it. The folder and the clock are real.
class ScriptedEnvironment : public RunEnvironment {
 public:
  std::int64_t process_id() override { return pid; }
  bool is_intensive_mode() override { return intensive; }
  std::string create_run_folder(const std::string& working_dir, std::int64_t job_id) override {
    return create_backup_run_folder(working_dir, job_id, dorvex::local_now());
  }
  // The same figure for any path, so texts that mention free space don't depend on the machine.
  std::int64_t free_space(const std::string&) override { return 1536; }
  DateTime local_now() override { return dorvex::local_now(); }

  // Starts as the test process's own id. open_run() registers it, so code that acts on registered
  // processes can meet the test itself there.
  std::int64_t pid = ::getpid();
  bool intensive = false;
};

// Both arguments are spliced in as they are, without escaping. root_attributes follows the closing
// quote of JobType directly, so it must begin with a space, as in "
// OutputFileNameFormat=\"Date\""; extra must be complete elements, which become the last children
// of JobInfo.
inline std::string job_document(const std::string& root_attributes = "", const std::string& extra = "") {
  return "<JobInfo JobType=\"Backup\"" + root_attributes +
         "><DatabaseBackupInfo><Databases><Database>shop</Database></Databases></DatabaseBackupInfo>"
         "<FolderBackupInfo Enabled=\"false\"/><CompressionInfo IsCompressionEnabled=\"true\" Password=\"\" "
         "EncryptionMethod=\"M7Zip\" IsEncryptionEnabled=\"true\"/><JobScripts/>" +
         extra + "</JobInfo>";
}

// A child process that carries a run's service title ("job-7") until it is killed: what a
// cancel may kill. Returns once the title is set.
inline ChildProcess start_titled_run() {
  // The pipe is the start signal. Without it a test could cancel the run before the child has its
  // title.
  Pipe ready = make_pipe();
  // Only the plain descriptor number is captured by the lambda, so the parent keeps sole ownership
  // of the Pipe object.
  const int ready_fd = ready.write.get();
  ChildProcess child = run_additional_process([=] {
    // The title must be set before the byte is written, because the byte is the promise that it is
    // there.
    set_process_title(make_subservice_title("job-7"));
    char byte = '1';
    if (::write(ready_fd, &byte, 1) != 1) std::_Exit(3);
    // pause() returns after a handled signal, so the loop keeps the child alive until it is
    // killed.
    for (;;) ::pause();
  });
  // The parent must drop its own write end before reading. If the child dies early, read() then
  // returns 0 instead of blocking for good.
  ready.write.reset();
  char byte = 0;
  if (::read(ready.read.get(), &byte, 1) != 1) throw std::runtime_error("the titled child did not start");
  return child;
}

// SetUp() registers an agent with the emulator and writes the same agent and job 7 to the local
// database, so both sides agree on the ids. Tests then call open_run() to get a run record, and
// judge the outcome by the emulator's calls and the database rows.
class JobFixture : public ::testing::Test {
 protected:
  // agent_settings() is shared by the whole process, so it is reset before and after each test to
  // keep one test's agent key out of the next.
  JobFixture() { agent_settings() = AgentSettings{}; }
  ~JobFixture() override { agent_settings() = AgentSettings{}; }

  void SetUp() override {
    db.create_db_tables_and_update_db_version();
    nlohmann::json account = emulator.create_account("acme");
    ReplyEnvelope reply = service.register_agent(account.at("SecretKey").get<std::string>(), "db01",
                                                 {{"mysql-path", "/usr/bin/mysql"}}, AgentVersion{1, 11, 4}, get_guid());
    // A fatal failure here makes the framework skip the test body, which could not work without an
    // agent key.
    ASSERT_TRUE(reply.is_success) << reply.error_message;
    agent_key = reply.data().at("AgentKey").get<std::string>();
    agent_id = reply.data().at("AgentId").get<std::int64_t>();
    agent_settings().agent_key = agent_key;
    db.add_new_agent({{"AgentKey", agent_key}, {"AgentId", std::to_string(agent_id)}, {"AgentName", "db01"},
                      {"AccountName", "Ann Admin"}, {"IsActive", true}, {"Profile", {{"WorkingDir", work.path()}}}},
                     {{"mysql-path", "/usr/bin/mysql"}}, {{"major_version", 1}, {"minor_version", 11}, {"patch_version", 4}},
                     "session");
    // Job id 7, credentials id 12 and the failure address are expected again by the tests, so a
    // change here must be made there too.
    db.add_job({{"JobId", 7}, {"JobName", "nightly"}, {"JobInfo", job_document(" OutputFileNameFormat=\"Date\"",
                "<EmailInfo Enabled=\"true\"><FailureMail AddressTo=\"ops@x\"/></EmailInfo>")},
                {"JobCredentialsId", 12}, {"IsScheduled", false}});
  }

  // A run row, its registry row and the run's record as the lifecycle makes them.
  nlohmann::json open_run(int mode = backup_job_mode::MANUAL, const std::string& type = "FULL") {
    NewBackup run = db.add_backup(7, type, std::nullopt);
    // The registry row starts under the local id; it moves once the service has given the run its
    // own.
    db.add_process(environment.pid, 7, run.backup_last_row_id, process_types::BACKUP);
    // mode goes only into this record, not into the database rows.
    return {{"BackupId", run.backup_last_row_id}, {"BackupKey", run.backup_key}, {"AgentKey", agent_key},
            {"JobId", 7}, {"JobMode", mode}, {"JobName", "nightly"}, {"BackupType", type},
            {"IsConsoleMode", false}, {"IsSilentMode", true},
            {"BackupRemoteId", nullptr}, {"ClientName", "db01"}, {"ClientVersion", "1.11.4"},
            {"UserFullName", "Ann Admin"}, {"BackupAt", "2026-12-15 13:07:45.000000"}};
  }

  // How often each log key reached the service in a call it accepted (live or in bulk).
  std::map<std::string, int> delivered_keys() {
    std::map<std::string, int> counts;
    for (const auto& call : emulator.calls()) {
      // Refused and faulted calls are left out, so a record sent again after a failure counts
      // once.
      if (call.value("status", 0) != 200 || !call["fault"].is_null()) continue;
      if (!call["reply"].is_object() || !call["reply"].value("IsSuccess", false)) continue;
      const std::string operation = call.value("operation", "");
      const nlohmann::json body = call["body"].is_string() ? nlohmann::json::parse(call["body"].get<std::string>()) : call["body"];
      if (operation == "UploadJobBackupX") {
        const std::string document = body.at("backupRecord").get<std::string>();
        const std::string marker = "BackupLogKey=\"";
        for (auto at = document.find(marker); at != std::string::npos; at = document.find(marker, at + 1)) {
          // With the marker at 10, its 14 characters put begin at 24; a closing quote at 56 then
          // gives a key of 32 characters.
          const auto begin = at + marker.size();
          ++counts[document.substr(begin, document.find('"', begin) - begin)];
        }
      } else if (operation == "AppendLogRecords") {
        for (const auto& record : body.at("BackupLogRecords")) ++counts[record.at("BackupLogKey").get<std::string>()];
      }
    }
    return counts;
  }

  // Checks only the status and the fault. Unlike delivered_keys(), it doesn't look at IsSuccess in
  // the reply.
  std::vector<nlohmann::json> calls_of(const std::string& operation) {
    std::vector<nlohmann::json> out;
    for (const auto& call : emulator.calls(operation)) {
      if (call.value("status", 0) == 200 && call["fault"].is_null()) out.push_back(call);
    }
    return out;
  }

  std::int64_t unsent_count(std::int64_t backup_id) {
    // A log row without a RemoteId has not been confirmed by the service. The fallback of -1 can't
    // be mistaken for a real count.
    return db.fetch_one("SELECT COUNT(*) AS N FROM BackupLog WHERE BackupId = ? AND RemoteId IS NULL", {backup_id})
        ->integer("N")
        .value_or(-1);
  }

  // Members are built in this order and destroyed in reverse, so the directory is there before the
  // database and outlives it.
  TempAppDir app;
  ServiceEmulator emulator;
  TempDir work;
  LocalDB db;
  RemoteServerRequest service;
  ScriptedEnvironment environment;
  UnavailableDatabasePlanner planner;
  std::string agent_key;
  std::int64_t agent_id = 0;
};

}  // namespace dorvex::testing
