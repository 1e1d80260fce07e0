// The handlers against the service emulator and a real local store, driven through a poll.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/message_handling.h"
#include "support/registered_agent.h"
#include "listener/message_types.h"
#include "log/dynamic_settings.h"
#include "util/cipher.h"

namespace dorvex {
namespace {

using testing::InlineLauncher;
using testing::RegisteredAgent;
using testing::json;
namespace t = message_types;

// Sends the handlers one message after another and checks the answer together with what the
// message left behind: rows in the local store, the settings file, or the agent record held by the
// emulator. Each test makes its own RegisteredAgent first, and a LocalDB opened after that reads
// the same store the handlers wrote. Most messages go through handle, which returns the list of
// answers, so comparing with a list of one also proves that there was no second answer. Faults
// added to the emulator make the next service call fail, and those tests check that the earlier
// local state is kept.
const json kSuccess = ServerMessage::success_answer();

// The whole answer is compared, so the text must match to the last character, including the space
// that ends most messages, and Error must be null.
json failure(const std::string& text) { return json{{"IsSuccess", false}, {"Message", text}, {"Error", nullptr}}; }

// A file that cannot be opened reads as an empty string, so the caller can join the database and
// its write-ahead log even when the log is not there.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The access document is JSON text inside the JSON, as one string. It is that string which is
// encrypted in the store and must come back unchanged.
json destination(std::int64_t id, const std::string& secret) {
  return json{{"DestinationId", id},
              {"DestinationName", "store " + std::to_string(id)},
              {"DestinationType", 1},
              {"DestinationSettings", "<Settings><Path>/backups</Path></Settings>"},
              {"AccessInfo", json{{"Password", secret}}.dump()}};
}

TEST(JobHandlersTest, SaveJobStoresTheJobItsTriggersDestinationsAndLinks) {
  RegisteredAgent agent;
  // The triggers are listed against their Ord, and one has its settings as an object while the
  // other has text. Destination 12 has no Configuration, to show how a left-out value is stored.
  const json job{{"JobId", 7},
                 {"JobName", "nightly"},
                 {"JobInfo", "<JobInfo><Databases/></JobInfo>"},
                 {"JobVersion", 3},
                 {"IsScheduled", true},
                 {"ScheduleInfo", "<Schedule/>"},
                 {"JobCredentialsId", 5},
                 {"JobTriggers", json::array({{{"TriggerId", 1}, {"TriggerTypeId", 2}, {"TriggerSettings", {{"After", 3}}}, {"Ord", 2}},
                                              {{"TriggerId", 2}, {"TriggerTypeId", 1}, {"TriggerSettings", "<T/>"}, {"Ord", 1}}})},
                 {"Destinations", json::array({destination(11, "s3cret-eleven"), destination(12, "s3cret-twelve")})},
                 {"JobDestinations", json::array({{{"DestinationId", 11}, {"Configuration", "<C/>"}, {"Ord", 1}},
                                                  {{"DestinationId", 12}, {"Ord", 2}}})}};
  EXPECT_EQ(handle(agent, t::SAVE_JOB, job), std::vector<json>{kSuccess});

  LocalDB db;
  auto row = db.get_job_by_id(7);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text("JobName"), "nightly");
  EXPECT_EQ(row->text("JobInfo"), "<JobInfo><Databases/></JobInfo>");  // stored as sent
  EXPECT_EQ(row->text("ScheduleInfo"), "<Schedule/>");
  EXPECT_TRUE(row->flag("IsScheduled"));
  EXPECT_EQ(row->integer("JobCredentialsId"), 5);
  auto triggers = db.get_job_triggers_by_job_id(7);
  ASSERT_EQ(triggers.size(), 2u);
  // Triggers come back by Ord, not in the order sent: TriggerId 2 has Ord 1 and is first. Its text
  // settings are kept as they are, while the object of the other is stored as compact JSON text.
  EXPECT_EQ(triggers[0].text("TriggerSettings"), "<T/>");
  EXPECT_EQ(triggers[1].text("TriggerSettings"), R"({"After":3})");
  auto link = db.get_job_destination_by_job_and_destination_id(7, 11);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->text("DestinationConfiguration"), "<C/>");
  // A missing Configuration is stored as NULL, which is not the same as an empty text.
  EXPECT_TRUE(db.get_job_destination_by_job_and_destination_id(7, 12)->is_null("DestinationConfiguration"));

  // The access document rests encrypted, in the table and in the file.
  auto stored = db.get_destination_by_id(11);
  ASSERT_TRUE(stored);
  const std::string access = stored->text("AccessInfo").value_or("");
  EXPECT_EQ(access.find("s3cret"), std::string::npos);
  EXPECT_EQ(decrypt_string(access), json({{"Password", "s3cret-eleven"}}).dump());
  // The test's own connection is closed before the raw files are read. The write-ahead log is
  // searched too, because recent writes can rest there before they reach the main file.
  db.close_connection();
  EXPECT_EQ((file_bytes(agent.app.file("dorvex.db")) + file_bytes(agent.app.file("dorvex.db-wal"))).find("s3cret"),
            std::string::npos);
}

TEST(JobHandlersTest, ADestinationTheJobNoLongerNamesIsUnlinkedAndDeletedWhenUnused) {
  RegisteredAgent agent;
  // Each save sends the job's full list of destinations, and the handler takes whatever is not in
  // it as dropped from the job.
  auto save = [&](std::int64_t job_id, std::vector<std::int64_t> destinations) {
    json list = json::array(), links = json::array();
    for (std::int64_t id : destinations) {
      list.push_back(destination(id, "pw"));
      links.push_back({{"DestinationId", id}, {"Ord", 1}});
    }
    return handle(agent, t::SAVE_JOB, json{{"JobId", job_id}, {"Destinations", list}, {"JobDestinations", links}});
  };
  ASSERT_EQ(save(7, {11, 12, 13}), std::vector<json>{kSuccess});
  ASSERT_EQ(save(8, {13}), std::vector<json>{kSuccess});
  // Job 7 goes from 11, 12 and 13 to 12 alone, so 11 and 13 are both unlinked. Nothing else uses
  // 11, so its row goes as well; job 8 still links 13, so that row must stay.
  ASSERT_EQ(save(7, {12}), std::vector<json>{kSuccess});
  LocalDB db;
  EXPECT_EQ(db.get_destinations_id(7), (std::vector<std::int64_t>{12}));
  EXPECT_FALSE(db.get_destination_by_id(11));  // no job uses it any more
  EXPECT_TRUE(db.get_destination_by_id(13));   // job 8 still does
  EXPECT_EQ(db.get_destinations_id(8), (std::vector<std::int64_t>{13}));
}

// A missing JobId is not an error here, unlike one with a wrong value. The link in the message
// must be skipped too, since there is no job it could belong to.
TEST(JobHandlersTest, SaveJobWithoutAJobIdStoresNoJobAndNoLinksButAnswersSuccess) {
  RegisteredAgent agent;
  EXPECT_EQ(handle(agent, t::SAVE_JOB,
                   json{{"JobName", "orphan"}, {"JobDestinations", json::array({{{"DestinationId", 11}, {"Ord", 1}}})}}),
            std::vector<json>{kSuccess});
  LocalDB db;
  EXPECT_FALSE(db.get_list_of_jobs());
  EXPECT_TRUE(db.get_job_destinations_by_destination_id(11).empty());
}

TEST(JobHandlersTest, DeleteJobRemovesTheJobAndWhatOnlyItUsed) {
  RegisteredAgent agent;
  ASSERT_EQ(handle(agent, t::SAVE_JOB,
                   json{{"JobId", 7},
                        {"JobTriggers", json::array({{{"TriggerId", 1}, {"TriggerTypeId", 1}, {"Ord", 1}}})},
                        {"Destinations", json::array({destination(11, "pw")})},
                        {"JobDestinations", json::array({{{"DestinationId", 11}, {"Ord", 1}}})}}),
            std::vector<json>{kSuccess});
  LocalDB db;
  // The credential is put straight into the store, so that the delete below has a row to remove
  // along with the job.
  db.save_job_credential(5, "prod", 4);
  EXPECT_EQ(handle(agent, t::DELETE_JOB, json{{"JobId", 7}, {"JobCredentialsId", 5}}), std::vector<json>{kSuccess});
  EXPECT_FALSE(db.is_job_exist(7));
  EXPECT_TRUE(db.get_job_triggers_by_job_id(7).empty());
  EXPECT_FALSE(db.get_destination_by_id(11));
  EXPECT_FALSE(db.fetch_one("SELECT 1 FROM JobCredentials WHERE JobCredentialsId = 5"));
  // Explicit nulls for both ids mean that there is nothing to delete and are answered with
  // success, not reported as wrong values.
  EXPECT_EQ(handle(agent, t::DELETE_JOB, json{{"JobId", nullptr}, {"JobCredentialsId", nullptr}}),
            std::vector<json>{kSuccess});
}

TEST(AgentHandlersTest, EditServerNameStoresTheNameOrKeepsTheOldOneWhenTheServiceRefuses) {
  RegisteredAgent agent;
  EXPECT_EQ(handle(agent, t::EDIT_SERVER_NAME, json{{"Name", "db 2 & more"}}), std::vector<json>{kSuccess});
  EXPECT_EQ(LocalDB().get_current_agent()->text("AgentName"), "db 2 & more");
  EXPECT_EQ(agent.emulator.agent(agent.agent_id)["AgentName"], "db 2 & more");

  // The service's refusal gives a failed answer with an empty text: its own reason, "Name is
  // taken", is not passed on. The stored name must still be the one from the first message.
  agent.emulator.add_fault("UpdateAgentSettings", "failure", json{{"message", "Name is taken"}});
  EXPECT_EQ(handle(agent, t::EDIT_SERVER_NAME, json{{"Name", "db 3"}}), std::vector<json>{failure("")});
  EXPECT_EQ(LocalDB().get_current_agent()->text("AgentName"), "db 2 & more");

  // A service that cannot be reached at all leaves the old name too, and the error is the answer.
  agent.emulator.add_fault("UpdateAgentSettings", "not_json");
  auto answers = handle(agent, t::EDIT_SERVER_NAME, json{{"Name", "db 4"}});
  ASSERT_EQ(answers.size(), 1u);
  // Only the failure flag is checked here, as the text comes from the error raised while the reply
  // was read.
  EXPECT_EQ(answers[0]["IsSuccess"], false);
  EXPECT_EQ(LocalDB().get_current_agent()->text("AgentName"), "db 2 & more");
}

TEST(AgentHandlersTest, ConfigurationChangeStoresTheServiceRecordAndResetsTheWorkingFolder) {
  RegisteredAgent agent;
  const std::string new_dir = agent.app.path() + "work2/";
  // The change is made on the service's side and the message itself is empty, so the handler has
  // to fetch the agent record to learn the new values.
  agent.emulator.update_agent(agent.agent_id, json{{"AgentName", "renamed"}, {"WorkingDir", new_dir}});
  EXPECT_EQ(handle(agent, t::AGENT_CONFIGURATION_CHANGED, json::object()), std::vector<json>{kSuccess});
  auto row = LocalDB().get_current_agent();
  EXPECT_EQ(row->text("AgentName"), "renamed");
  EXPECT_EQ(row->text("WorkingDir"), new_dir);
  // Storing the fetched record must not lose the local identity: the key stays the same and a
  // session id is still there, without which the agent could not go on talking to the service.
  EXPECT_EQ(row->text("AgentKey"), agent.agent_key);
  EXPECT_FALSE(row->text("SessionId").value_or("").empty());
  // Exactly one reset, and with the new folder, not the old one.
  EXPECT_EQ(agent.working_dir_resets, std::vector<std::string>{new_dir});
}

TEST(AgentHandlersTest, ConfigurationChangeOfADeletedServerRemovesAllLocalData) {
  RegisteredAgent agent;
  ASSERT_EQ(handle(agent, t::SAVE_JOB, json{{"JobId", 7}}), std::vector<json>{kSuccess});
  agent.emulator.update_agent(agent.agent_id, json{{"IsDeleted", true}});
  const std::int64_t id = agent.push(t::AGENT_CONFIGURATION_CHANGED, json::object());
  InlineLauncher launcher;
  ServerMessage(agent.seams(launcher.launcher())).pin_remote_server();
  LocalDB db;
  EXPECT_FALSE(db.get_current_agent());
  EXPECT_FALSE(db.is_job_exist(7));
  // The data is gone but the schema is not: the store still reports the current version, so it can
  // be used again at once.
  EXPECT_EQ(db.get_current_db_version(), DB_VERSION);
  EXPECT_TRUE(agent.answers_of(id).empty());  // no agent is left to answer as
  // The working folder is left alone, as a deleted server has no new one to set.
  EXPECT_TRUE(agent.working_dir_resets.empty());
}

TEST(AgentHandlersTest, DownAlertIntervalFollowsThePlanOrIsSwitchedOff) {
  RegisteredAgent agent;
  LocalDB db;
  EXPECT_EQ(handle(agent, t::CHECK_DOWN_ALERT, json{{"IsActive", true}}), std::vector<json>{kSuccess});
  // The message only says that the alert is active; the interval comes from the agent record, as
  // the change of CheckTimeout to 300 further down shows.
  EXPECT_EQ(db.get_down_alert_interval(), 600);
  EXPECT_EQ(handle(agent, t::CHECK_DOWN_ALERT, json{{"IsActive", false}}), std::vector<json>{kSuccess});
  // Zero is the stored form of a switched-off alert.
  EXPECT_EQ(db.get_down_alert_interval(), 0);
  agent.emulator.update_agent(agent.agent_id, json{{"CheckTimeout", 300}});
  EXPECT_EQ(handle(agent, t::CHANGE_ACCOUNT_PLAN, json::object()), std::vector<json>{kSuccess});
  EXPECT_EQ(db.get_down_alert_interval(), 300);

  // When the plan cannot be fetched, the answer quotes the service's reason, and the interval
  // stays at 300 instead of falling back to 0 or 600.
  agent.emulator.add_fault("Get", "failure", json{{"message", "Plan unknown"}});
  EXPECT_EQ(handle(agent, t::CHANGE_ACCOUNT_PLAN, json::object()),
            std::vector<json>{failure("Failed to update down alert notification interval. \"Plan unknown\". ")});
  EXPECT_EQ(db.get_down_alert_interval(), 300);

  // The daemon's loop: nothing to do without an agent.
  db.execute("DELETE FROM Agent");
  // Called directly, without a message. With the Agent row deleted it must return quietly and make
  // no service call, which the unchanged count of Get calls proves.
  EXPECT_NO_THROW(ServerMessage(agent.seams()).update_down_alert_interval());
  EXPECT_EQ(agent.emulator.calls("Get").size(), 3u);  // the three messages above, none since
}

TEST(AgentHandlersTest, SimpleAnswers) {
  RegisteredAgent agent;
  // The order to delete the server is answered with success but has no effect; the text says so,
  // and the agent row is checked at the end.
  EXPECT_EQ(handle(agent, t::DELETE_SERVER, json::object()),
            std::vector<json>{json({{"IsSuccess", true}, {"Message", "The message is ignored"}, {"Error", nullptr}})});
  EXPECT_EQ(handle(agent, t::UPDATE_PROFILE, json::object()), std::vector<json>{kSuccess});
  EXPECT_EQ(handle(agent, t::CANCEL_PROCESS, json::object()), std::vector<json>{kSuccess});
  EXPECT_EQ(handle(agent, t::CHECK_TEMP_FOLDER, json{{"Path", agent.app.path()}}), std::vector<json>{kSuccess});
  EXPECT_EQ(handle(agent, t::CHECK_TEMP_FOLDER, json{{"Path", agent.app.path() + "nowhere/"}}),
            std::vector<json>{failure("Failed to check a temporary folder. The path does not exist. ")});
  EXPECT_TRUE(LocalDB().get_current_agent());  // DELETE_SERVER changed nothing
}

TEST(MaintenanceHandlersTest, LoggingSwitchesRewriteTheSettingsFile) {
  RegisteredAgent agent;
  EXPECT_EQ(handle(agent, t::ACTIVATE_LOGGING, json{{"Configuration", R"({"level": "DEBUG", "debug-size": 500})"}}),
            std::vector<json>{kSuccess});
  json settings = get_dynamic_settings();
  EXPECT_EQ(settings["level"], "DEBUG");
  EXPECT_EQ(settings["debug-size"], 500);
  // The switch is stored as the text "True" or "False", not as a JSON boolean, so code that reads
  // it must compare text.
  EXPECT_EQ(settings["is_logging_activated"], "True");

  // A configuration that is not a JSON object would leave an unreadable file: refused, file kept.
  EXPECT_EQ(handle(agent, t::ACTIVATE_LOGGING, json{{"Configuration", "level=DEBUG"}}),
            std::vector<json>{failure(
                "The logging configuration is not a JSON object; the settings were left as they are. ")});
  EXPECT_EQ(get_dynamic_settings(), settings);

  // Switching off changes the flag and keeps the rest, so the level is still DEBUG. Switching on
  // again needs no Configuration and works from the settings already in the file.
  EXPECT_EQ(handle(agent, t::DEACTIVATE_LOGGING, json::object()), std::vector<json>{kSuccess});
  EXPECT_EQ(get_dynamic_settings()["is_logging_activated"], "False");
  EXPECT_EQ(get_dynamic_settings()["level"], "DEBUG");
  EXPECT_EQ(handle(agent, t::ACTIVATE_LOGGING, json::object()), std::vector<json>{kSuccess});
  EXPECT_EQ(get_dynamic_settings()["is_logging_activated"], "True");
}

TEST(MaintenanceHandlersTest, TheServiceStatementRunsAsOneStatement) {
  RegisteredAgent agent;
  EXPECT_EQ(handle(agent, t::SQL_SCRIPT_EXEC, json{{"CommandText", "UPDATE Agent SET AccountName = 'moved'"}}),
            std::vector<json>{kSuccess});
  EXPECT_EQ(LocalDB().get_current_agent()->text("AccountName"), "moved");
  // Two statements in one text are refused with an error, and the agent row that the second would
  // have deleted is still there afterwards.
  EXPECT_EQ(handle(agent, t::SQL_SCRIPT_EXEC, json{{"CommandText", "DELETE FROM Job; DELETE FROM Agent"}}),
            std::vector<json>{failure("You can only execute one statement at a time. ")});
  EXPECT_TRUE(LocalDB().get_current_agent());
}

}  // namespace
}  // namespace dorvex
