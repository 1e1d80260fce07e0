#include "service/agent_session.h"

#include "store/local_db.h"
#include "util/names.h"

namespace dorvex {

std::string update_agent_session(Row& agent, LocalDB& db) {
  auto session = agent.text("SessionId");
  if (session && !session->empty()) return *session;
  std::string fresh = get_guid();
  db.update_agent_session_id(fresh);
  agent.set("SessionId", fresh);
  return fresh;
}

}  // namespace dorvex
