// The real program: "dorvex --start" against the service emulator. The health-check loop polls,
// the batch and message processes answer, and the service's faster poll is used. The test process
// is the reaper of the detached service, so it finds and stops exactly its own.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>

#include "support/registered_agent.h"
#include "listener/service_process.h"
#include "listener/message_types.h"
#include "platform/process_title.h"
#include "platform/subprocess.h"
#include "util/cipher.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {
namespace {

using testing::ChildReaper;
using testing::RegisteredAgent;
using testing::json;
namespace t = message_types;

using testing::children_of;
using testing::find_service;
using testing::Service;
using testing::StopServiceAtEnd;

bool is_zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
}

TEST(DaemonPollTest, TheServicePollsAnswersInOrderAndLeavesNoZombies) {
  RegisteredAgent agent;
  // Intensive mode from the first cycle on, as a service order of an earlier run would leave it.
  LocalDB db;
  db.save_request_params(format_full(add_seconds(local_now(), 600)), 1000);
  agent.emulator.fast_poll(agent.agent_id, 1000, 600000);

  const json dest{{"DestinationId", 11}, {"DestinationName", "nas"}, {"DestinationType", 1},
                  {"DestinationSettings", "<S/>"}, {"AccessInfo", R"({"Password":"daemon-secret"})"}};
  const std::vector<std::int64_t> ids{
      agent.push(t::SAVE_DESTINATION, json{{"Destinations", json::array({dest})}}),
      agent.push(t::UPDATE_PROFILE, json::object()),
      agent.push(t::SAVE_JOB, json{{"JobId", 7}, {"JobName", "nightly"},
                                   {"JobDestinations", json::array({{{"DestinationId", 11}, {"Ord", 1}}})}}),
      agent.push(4242, json::object()),
      agent.push(t::DELETE_JOB, json{{"JobId", 8}}),
  };

  StopServiceAtEnd stop;
  Command start;
  start.argv = {DORVEX_BINARY, "--start"};
  CommandResult started = PosixProcessRunner().run(start);
  ASSERT_EQ(started.exit_code, 0) << started.error;

  const bool answered = agent.wait_for_answers(ids, std::chrono::seconds(40));
  Service service = find_service();
  ASSERT_TRUE(answered) << agent.emulator.answers(agent.agent_id).dump(2);
  ASSERT_TRUE(service.loops.count("Dorvex-health-check-service")) << service.loops.size();

  // Inline messages in creation order; every message exactly one answer.
  std::vector<std::int64_t> inline_order;
  for (std::int64_t id : agent.answered_in_order()) {
    if (id == ids[0] || id == ids[2] || id == ids[4]) inline_order.push_back(id);
  }
  EXPECT_EQ(inline_order, (std::vector<std::int64_t>{ids[0], ids[2], ids[4]}));
  for (std::int64_t id : ids) EXPECT_EQ(agent.answers_of(id).size(), 1u) << id;
  EXPECT_EQ(agent.answers_of(ids[3])[0]["Message"], "A message does not have a handler. ");
  EXPECT_EQ(agent.answers_of(ids[1])[0]["IsSuccess"], true);

  // Stored, the access document encrypted.
  EXPECT_TRUE(db.is_job_exist(7));
  auto stored = db.get_destination_by_id(11);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text("AccessInfo").value_or("").find("daemon-secret"), std::string::npos);
  EXPECT_EQ(decrypt_string(stored->text("AccessInfo")), R"({"Password":"daemon-secret"})");
  // Answers accepted by the service are marked ended.
  for (std::int64_t id : ids) {
    auto row = db.fetch_one("SELECT EndAt FROM Message WHERE MessageId = ?", {id});
    ASSERT_TRUE(row) << id;
    EXPECT_FALSE(row->is_null("EndAt")) << id;
  }

  // The poll that brought them was confirmed with the service's faster-poll order.
  bool confirmed_terms = false;
  for (const json& call : agent.emulator.calls("ConfirmCheck")) {
    if (call["body"]["RequestParameters"].is_object()) confirmed_terms = true;
  }
  EXPECT_TRUE(confirmed_terms);

  // A later message arrives within a few one-second polls, not after 45 seconds.
  const auto pushed_at = std::chrono::steady_clock::now();
  const std::int64_t later = agent.push(t::CANCEL_PROCESS, json::object());
  EXPECT_TRUE(agent.wait_for_answers({later}, std::chrono::seconds(15)));
  EXPECT_LT(std::chrono::steady_clock::now() - pushed_at, std::chrono::seconds(15));

  // The batch and message processes were detached: the polling loop has no zombie children.
  service = find_service();
  for (pid_t child : children_of(service.loops["Dorvex-health-check-service"])) {
    EXPECT_FALSE(is_zombie(child)) << "zombie " << child;
  }
}

}  // namespace
}  // namespace dorvex
