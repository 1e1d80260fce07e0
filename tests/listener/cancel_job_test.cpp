// CANCEL_JOB through the poll: the run found by the service's run id is killed and reported as
// failed; an unknown id is reported as a client error, and the message is answered either way.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "core/run_codes.h"
#include "jobs/job.h"
#include "jobs/job_fixture.h"
#include "support/registered_agent.h"
#include "listener/message_types.h"
#include "platform/child_process.h"
#include "platform/pipe.h"
#include "platform/process_title.h"

namespace dorvex {
namespace {

using nlohmann::json;
namespace t = message_types;

TEST(CancelJobMessageTest, KillsTheRunAndAnswersAlsoForAnUnknownRun) {
  testing::RegisteredAgent agent;
  LocalDB db;
  db.add_job({{"JobId", 7}, {"JobName", "nightly"}, {"JobInfo", testing::job_document()}, {"JobCredentialsId", 12},
              {"IsScheduled", false}});
  // A run that announced itself to the service, running in a titled child process.
  RemoteServerRequest service;
  testing::ScriptedEnvironment environment;
  environment.intensive = true;
  UnavailableDatabasePlanner planner;
  Job run(db, service, environment, planner);
  NewBackup row = db.add_backup(7, "FULL", std::nullopt);
  db.add_process(environment.pid, 7, row.backup_last_row_id, process_types::BACKUP);
  run.set_record({{"BackupId", row.backup_last_row_id}, {"BackupKey", row.backup_key}, {"AgentKey", agent.agent_key},
                  {"JobId", 7}, {"JobMode", 1}, {"BackupType", "FULL"}, {"IsSilentMode", false}},
                 true);
  run.begin_job();
  const std::int64_t remote_id = run.backup_remote_id().value();

  ChildProcess child = testing::start_titled_run();
  db.add_process(child.pid(), 7, remote_id, process_types::BACKUP);

  const std::int64_t cancel = agent.push(t::CANCEL_JOB, json{{"BackupId", remote_id}});
  const std::int64_t unknown = agent.push(t::CANCEL_JOB, json{{"BackupId", 424242}});
  testing::InlineLauncher launcher;
  ServerMessage(agent.seams(launcher.launcher())).pin_remote_server();

  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  EXPECT_EQ(agent.answers_of(cancel), (std::vector<json>{ServerMessage::success_answer()}));
  EXPECT_EQ(agent.answers_of(unknown), (std::vector<json>{ServerMessage::success_answer()}));
  json ended = agent.emulator.run(remote_id)["End"];
  EXPECT_EQ(ended["IsSuccess"], false);
  const std::string events = agent.emulator.events().dump();
  EXPECT_NE(events.find("Failed cancelation job."), std::string::npos) << events;
  EXPECT_NE(events.find("Backup was not found by a remote id"), std::string::npos) << events;
}

}  // namespace
}  // namespace dorvex
