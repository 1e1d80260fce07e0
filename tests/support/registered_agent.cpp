#include "support/registered_agent.h"

#include <algorithm>

#include "support/registration.h"
#include "util/names.h"

namespace dorvex::testing {

ChildReaper::ChildReaper() : kept_(children()) { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<pid_t> ChildReaper::own_children() const {
  std::vector<pid_t> own = children();
  std::erase_if(own, [this](pid_t pid) { return std::find(kept_.begin(), kept_.end(), pid) != kept_.end(); });
  return own;
}

ChildReaper::~ChildReaper() {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  const auto stop_trying = give_up + 5s;
  for (;;) {
    const std::vector<pid_t> own = own_children();
    if (own.empty() || std::chrono::steady_clock::now() > stop_trying) break;
    bool reaped = false;
    for (pid_t child : own) reaped = ::waitpid(child, nullptr, WNOHANG) > 0 || reaped;
    if (reaped) continue;
    if (std::chrono::steady_clock::now() > give_up) {
      // What the killed ones leave behind is adopted here and taken on the next round.
      for (pid_t child : own) ::kill(child, SIGKILL);
      for (pid_t child : own) ::waitpid(child, nullptr, 0);
      continue;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

RegisteredAgent::RegisteredAgent() {
  work_dir = app.path() + "work/";
  const json account =
      emulator.control("POST", "accounts", json{{"name", "acme"}, {"WorkingDir", work_dir}, {"CheckTimeout", 600}});
  LocalDB db;
  db.create_db_tables_and_update_db_version();
  AgentRegistration registration;
  registration.utility_paths = json{{"mysql-path", "/usr/bin/mysql"}};
  const json agent = register_agent(db, account.at("SecretKey").get<std::string>(), registration);
  agent_id = agent.at("AgentId").get<std::int64_t>();
  agent_key = agent.at("AgentKey").get<std::string>();
  reload_global_config(db);
}

ServerMessageSeams RegisteredAgent::seams(ChildLauncher launcher) {
  ServerMessageSeams s;
  s.clock = &clock;
  s.launch_child = std::move(launcher);
  s.reset_working_dir = [this](const std::string& dir) { working_dir_resets.push_back(dir); };
  return s;
}

std::vector<json> RegisteredAgent::answers_of(std::int64_t message_id) {
  std::vector<json> found;
  json all = emulator.answers(agent_id);
  auto it = all.find(std::to_string(message_id));
  if (it == all.end()) return found;
  for (const json& answer : *it) found.push_back(json::parse(answer.at("Data").get<std::string>()));
  return found;
}

bool RegisteredAgent::wait_for_answers(const std::vector<std::int64_t>& ids, std::chrono::milliseconds limit) {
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

std::vector<std::int64_t> RegisteredAgent::answered_in_order() {
  std::vector<std::int64_t> ids;
  for (const json& call : emulator.calls("SendMessage")) {
    if (call.at("status") == 200) ids.push_back(call.at("body").at("MessageId").get<std::int64_t>());
  }
  return ids;
}

std::int64_t RegisteredAgent::trace_stored_object(std::int64_t job_id, BackupObjectRecord object) {
  RemoteServerRequest service;
  JobRunParameters begin;
  begin.agent_key = agent_key;
  begin.job_id = job_id;
  begin.backup_type = object.object_type == 4 ? "FOLDER" : "FULL";
  begin.backup_key = get_uuid();
  ReplyEnvelope run = service.trace_begin_job(begin);
  if (!run.is_success) throw std::runtime_error(run.error_message);
  object.backup_id = run.data().at("BackupId").get<std::int64_t>();
  if (object.backup_object_key.empty()) object.backup_object_key = get_uuid();
  ReplyEnvelope reply = service.trace_backup_object(object, agent_key);
  if (!reply.is_success) throw std::runtime_error(reply.error_message);
  return reply.data().get<std::int64_t>();
}

}  // namespace dorvex::testing
