// Dispatch of a batch: inline order, children, one answer per message even with duplicates and
// overlapping batches, and failure answers for unknown types and malformed data.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/registered_agent.h"
#include "listener/message_types.h"
#include "platform/child_process.h"

namespace dorvex {
namespace {

using testing::InlineLauncher;
using testing::RegisteredAgent;
using testing::json;
namespace t = message_types;

// Pushes messages into the service emulator, lets ServerMessage handle them, and compares the
// answers the emulator recorded. Most tests run a whole poll with pin_remote_server; two hand a
// ready batch to handle_server_messages, with entries built by received, which keeps the data as
// JSON text both on its own and inside raw. With InlineLauncher the answers are checked as soon as
// the call returns. With real processes a test must first wait for the answers or for the children
// to exit, or it would read the emulator too early.
ReceivedMessage received(std::int64_t id, std::int64_t type, const json& data) {
  ReceivedMessage m;
  m.message_id = id;
  m.message_type = type;
  m.data = data.dump();
  m.created_date_utc = "/Date(1700000000000)/";
  m.raw = json{{"MessageId", id}, {"MessageType", type}, {"Data", m.data}, {"CreatedDateUtc", *m.created_date_utc}}.dump();
  return m;
}

TEST(DispatchTest, InlineTypesAreHandledInCreationOrderAndOthersEachInAChild) {
  RegisteredAgent agent;
  // The ids are kept apart by how their type is handled: the two kinds are pushed alternately, so
  // a batch that merely answered in its own sequence could not be told from one that treats them
  // differently without the launch count below.
  std::vector<std::int64_t> inline_ids, child_ids;
  inline_ids.push_back(agent.push(t::SAVE_DESTINATION, json{{"Destinations", json::array()}}));
  child_ids.push_back(agent.push(t::UPDATE_PROFILE, json::object()));
  inline_ids.push_back(agent.push(t::SAVE_JOB, json{{"JobId", 7}, {"JobName", "nightly"}}));
  child_ids.push_back(agent.push(t::DELETE_SERVER, json::object()));
  inline_ids.push_back(agent.push(t::DELETE_JOB, json{{"JobId", 7}}));

  InlineLauncher launcher;
  ServerMessage(agent.seams(launcher.launcher())).pin_remote_server();
  EXPECT_EQ(launcher.launched.size(), 3u);  // the batch, and one per non-inline message
  // Only the inline messages have a promised order. The answers of the other two may fall anywhere
  // between them, so they are filtered out before the comparison and checked by count alone.
  std::vector<std::int64_t> answered = agent.answered_in_order();
  std::vector<std::int64_t> inline_answered;
  std::copy_if(answered.begin(), answered.end(), std::back_inserter(inline_answered), [&](std::int64_t id) {
    return std::find(inline_ids.begin(), inline_ids.end(), id) != inline_ids.end();
  });
  EXPECT_EQ(inline_answered, inline_ids);
  EXPECT_EQ(answered.size(), 5u);
  for (std::int64_t id : child_ids) EXPECT_EQ(agent.answers_of(id).size(), 1u);
  // The poll that brought the messages is confirmed.
  json confirms = agent.emulator.calls("ConfirmCheck");
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0]["body"]["HasMessages"], true);
}

TEST(DispatchTest, RealChildProcessesAnswerEveryMessageOnceWithoutBlockingThePoll) {
  RegisteredAgent agent;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    // Even positions in ids are job saves and odd ones are checks of a folder that does not exist.
    // The expectations below rely on this: success is wanted exactly where i % 2 is 0, and the
    // saves are ids 0, 2 and 4.
    ids.push_back(agent.push(t::SAVE_JOB, json{{"JobId", 100 + i}}));
    ids.push_back(agent.push(t::CHECK_TEMP_FOLDER, json{{"Path", agent.work_dir + "missing"}}));
  }
  ServerMessage(agent.seams()).pin_remote_server();  // the real detached processes
  // The poll returns while the detached processes may still be working, so nothing can be checked
  // before every id has an answer.
  ASSERT_TRUE(agent.wait_for_answers(ids)) << agent.emulator.log_text();
  std::vector<std::int64_t> saves;
  for (std::int64_t id : agent.answered_in_order()) {
    if (id == ids[0] || id == ids[2] || id == ids[4]) saves.push_back(id);
  }
  EXPECT_EQ(saves, (std::vector<std::int64_t>{ids[0], ids[2], ids[4]}));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto answers = agent.answers_of(ids[i]);
    ASSERT_EQ(answers.size(), 1u) << ids[i];
    EXPECT_EQ(answers[0]["IsSuccess"], i % 2 == 0) << answers[0];
  }
  // Job 102 is the last of 100, 101 and 102. It was saved in another process, and a new LocalDB
  // here must see it.
  EXPECT_TRUE(LocalDB().is_job_exist(102));
}

// Two kinds of repeat are covered: an id that comes twice in one batch gets a single answer, and
// an id already in the message table gets none at all.
TEST(DispatchTest, AMessageIsHandledOnceWhateverRepeatsIt) {
  RegisteredAgent agent;
  const std::int64_t twice = agent.push(t::UPDATE_PROFILE, json::object());
  const std::int64_t known = agent.push(t::DELETE_SERVER, json::object());
  LocalDB().add_message(known);  // seen by an earlier batch
  InlineLauncher launcher;
  ServerMessage listener(agent.seams(launcher.launcher()));
  // The batch is handed over directly, which allows the same id to stand in it twice, first and
  // last, with the known one between.
  listener.handle_server_messages({received(twice, t::UPDATE_PROFILE, json::object()),
                                   received(known, t::DELETE_SERVER, json::object()),
                                   received(twice, t::UPDATE_PROFILE, json::object())});
  EXPECT_EQ(agent.answers_of(twice).size(), 1u);
  EXPECT_TRUE(agent.answers_of(known).empty());
}

// Both processes get the same twelve messages, so whichever records an id first must be the one
// that handles it, and the other has to pass over it.
TEST(DispatchTest, OverlappingBatchesInTwoProcessesHandleEachMessageOnce) {
  RegisteredAgent agent;
  std::vector<ReceivedMessage> batch;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 12; ++i) {
    const json data{{"Destinations", json::array({{{"DestinationId", i}, {"DestinationType", 1}}})}};
    // Each message is pushed as well as put in the batch, because the push gives the id under
    // which the emulator files the answers.
    ids.push_back(agent.push(t::SAVE_DESTINATION, data));
    batch.push_back(received(ids.back(), t::SAVE_DESTINATION, data));
  }
  std::vector<ChildProcess> batches;
  for (int copy = 0; copy < 2; ++copy) {
    // Each child builds its own ServerMessage, so the two share no listener object and can only
    // agree through the local store.
    batches.push_back(run_additional_process([&] { ServerMessage(agent.seams()).handle_server_messages(batch); }));
  }
  // Exit code 0 from both shows that losing the race for a message is not an error for the process
  // that lost it.
  for (ChildProcess& child : batches) EXPECT_EQ(child.wait(), 0);
  // Comparing with a list of one covers both points: a second answer fails as surely as a failed
  // one.
  for (std::int64_t id : ids) EXPECT_EQ(agent.answers_of(id), std::vector<json>{ServerMessage::success_answer()}) << id;
}

TEST(DispatchTest, UnknownTypesAndMalformedMessagesGetAFailureAnswerAndTheBatchGoesOn) {
  RegisteredAgent agent;
  struct Case {
    std::int64_t type;
    json data;  // a text is sent as it is
    std::string message;
  };
  // The texts are compared whole, including the space that ends each. The trigger case carries a
  // valid JobId 7 and fails only on its trigger, so the check at the end that job 7 does not exist
  // covers a message that is partly good.
  const std::vector<Case> cases{
      {t::DELETE_DESTINATION, json::object(), "A message does not have a handler. "},
      {t::GET_FINGERPRINT, json::object(), "A message does not have a handler. "},
      {t::CLEANUP_UPLOAD_LOGS, json::object(), "A message does not have a handler. "},
      {4242, json::object(), "A message does not have a handler. "},
      {t::SAVE_JOB, "{\"JobId\": 7,", "The message data cannot be read: it is not valid JSON; a JSON object is expected. "},
      {t::SAVE_JOB, "[7]", "The message data cannot be read: it is JSON of another kind; a JSON object is expected. "},
      {t::SAVE_JOB, json{{"JobId", "seven"}}, "The message parameter \"JobId\" has a wrong value: \"seven\". "},
      {t::SAVE_JOB, json{{"JobId", 7}, {"JobTriggers", json::array({{{"Ord", 1}}})}}, "The message has no \"TriggerId\". "},
      {t::SAVE_DESTINATION, json{{"Destinations", json{{"DestinationId", 1}}}},
       "The message parameter \"Destinations\" has a wrong value: not a list. "},
      {t::CHECK_TEMP_FOLDER, json::object(), "The message has no \"Path\". "},
      {t::CHECK_DOWN_ALERT, json{{"IsActive", "maybe"}}, "The message parameter \"IsActive\" has a wrong value: \"maybe\". "},
  };
  std::vector<std::int64_t> ids;
  for (const Case& c : cases) ids.push_back(agent.push(c.type, c.data));
  // Pushed after the eleven bad messages, so its success shows that none of them stopped the
  // batch.
  const std::int64_t good =
      agent.push(t::SAVE_DESTINATION, json{{"Destinations", json::array({{{"DestinationId", 9}, {"DestinationType", 1}}})}});

  InlineLauncher launcher;
  ServerMessage(agent.seams(launcher.launcher())).pin_remote_server();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto answers = agent.answers_of(ids[i]);
    ASSERT_EQ(answers.size(), 1u) << cases[i].message;
    EXPECT_EQ(answers[0], (json{{"IsSuccess", false}, {"Message", cases[i].message}, {"Error", nullptr}}));
  }
  EXPECT_EQ(agent.answers_of(good), (std::vector<json>{ServerMessage::success_answer()}));
  // A malformed job message changed nothing.
  EXPECT_FALSE(LocalDB().is_job_exist(7));
}

// These types are recognised, unlike the ones answered with "does not have a handler", but their
// answer must still be a failure so that the service never takes the work as done.
TEST(DispatchTest, WorkOfLaterVersionsFailsLoudlyWithNotAvailableYet) {
  RegisteredAgent agent;
  // The DBMS connection messages have their handlers (tests/connections), and so have job runs
  // and destination tests (runs_handlers_test.cpp), restores and downloads
  // (restore_messages_test.cpp).
  const std::vector<std::int64_t> types{t::UPGRADE_APP, t::RESTART_SERVICE, t::UPLOAD_LOGS, t::UPLOAD_DATABASE};
  std::vector<std::int64_t> ids;
  for (std::int64_t type : types) ids.push_back(agent.push(type, json{{"JobId", 1}}));
  InlineLauncher launcher;
  ServerMessage(agent.seams(launcher.launcher())).pin_remote_server();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto answers = agent.answers_of(ids[i]);
    ASSERT_EQ(answers.size(), 1u) << types[i];
    EXPECT_EQ(answers[0]["IsSuccess"], false);
    EXPECT_NE(answers[0]["Message"].get<std::string>().find("is not available yet"), std::string::npos) << answers[0];
  }
}

}  // namespace
}  // namespace dorvex
