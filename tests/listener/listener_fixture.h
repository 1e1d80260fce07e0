// Fixtures of the listener's tests: a registered agent in a private application directory
// against a running service emulator, a clock whose sleeps return at once, and a reaper that
// adopts the detached message processes of the test so none outlives it.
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
#include "support/process_table.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"
#include "util/clock.h"

namespace dorvex::testing {

using nlohmann::json;
using namespace std::chrono_literals;

// Real time, but sleeps are only recorded.
class InstantClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now() + shift; }
  void sleep_for(std::chrono::milliseconds duration) override { sleeps.push_back(duration); }
  std::vector<std::chrono::milliseconds> sleeps;
  std::chrono::system_clock::duration shift{0};
};

// Makes this test process the reaper of its orphans: the detached message processes are adopted
// by it. At the end it waits a while for them, then kills and reaps what is left.
class ChildReaper {
 public:
  ChildReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~ChildReaper() {
    auto give_up = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
      if (pid < 0) break;  // no children left
      if (pid > 0) continue;
      if (std::chrono::steady_clock::now() > give_up) {
        for (pid_t child : children()) ::kill(child, SIGKILL);
        while (::waitpid(-1, nullptr, 0) > 0) {
        }
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // The processes whose parent is this process.
  static std::vector<pid_t> children() { return children_of(::getpid()); }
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

  RegisteredAgent() {
    work_dir = app.path() + "work/";
    const json account =
        emulator.control("POST", "accounts", json{{"name", "acme"}, {"WorkingDir", work_dir}, {"CheckTimeout", 600}});
    LocalDB db;
    db.create_db_tables_and_update_db_version();
    RemoteServerRequest service;
    const std::string session = "5f0c1d2e-3a4b-5c6d-7e8f-901234567890";
    ReplyEnvelope reply = service.register_agent(account.at("SecretKey").get<std::string>(), "db 1",
                                                 json{{"mysql-path", "/usr/bin/mysql"}}, AgentVersion{1, 11, 4}, session);
    if (!reply.is_success) throw std::runtime_error("registration failed: " + reply.error_message);
    db.add_new_agent(reply.data(), json{{"mysql-path", "/usr/bin/mysql"}},
                     json{{"major_version", 1}, {"minor_version", 11}, {"patch_version", 4}}, session);
    agent_id = reply.data().at("AgentId").get<std::int64_t>();
    agent_key = reply.data().at("AgentKey").get<std::string>();
    reload_global_config(db);
  }

  // Seams for a ServerMessage: the given launcher, the recording working-folder reset, the clock.
  ServerMessageSeams seams(ChildLauncher launcher = {}) {
    ServerMessageSeams s;
    s.clock = &clock;
    s.launch_child = std::move(launcher);
    s.reset_working_dir = [this](const std::string& dir) { working_dir_resets.push_back(dir); };
    return s;
  }

  std::int64_t push(std::int64_t type, const json& data) { return emulator.push_message(agent_id, type, data); }

  // The answers the service holds for a message (parsed answer objects), in order.
  std::vector<json> answers_of(std::int64_t message_id) {
    std::vector<json> found;
    json all = emulator.answers(agent_id);
    auto it = all.find(std::to_string(message_id));
    if (it == all.end()) return found;
    for (const json& answer : *it) found.push_back(json::parse(answer.at("Data").get<std::string>()));
    return found;
  }

  // Waits until every given message has at least one answer (or the time is up).
  bool wait_for_answers(const std::vector<std::int64_t>& ids, std::chrono::milliseconds limit = 20s) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      json all = emulator.answers(agent_id);
      bool complete = true;
      for (std::int64_t id : ids) {
        auto it = all.find(std::to_string(id));
        if (it == all.end() || it->empty()) complete = false;
      }
      if (complete) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

  // The MessageIds of the SendMessage calls, in the order the service received them.
  std::vector<std::int64_t> answered_in_order() {
    std::vector<std::int64_t> ids;
    for (const json& call : emulator.calls("SendMessage")) {
      if (call.at("status") == 200) ids.push_back(call.at("body").at("MessageId").get<std::int64_t>());
    }
    return ids;
  }
};

}  // namespace dorvex::testing
