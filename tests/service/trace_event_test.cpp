// Client and application events: what is sent, with and without a registered agent.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "service/installation_id.h"
#include "service/trace_event.h"
#include "service_fakes.h"
#include "store/local_db.h"
#include "support/temp_app_dir.h"
#include "support/fake_clock.h"

namespace dorvex {
namespace {

using json = nlohmann::json;
using testing::operation_of;

// Fixture with a temporary database whose Agent table starts empty, so a test is unregistered
// until it calls add_agent. The events object and db work on the same database, which lets a test
// insert the agent through db and read back what an event stored.
class TraceEventTest : public ::testing::Test {
 protected:
  TraceEventTest() { db.create_db_tables_and_update_db_version(); }

  // The version 1.11.4 differs from the 1.1.1 sent without an agent, so a test can tell which
  // source an event used. Passing nullopt stores a NULL session id.
  void add_agent(const char* key, std::optional<std::string> session = "session-9") {
    db.execute(
        "INSERT INTO Agent (AgentKey, AgentId, IsActive, MajorVersion, MinorVersion, PatchVersion, SessionId) "
        "VALUES (?, '101', 1, 1, 11, 4, ?)",
        {std::string(key), session});
  }
  // The event bodies sent, by operation.
  std::vector<json> sent(const std::string& operation) const {
    std::vector<json> out;
    for (std::size_t i = 0; i < transport.requests.size(); ++i) {
      if (operation_of(transport.requests[i].url) == operation) out.push_back(transport.body(i));
    }
    return out;
  }

  // Member order matters: the directory must exist before the database and the id file path are
  // made, and events comes last because it takes the addresses of the transport, clock and random
  // source. Destruction runs in reverse, so the directory goes last.
  testing::TempAppDir app;
  LocalDB db;
  testing::FakeTransport transport;
  // The clock stands at a fixed time, which is why the time stamps below can be compared as exact
  // texts.
  testing::RecordingClock clock{testing::wall_at(1704164645678)};
  testing::EdgeRandom random;
  std::string id_file = app.file("installation-id.txt");
  TraceEvent events{{&transport, &clock, &random}, id_file};
};

TEST_F(TraceEventTest, WithoutAgentClientEventsSendNothing) {
  events.failed_pin_server("ping failed");
  events.failed_run_logs_collector("x");
  events.failed_check_dbms_connections("x");
  events.trace_client_error("some error", "prefix");
  events.trace_client_message("hello");
  // The restart event is the one that lets transport errors through, yet without an agent it too
  // returns before anything is sent.
  EXPECT_NO_THROW(events.trace_restart_service(1));
  EXPECT_TRUE(transport.requests.empty());
}

TEST_F(TraceEventTest, WithoutAgentApplicationEventsUseTheStandAloneData) {
  events.trace_failed_run_app("database is locked");
  // An assertion that stops the test is needed here, since the lines below index the first
  // request.
  ASSERT_EQ(transport.requests.size(), 1u);
  EXPECT_EQ(operation_of(transport.requests[0].url), "TraceApplicationEvent");
  EXPECT_EQ(transport.requests[0].url.find('?'), std::string::npos) << "no query";
  json event = transport.body(0);
  EXPECT_TRUE(event.at("ApplicationKey").is_null());
  EXPECT_EQ(event.at("MajorVersion"), "1");
  EXPECT_EQ(event.at("MinorVersion"), "1");
  EXPECT_EQ(event.at("PatchVersion"), "1");
  EXPECT_TRUE(is_guid_text(event.at("SessionId").get<std::string>()));
  EXPECT_TRUE(is_guid_text(event.at("EventId").get<std::string>()));
  EXPECT_EQ(event.at("EventSource"), "App");
  EXPECT_EQ(event.at("EventType"), "Run");
  // EventData is JSON text inside the JSON event, so it is compared as a string and the order of
  // its keys counts: Status comes before ErrorMessage, not in alphabetical order.
  EXPECT_EQ(event.at("EventData"), R"({"Status":"Failed","ErrorMessage":"database is locked"})");
  EXPECT_EQ(event.at("ApplicationTypeId"), 2);
  EXPECT_EQ(event.at("TimeStamp"), "/Date(1704164645678)/");
  // The id file did not exist before the call; the event created it, and its content must equal
  // the sent id exactly, without a line end.
  EXPECT_EQ(event.at("InstallationId"), app.read_file("installation-id.txt"));

  events.trace_failed_run_app("again");
  // Without an agent record there is nowhere to keep a session id, so each event gets a new one,
  // whereas the installation id is read back from its file.
  EXPECT_NE(transport.body(1).at("SessionId"), event.at("SessionId")) << "a fresh session id each time";
  EXPECT_EQ(transport.body(1).at("InstallationId"), event.at("InstallationId")) << "the installation id is kept";
}

TEST_F(TraceEventTest, RegisteredAgentEventsCarryItsRecord) {
  // The missing session id is the point of this test: the first event has to create one, and the
  // second has to reuse it.
  add_agent("key-abc", std::nullopt);
  events.trace_register_app();
  json event = transport.body(0);
  EXPECT_EQ(event.at("ApplicationKey"), "key-abc");
  EXPECT_EQ(event.at("MinorVersion"), "11");
  EXPECT_EQ(event.at("EventType"), "Registration");
  EXPECT_EQ(event.at("EventData"), R"({"Status":"Success","ErrorMessage":null})");
  // The record had no session id: one was made and stored.
  const std::string session = event.at("SessionId");
  EXPECT_TRUE(is_guid_text(session));
  // Reading the record again shows that the id went into the database and not just into the event.
  EXPECT_EQ(db.get_current_agent()->text("SessionId"), session);

  events.trace_console_command("ListJobs", json{{"Count", 2}});
  json console = transport.body(1);
  EXPECT_EQ(console.at("EventSource"), "App>Console");
  EXPECT_EQ(console.at("EventType"), "ListJobs");
  EXPECT_EQ(console.at("EventData"), R"({"Count":2})");
  EXPECT_EQ(console.at("SessionId"), session);
}

TEST_F(TraceEventTest, ClientEventsOfTheTable) {
  add_agent("key-abc");
  struct Case {
    std::function<void()> call;
    int event_id;
    int entry_type;
    bool visible;
    const char* message;
  };
  // In these cases EntryType is 1 for failures and 3 for the restart and plain messages, and only
  // the restart has an EventId other than 1. The last two rows show that each occurrence of the
  // agent's key in an error text is put in quotes, and that a prefix is joined with a full stop
  // and a space.
  const Case cases[] = {
      {[&] { events.failed_pin_server("no route"); }, 1, 1, false, "no route"},
      {[&] { events.failed_run_logs_collector("disk"); }, 1, 1, true, "Failed to delete application logs: disk"},
      {[&] { events.failed_to_handle_scheduled_job("x"); }, 1, 1, true, "Failed to handle the scheduled job: x"},
      {[&] { events.failed_check_app_updates("x"); }, 1, 1, false, "failed check updates. x"},
      {[&] { events.failed_check_dbms_connections("x"); }, 1, 1, true, "Failed to verify database availability: \"x\""},
      {[&] { events.failed_update_package("bad package"); }, 1, 1, false, "bad package"},
      {[&] { events.trace_restart_service(1); }, 2006, 3, false, "restart service. mode: 1"},
      {[&] { events.trace_client_message("note", false); }, 1, 3, false, "note"},
      {[&] { events.trace_client_message("note"); }, 1, 3, true, "note"},
      {[&] { events.trace_client_error("failed for key-abc", "Poll"); }, 1, 1, false,
       "Poll. failed for \"key-abc\""},
      {[&] { events.trace_client_error(Error("key-abc and key-abc")); }, 1, 1, false,
       "\"key-abc\" and \"key-abc\""},
  };
  for (const auto& c : cases) {
    // Only the requests need clearing: no steps are scripted, so each call gets the fake's default
    // success and sends exactly one request.
    transport.requests.clear();
    c.call();
    ASSERT_EQ(transport.requests.size(), 1u) << c.message;
    EXPECT_EQ(operation_of(transport.requests[0].url), "TraceEvent");
    // The key travels as the first query pair, unlike in application events, which carry it in the
    // body as ApplicationKey.
    EXPECT_EQ(testing::query_of(transport.requests[0].url).at(0).second, "key-abc");
    json event = transport.body(0);
    EXPECT_EQ(event.at("EventId"), c.event_id) << c.message;
    EXPECT_EQ(event.at("EntryType"), c.entry_type) << c.message;
    EXPECT_EQ(event.at("Visible"), c.visible) << c.message;
    EXPECT_EQ(event.at("Message"), c.message);
    EXPECT_EQ(event.at("CreatedAt"), "/Date(1704164645678)/");
    EXPECT_EQ(event.at("StackTrace"), "");
    EXPECT_EQ(event.at("Details"), "");
    EXPECT_EQ(event.at("Parameters"), json::array());
  }
  EXPECT_TRUE(events.get_agent_and_event_data_to_trace_application_event("App", "Run", "{}").at("ApplicationKey") ==
              "key-abc");
}

TEST_F(TraceEventTest, FailuresAreSwallowedExceptForTheRestartEvent) {
  add_agent("key-abc");
  using Kind = HttpTransportError::Kind;
  // Eight failures cover two events of four attempts each, so both calls run out of retries and
  // still return normally.
  transport.fail<HttpTransportError>(8, Kind::Connection, std::string("refused"));
  EXPECT_NO_THROW(events.failed_pin_server("x"));
  EXPECT_NO_THROW(events.trace_client_error("x"));
  // Four more failures use up the attempts of the restart event, whose last error reaches the
  // caller.
  transport.fail<HttpTransportError>(4, Kind::Connection, std::string("refused"));
  EXPECT_THROW(events.trace_restart_service(0), HttpTransportError);
  // A refusal in the reply is never examined.
  transport.steps.clear();
  transport.refuse("no");
  EXPECT_NO_THROW(events.trace_restart_service(0));
}

TEST(InstallationIdTest, GuidTextsAreKeptAndAnythingElseReplaced) {
  testing::TempAppDir app;
  const std::string path = app.file("id.txt");
  const char* kept[] = {"{9F1C2A3B-4D5E-6F70-8192-A3B4C5D6E7F8}", "9F1C2A3B-4D5E-6F70-8192-A3B4C5D6E7F8",
                        "9f1c2a3b-4d5e-6f70-8192-a3b4c5d6e7f8"};
  for (const char* id : kept) {
    // The added line end must not become part of the id, while braces and letter case are returned
    // as they were stored.
    app.write_file("id.txt", std::string(id) + "\n");
    EXPECT_EQ(get_installation_id(path), id);
  }
  // In order: empty, plain words, an opening brace without its closing one, a GUID without
  // hyphens, and one whose last character, g, is not a hexadecimal digit.
  const char* replaced[] = {"", "not a guid", "{9f1c2a3b-4d5e-6f70-8192-a3b4c5d6e7f8",
                            "9f1c2a3b4d5e6f708192a3b4c5d6e7f8", "9f1c2a3b-4d5e-6f70-8192-a3b4c5d6e7fg"};
  for (const char* text : replaced) {
    app.write_file("id.txt", text);
    const std::string id = get_installation_id(path);
    EXPECT_TRUE(is_guid_text(id)) << text;
    EXPECT_NE(id, text);
    EXPECT_EQ(app.read_file("id.txt"), id) << "the new id is stored";
    // The second call would return a different id if the replacement had not been saved, so this
    // guards the id's stability across starts.
    EXPECT_EQ(get_installation_id(path), id) << "and used next time";
  }
  // A missing file is treated like unusable content: an id is made and the file is created with
  // it.
  std::remove(path.c_str());
  const std::string fresh = get_installation_id(path);
  EXPECT_EQ(app.read_file("id.txt"), fresh);
}

}  // namespace
}  // namespace dorvex
