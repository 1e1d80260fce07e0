// The service's connection messages against a real MariaDB server and the service emulator:
// save (add and change), read back, test, delete, and the environment request that lists the
// server's databases.
#include <gtest/gtest.h>

#include "support/message_handling.h"
#include "support/registered_agent.h"
#include "listener/message_types.h"
#include "store/local_db.h"
#include "support/real_servers.h"
#include "util/cipher.h"

namespace dorvex {
namespace {

using testing::RegisteredAgent;
using testing::json;
namespace t = message_types;

// Both arguments go into single-quoted attributes exactly as given, so the password must arrive
// already escaped for XML: a raw ' would end the attribute early and break the document.
std::string mysql_settings(int port, const std::string& password) {
  return "<MySqlConnectionInfo SqlServerHost='127.0.0.1' MySqlPort='" + std::to_string(port) +
         "' UserName='dorvex_test' Password='" + password + "' UseSsh='False' />";
}

// The password of the MariaDB fixture, escaped for a single-quoted attribute.
const std::string kPasswordAttribute = "p@ss w0rd&apos;&quot;$(x)`;";

// Error is an empty object, not null. Tests compare the whole answer with ==, so an additional
// member in a real answer makes the comparison fail just as a wrong value does.
json plain_answer(bool success, const std::string& message) {
  return json{{"IsSuccess", success}, {"Message", message}, {"Error", json::object()}};
}

// A handler returns a list of answers, so comparing with a one-element list checks in one step
// that exactly one answer came and what it holds.
std::vector<json> only(const json& answer) { return std::vector<json>{answer}; }

// Gives a null json when no credential has the id. Indexing that null result by a key yields null
// again, so a caller's comparison fails as a normal expectation instead of throwing. Each listed
// credential must have a JobCredentialsId, because c is const and a const json cannot be indexed
// by an absent key.
json credential_of(RegisteredAgent& agent, std::int64_t id) {
  for (const json& c : agent.emulator.credentials()) {
    if (c["JobCredentialsId"] == id) return c;
  }
  return nullptr;
}

TEST(ConnectionMessagesTest, SaveReadListTestAndDeleteAMariaDbConnection) {
  // The check comes before the server is constructed: GTEST_SKIP returns from the test, so a
  // machine without these programs never tries to start MariaDB.
  auto skip = testing::skip_reason_without({"mariadbd", "mariadb-install-db", "mysql"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  testing::MariaDbServer server;
  // One name holds a blank and the other a shell substitution, so a listing that splits at blanks
  // or passes names through a shell would not return them intact. Both are looked up again in the
  // environment answer.
  server.sql("CREATE DATABASE `shop db`; CREATE DATABASE `x$(id)`;");
  RegisteredAgent agent;
  // The expected name of a connection without a tunnel, host:port. It has to turn up in three
  // places: the credential at the service, the ConnectionName column, and the key of the database
  // list in the environment answer.
  const std::string name = "127.0.0.1:" + std::to_string(server.port());
  const std::string settings = mysql_settings(server.port(), kPasswordAttribute);

  // Save without a credential id: a new connection, registered at the service.
  std::vector<json> saved = handle(agent, t::SAVE_DBMS_CONNECTION_SETTINGS,
                                   json{{"ServerType", 4}, {"Settings", settings}, {"TestBeforeSave", true}});
  // Fatal on purpose: with an empty list the saved[0] below would read outside the vector. The
  // same guard stands before the later element accesses.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["IsSuccess"], true) << saved[0].dump();
  EXPECT_EQ(saved[0]["Message"], "");
  EXPECT_EQ(saved[0]["Error"], json::object());
  EXPECT_EQ(saved[0]["ServerType"], 4);
  EXPECT_EQ(saved[0]["Settings"], settings);
  // This id ties the local row to the credential at the service, and every later message in the
  // test addresses the connection by it.
  const std::int64_t credential_id = saved[0]["JobCredentialsId"].get<std::int64_t>();
  EXPECT_EQ(credential_of(agent, credential_id)["Name"], name);
  std::optional<Row> row = LocalDB().get_connection_by_job_cred_id(credential_id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text("ServerType"), "mysql");
  EXPECT_EQ(row->text("ConnectionName"), name);
  // Comparing with the raw fixture password shows two steps at once: the XML entities were
  // resolved before encryption (&apos; became '), and the column decrypts to the original text.
  EXPECT_EQ(decrypt_string(row->text("Password")), testing::MariaDbServer::kPassword);

  // Read back: the stored password travels in its stored form, never in the clear.
  std::vector<json> read = handle(agent, t::GET_DBMS_CONNECTION_SETTINGS, json{{"JobCredentialsId", credential_id}});
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]["IsSuccess"], true) << read[0].dump();
  EXPECT_EQ(read[0]["JobCredentialsId"], credential_id);
  EXPECT_EQ(read[0]["ServerType"], 4);
  const std::string xml = read[0]["Settings"].get<std::string>();
  // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
  // with". The expected prefix stops right after Password=' because what follows is the encrypted
  // form.
  EXPECT_EQ(xml.rfind("<MySqlConnectionInfo SqlServerHost='127.0.0.1' MySqlPort='" + std::to_string(server.port()) +
                          "' UserName='dorvex_test' Password='",
                      0),
            0u)
      << xml;
  // The fragment w0rd has no character that XML escapes, so it would be found whether a clear
  // password had been written raw or escaped.
  EXPECT_EQ(xml.find("w0rd"), std::string::npos);

  // The document read back saves unchanged: the password is not encrypted twice.
  std::vector<json> resaved = handle(agent, t::SAVE_DBMS_CONNECTION_SETTINGS,
                                     json{{"ServerType", 4}, {"Settings", xml}, {"JobCredentialsId", credential_id}});
  ASSERT_EQ(resaved.size(), 1u);
  EXPECT_EQ(resaved[0]["IsSuccess"], true) << resaved[0].dump();
  // Sending the id along turns the save into a change of the existing connection, so the answer
  // must carry the same id and not a new one.
  EXPECT_EQ(resaved[0]["JobCredentialsId"], credential_id);
  row = LocalDB().get_connection_by_job_cred_id(credential_id);
  EXPECT_EQ(decrypt_string(row->text("Password")), testing::MariaDbServer::kPassword);
  EXPECT_EQ(row->text("ConnectionName"), name);
  // The version has moved to 2, which shows that the second save updated this row.
  EXPECT_EQ(row->integer("Version"), 2);

  // The environment request lists the server's databases under the connection's name.
  std::vector<json> environment = handle(agent, t::REQUEST_ENVIRONMENT, json{{"JobCredentialsId", credential_id}});
  ASSERT_EQ(environment.size(), 1u);
  EXPECT_EQ(environment[0]["IsSuccess"], true) << environment[0].dump();
  EXPECT_EQ(environment[0]["SqlServers"], nullptr);
  EXPECT_EQ(environment[0]["LocalSqlServerInfos"], nullptr);
  // SqlServersInfo is keyed by connection name, and its value is an array with one object for each
  // database.
  const json& databases = environment[0]["SqlServersInfo"][name];
  // The search compares whole objects, so the State of 0 has to match along with the name. Other
  // databases of the server may stand in the list without disturbing the test.
  EXPECT_NE(std::find(databases.begin(), databases.end(), json{{"Name", "shop db"}, {"State", 0}}), databases.end())
      << databases.dump();
  EXPECT_NE(std::find(databases.begin(), databases.end(), json{{"Name", "x$(id)"}, {"State", 0}}), databases.end());
  std::optional<Row> job_credential = LocalDB().fetch_one("SELECT * FROM JobCredentials WHERE JobCredentialsId = ?",
                                                          {credential_id});
  ASSERT_TRUE(job_credential);
  EXPECT_EQ(job_credential->text("Name"), name);
  // This table keeps the kind as the service's number, 4, while the connection row read earlier
  // keeps it as the text mysql.
  EXPECT_EQ(job_credential->integer("ServerType"), 4);

  // Delete: gone here and at the service.
  std::vector<json> deleted = handle(agent, t::DELETE_DBMS_CONNECTION_SETTINGS, json{{"JobCredentialsId", credential_id}});
  EXPECT_EQ(deleted, only(plain_answer(true, "")));
  EXPECT_FALSE(LocalDB().get_connection_by_job_cred_id(credential_id));
  // The service side keeps the deleted credential in its list and marks it, whereas the local row
  // is really gone.
  EXPECT_EQ(credential_of(agent, credential_id)["IsDeleted"], true);

  // Unknown credentials: each message still gets its own answer object.
  std::vector<json> missing_read = handle(agent, t::GET_DBMS_CONNECTION_SETTINGS, json{{"JobCredentialsId", credential_id}});
  // The read answer for an unknown id has the same shape as a successful one. ServerType is then
  // 1, although the deleted connection was of type 4, and the blank at the end of the message is
  // part of the expected text.
  json expected_read = plain_answer(false, "The connection with id=" + std::to_string(credential_id) + " is not found. ");
  expected_read["JobCredentialsId"] = credential_id;
  expected_read["ServerType"] = 1;
  expected_read["Settings"] = "";
  EXPECT_EQ(missing_read, only(expected_read));
  std::vector<json> missing_delete =
      handle(agent, t::DELETE_DBMS_CONNECTION_SETTINGS, json{{"JobCredentialsId", credential_id}});
  // Deleting an unknown id is worded differently from reading one and adds no members to the plain
  // answer.
  EXPECT_EQ(missing_delete,
            only(plain_answer(false, "Failed to get DBMS connection. \"" + std::to_string(credential_id) + "\". ")));
}

TEST(ConnectionMessagesTest, TestMessagesStoreNothingAndRefusedSavesLeaveNoRow) {
  auto skip = testing::skip_reason_without({"mariadbd", "mariadb-install-db", "mysql"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  testing::MariaDbServer server;
  RegisteredAgent agent;

  // Used twice: first for a test message that must succeed, and at the end for a save that only
  // the service refuses.
  const json good{{"ServerType", 4}, {"Settings", mysql_settings(server.port(), kPasswordAttribute)}};
  EXPECT_EQ(handle(agent, t::TEST_DBMS_CONNECTION_SETTINGS, good), only(plain_answer(true, "")));

  // Only the password differs from the good settings, so the server is reached and the refusal is
  // its own. Its "Access denied" text must get through to the Message.
  const json wrong{{"ServerType", 4}, {"Settings", mysql_settings(server.port(), "wrong")}};
  std::vector<json> tested = handle(agent, t::TEST_DBMS_CONNECTION_SETTINGS, wrong);
  ASSERT_EQ(tested.size(), 1u);
  EXPECT_EQ(tested[0]["IsSuccess"], false);
  EXPECT_NE(tested[0]["Message"].get<std::string>().find("Access denied"), std::string::npos) << tested[0].dump();

  // A failed test, a document without a host, and a refusal by the service: nothing is stored.
  std::vector<json> saved = handle(agent, t::SAVE_DBMS_CONNECTION_SETTINGS, wrong);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["IsSuccess"], false);
  // These settings carry no TestBeforeSave member, yet the save is refused all the same, and no
  // credential id is handed out.
  EXPECT_EQ(saved[0]["JobCredentialsId"], nullptr);
  EXPECT_EQ(saved[0]["Message"].get<std::string>().rfind("Failed to add DBMS connection. \"", 0), 0u);

  const json hostless{{"ServerType", 4}, {"Settings", "<MySqlConnectionInfo UserName='u' />"}};
  saved = handle(agent, t::SAVE_DBMS_CONNECTION_SETTINGS, hostless);
  ASSERT_EQ(saved.size(), 1u);
  // The missing host is reported as the complete message, without the "Failed to add DBMS
  // connection" opening of the failed login above.
  EXPECT_EQ(saved[0]["Message"], "The connection settings have no host (attribute SqlServerHost). ");

  // MongoDB settings name host and user Host and User: the document is read (no missing-host
  // error) and the test then fails because this build has no MongoDB adapter.
  const json mongo{{"ServerType", 9},
                   {"Settings", "<MongoDbConnectionInfo Host='127.0.0.1' Port='27017' User='admin' Password='x' />"}};
  saved = handle(agent, t::SAVE_DBMS_CONNECTION_SETTINGS, mongo);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["IsSuccess"], false);
  EXPECT_EQ(saved[0]["ServerType"], 9);
  EXPECT_NE(saved[0]["Message"].get<std::string>().find("is not available yet"), std::string::npos) << saved[0];

  // Added only now, so that the earlier refusals cannot come from it. The good settings passed
  // their test above, which leaves the service's refusal as the reason for this failure.
  agent.emulator.add_fault("SaveJobCredentials", "failure", json{{"message", "Plan limit reached"}, {"count", 10}});
  saved = handle(agent, t::SAVE_DBMS_CONNECTION_SETTINGS, good);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["IsSuccess"], false);
  EXPECT_NE(saved[0]["Message"].get<std::string>().find("Plan limit reached"), std::string::npos);

  // Checked once at the end, for all the refused saves together: neither the local store nor the
  // emulator may have kept anything from any of them.
  EXPECT_FALSE(LocalDB().get_connections_by_server_type("all"));
  EXPECT_TRUE(agent.emulator.credentials().empty());
}

}  // namespace
}  // namespace dorvex
