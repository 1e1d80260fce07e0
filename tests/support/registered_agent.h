// A registered agent for tests of the message handlers, polls and runs: a private application
// directory, a running service emulator the agent is registered with, a clock whose sleeps return
// at once, and a reaper that adopts the detached message processes of the test so none outlives
// it. support/message_handling.h pushes a message to it and returns the answers.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "config/agent_settings.h"
#include "listener/server_message.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "support/fake_clock.h"
#include "support/process_table.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"
#include "util/clock.h"

namespace dorvex::testing {

using nlohmann::json;
using namespace std::chrono_literals;

// Makes this test process the reaper of its orphans: the detached message processes are adopted
// by it. At the end it waits a while for them, then kills and reaps what is left. The children
// that already ran when it was made (servers shared by every test of the process, such as
// shared_s3_store()) are left alone: start such a server before the reaper.
class ChildReaper {
 public:
  ChildReaper();
  ~ChildReaper();

  // The processes whose parent is this process.
  static std::vector<pid_t> children() { return children_of(::getpid()); }

 private:
  // children() without those that ran before the reaper was made.
  std::vector<pid_t> own_children() const;
  std::vector<pid_t> kept_;
};

// Runs the work of a "child" in the calling process and records what it was given.
struct InlineLauncher {
  std::vector<std::string> launched;  // "batch" or "message"
  ChildLauncher launcher() {
    return [this](std::function<void()> work) {
      launched.push_back("child");
      work();
    };
  }
};

// A registered agent (service and local store) whose working folder lies in the test's own
// directory.
struct RegisteredAgent {
  TempAppDir app;
  ChildReaper reaper;  // destroyed after the emulator, before the directory
  ServiceEmulator emulator;
  std::int64_t agent_id = 0;
  std::string agent_key;
  std::string work_dir;
  std::vector<std::string> working_dir_resets;
  InstantClock clock;

  RegisteredAgent();

  // Seams for a ServerMessage: the given launcher, the recording working-folder reset, the clock.
  ServerMessageSeams seams(ChildLauncher launcher = {});

  std::int64_t push(std::int64_t type, const json& data) { return emulator.push_message(agent_id, type, data); }

  // The answers the service holds for a message (parsed answer objects), in order.
  std::vector<json> answers_of(std::int64_t message_id);

  // Waits until every given message has at least one answer (or the time is up).
  bool wait_for_answers(const std::vector<std::int64_t>& ids, std::chrono::milliseconds limit = 20s);

  // The MessageIds of the SendMessage calls, in the order the service received them.
  std::vector<std::int64_t> answered_in_order();

  // Records at the service a run of job_id that stored object (its backup_id is filled in) and
  // returns the object's id. Throws std::runtime_error when the service refuses.
  std::int64_t trace_stored_object(std::int64_t job_id, BackupObjectRecord object);
};

}  // namespace dorvex::testing
