// The configuration-type operations (agent, polling terms, connections, jobs, triggers,
// destinations, messages, processes, whole store) against one small fixture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "core/errors.h"
#include "store/database_error.h"
#include "store/local_db.h"
#include "store/store_test_support.h"
#include "util/cipher.h"

namespace dorvex {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using testing::dump;

// 2024-03-05 14:07:09 local time, whole second: bound form without fraction.
const DateTime kNow{2024, 3, 5, 14, 7, 9, 0};

// Migrates db and fills it with one agent, two connections, three jobs, two destinations and a
// little history.
void seed(LocalDB& db) {
  // The tables must exist before anything is inserted. The agent goes in through add_new_agent
  // instead of plain SQL, so its folder is normalised on the way: "tmp//work" is read back as
  // "/tmp/work/" in AgentReadsWithAndWithoutAnAgentRow.
  db.create_db_tables_and_update_db_version();
  db.add_new_agent(json{{"AgentKey", "agent-key"},
                        {"AgentId", 42},
                        {"AgentName", "srv"},
                        {"AccountName", "acc"},
                        {"IsActive", true},
                        {"Profile", {{"WorkingDir", "tmp//work"}}}},
                   json{{"mysql-path", "/usr/bin/mysql"}},
                   json{{"major_version", 1}, {"minor_version", 2}, {"patch_version", 3}}, "session-1");
  // Expected strings further down depend on how these rows relate. Credentials 100 belong to
  // connection 1 and to jobs 10 and 12, credentials 101 to connection 2 and job 11. Job 10 links
  // to destinations 1 and 2, job 11 to destination 2 only, job 12 to none. The texts 'destination
  // time' and 'link time' differ so that a joined read shows which table's LastModifiedAt it
  // returned. Changing an id or adding a row here shifts counts in several tests.
  db.execute_script(R"sql(
    INSERT INTO Connection (ConnectionId, ServerType, ConnectionName, ConnCredentialId) VALUES (1, 'mysql', 'db-a', 100);
    INSERT INTO Connection (ConnectionId, ServerType, ConnectionName, ConnCredentialId) VALUES (2, 'postgresql', 'db-b', 101);
    INSERT INTO JobCredentials (JobCredentialsId, Name, ServerType) VALUES (100, 'db-a', 4), (101, 'db-b', 6);
    INSERT INTO Job (JobId, JobName, IsScheduled, JobCredentialsId, LastRunAt, CheckAt, JobInfo, ScheduleInfo)
      VALUES (10, 'mysql nightly', 1, 100, '01/01/2024 10:00', '01/02/2024 11:00', '<job10/>', '<s10/>'),
             (11, 'pg weekly', 1, 101, NULL, NULL, '<job11/>', '<s11/>'),
             (12, 'mysql manual', 0, 100, NULL, NULL, '<job12/>', NULL);
    INSERT INTO Destination (DestinationId, DestinationType, DestinationName, LastModifiedAt)
      VALUES (1, 3, 'ftp', 'destination time'), (2, 5, 's3', 'destination time');
    INSERT INTO JobDestination (JobId, DestinationId, Ord, LastModifiedAt)
      VALUES (10, 1, 0, 'link time'), (10, 2, 1, 'link time'), (11, 2, 0, 'link time');
    INSERT INTO JobSchedule (JobId, StartDate, Interval) VALUES (10, 'x', 'y');
    INSERT INTO Backup (Id, JobId, BackupType, StartTime) VALUES (1, 10, 'FULL', 't'), (2, 11, 'FULL', 't');
    INSERT INTO BackupLog (BackupId, ActionType, CreatedDate, Severity) VALUES (1, 'A', 't', 2), (2, 'A', 't', 2);
    INSERT INTO ObjectBackupResult (JobId, ObjectType, ObjectName, BackupType, BackupId, IsSuccess, BackupAt)
      VALUES (10, 1, 'db', 'f', 1, 1, 't');
    INSERT INTO ObjectDestinationResult VALUES (1, 1, 1, 't');
    INSERT INTO Message (MessageId, CreatedAt) VALUES (500, 't');
    INSERT INTO Process (Pid, RunnerId, MainRunnerId, RunnerType, CreatedAt) VALUES (900, 10, 1, 0, 't');
  )sql");
}

// Gives each TEST_F its own directory, frozen clock and freshly seeded store, so a test may delete
// or change rows without affecting another.
class OperationsTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, not in the order written here. db
  // needs the path from app and the clock, so it has to stay declared after both.
  OperationsTest() : clock(kNow), db(app.file("dorvex.db"), clock) {}

  void SetUp() override { seed(db); }
  // Closes the store while app still exists; the members are destroyed only after TearDown.
  void TearDown() override { db.close_connection(); }

  testing::TempAppDir app;
  testing::FrozenClock clock;
  LocalDB db;
};

// One row of the table test below: act changes a seeded store, then the dump of query must equal
// expected. In a dump, columns are separated by '|', rows by a newline, and a null value reads
// NULL. The pointers refer to string literals, so nothing has to own them.
struct OperationCase {
  const char* name;
  std::function<void(LocalDB&)> act;
  const char* query;
  const char* expected;
};

// To cover a further operation, add a case to the table. Each case runs on a store of its own, and
// the fixture contributes only the clock, so the order of the cases does not matter.
TEST_F(OperationsTest, OperationsLeaveExactlyTheExpectedRows) {
  const std::vector<OperationCase> cases{
      {"add_job on an existing id replaces its fields, renews CreatedAt, keeps LastRunAt and CheckAt",
       [](LocalDB& d) {
         // Ids given as text are accepted and come back as numbers. ScheduleInfo is left out on
         // purpose of the input: the seeded '<s10/>' becomes NULL, so an absent key clears its
         // column instead of keeping the old value. Only LastRunAt and CheckAt survive from the
         // seeded row.
         d.add_job(json{{"JobId", "10"}, {"JobName", "renamed"}, {"JobInfo", "<x/>"}, {"IsScheduled", false},
                        {"JobCredentialsId", "101"}, {"MessageId", 55}});
       },
       "SELECT JobName, JobInfo, JobVersion, IsScheduled, ScheduleInfo, JobCredentialsId, MessageId, CreatedAt, "
       "LastRunAt, CheckAt FROM Job WHERE JobId = 10",
       "renamed|<x/>|NULL|0|NULL|101|55|2024-03-05 14:07:09|01/01/2024 10:00|01/02/2024 11:00"},
      {"add_job of a new id with keys missing stores NULL and not-scheduled",
       [](LocalDB& d) { d.add_job(json{{"JobId", 20}, {"JobVersion", 3}}); },
       "SELECT JobId, JobName, JobVersion, IsScheduled, CreatedAt FROM Job WHERE JobId = 20",
       "20|NULL|3|0|2024-03-05 14:07:09"},
      {"add_process for a registered runner leaves one row, the new one",
       [](LocalDB& d) {
         // A new process replaces the row with the same runner id and runner type. 901 (runner 10,
         // type 0) pushes out the seeded 900, while 902 (runner 10, type 1) pushes out nothing, so
         // two rows remain.
         d.add_process(901, 10, 2, 0);
         d.add_process(902, 10, 3, 1);
       },
       "SELECT Pid, RunnerId, MainRunnerId, RunnerType, CreatedAt FROM Process ORDER BY Id",
       "901|10|2|0|2024-03-05 14:07:09\n902|10|3|1|2024-03-05 14:07:09"},
      {"update_process sets the main runner id of the runner's row with that pid",
       [](LocalDB& d) {
         d.update_process(900, 10, 77);
         // No row has pid 999, so this call must neither insert one nor touch the row of pid 900.
         d.update_process(999, 10, 88);
       },
       "SELECT Pid, MainRunnerId FROM Process", "900|77"},
      {"delete_process_by_pid and delete_process_by_main_id",
       [](LocalDB& d) {
         // The new row has main id 5 and type 2. The last call asks for main id 5 with type 1,
         // which does not match, so 903 stays; both values have to agree before a row is deleted.
         d.add_process(903, 11, 5, 2);
         d.delete_process_by_pid(900);
         d.delete_process_by_main_id(5, 1);
       },
       "SELECT Pid FROM Process", "903"},
      {"remove_destination_and_job_destination keeps a destination another job still uses",
       [](LocalDB& d) { d.remove_destination_and_job_destination(10); },
       "SELECT 'dest', DestinationId FROM Destination UNION ALL SELECT 'link', JobId FROM JobDestination",
       "dest|2\nlink|11"},
      {"add_trigger inserts, then updates by (JobId, TriggerId); triggers come back by Ord",
       [](LocalDB& d) {
         // The third call repeats the key of the first (job 10, trigger 1) and so updates that
         // row: type 2 becomes 4 and Ord 5 becomes 0. With Ord 0 and 1 the triggers are read in
         // the order 1, 2; had the old Ord 5 remained, it would be 2, 1.
         d.add_trigger(json{{"TriggerId", 1}, {"JobId", 10}, {"TriggerTypeId", 2}, {"TriggerSettings", "<a/>"}, {"Ord", "5"}});
         d.add_trigger(json{{"TriggerId", "2"}, {"JobId", "10"}, {"TriggerTypeId", 3}, {"TriggerSettings", "<b/>"}, {"Ord", 1}});
         d.add_trigger(json{{"TriggerId", 1}, {"JobId", 10}, {"TriggerTypeId", 4}, {"TriggerSettings", "<c/>"}, {"Ord", 0}});
         std::string order;
         for (const auto& row : d.get_job_triggers_by_job_id(10)) order += *row.text("TriggerId");
         // A case has just one query to check, so the reading order is checked here, and the
         // exception makes the test fail.
         if (order != "12") throw Error("triggers not ordered by Ord: " + order);
       },
       "SELECT TriggerId, JobId, TriggerTypeId, TriggerSettings, Ord FROM JobTrigger ORDER BY TriggerId",
       "1|10|4|<c/>|0\n2|10|3|<b/>|1"},
      {"add_destination updates name, type, settings and access info of an existing id",
       [](LocalDB& d) {
         // Destination 1 exists and is updated in place. AccessInfo comes back character for
         // character, so it is stored as the text given.
         d.add_destination(json{{"DestinationId", 1}, {"DestinationName", "ftp2"}, {"DestinationType", "7"},
                                {"DestinationSettings", "<s/>"}, {"AccessInfo", "{\"nonce\": \"n\"}"}});
         // Id 3 is new, so a row is inserted, and the keys left out become NULL. Destination 2
         // shows that neither call touches other rows.
         d.add_destination(json{{"DestinationId", "3"}, {"DestinationType", 2}});
       },
       "SELECT DestinationId, DestinationType, DestinationName, DestinationSettings, AccessInfo FROM Destination",
       "1|7|ftp2|<s/>|{\"nonce\": \"n\"}\n2|5|s3|NULL|NULL\n3|2|NULL|NULL|NULL"},
      {"add_job_destination updates an existing link and inserts a new one",
       [](LocalDB& d) {
         // The link from job 10 to destination 1 is already there: its Ord goes from 0 to 4 and
         // LastModifiedAt from 'link time' to the clock's time.
         d.add_job_destination(10, 1, "<cfg/>", 4);
         // Job 12 had no link, so this inserts one; a missing configuration is stored as NULL.
         d.add_job_destination(12, 1, std::nullopt, 0);
       },
       "SELECT JobId, DestinationId, DestinationConfiguration, Ord, LastModifiedAt FROM JobDestination "
       "WHERE DestinationId = 1 ORDER BY JobId",
       "10|1|<cfg/>|4|2024-03-05 14:07:09\n12|1|NULL|0|2024-03-05 14:07:09"},
      {"save_request_params keeps one row",
       [](LocalDB& d) {
         // The second call has different values for both columns, so the single remaining row
         // proves that the newer request replaced the older one.
         d.save_request_params("2024-03-05 14:17:09.000000", 5000);
         d.save_request_params("2024-03-05 15:00:00.000000", 3000);
       },
       "SELECT * FROM RequestParameters", "2024-03-05 15:00:00.000000|3000"},
      {"save_job_credential replaces the row, other columns back to their defaults",
       [](LocalDB& d) {
         // Version is moved off its default first. An update of only the name and type would leave
         // the 9, whereas replacing the whole row brings back 0, and that is what is expected.
         d.execute("UPDATE JobCredentials SET Version = 9 WHERE JobCredentialsId = 100");
         d.save_job_credential(100, "renamed", 8);
       },
       "SELECT JobCredentialsId, Name, Version, ServerType FROM JobCredentials ORDER BY 1",
       "100|renamed|0|8\n101|db-b|0|6"},
      {"update_agent normalises the working folder and flags the change",
       [](LocalDB& d) { d.update_agent("k2", "43", "srv2", "acc2", false, "srv//work/", "session-2"); },
       "SELECT AgentKey, AgentId, AgentName, AccountName, IsActive, WorkingDir, WorkingDirChanged, SessionId FROM Agent",
       "k2|43|srv2|acc2|0|/srv/work/|1|session-2"},
      {"update_agent with the same folder clears the change flag",
       [](LocalDB& d) {
         // The first call moves the folder from "/tmp/work/" to "/srv/work/" and sets the flag.
         // The second names the same folder without the closing slash; the comparison uses the
         // normalised form, finds no change and resets the flag to 0. The flag therefore describes
         // the latest update only.
         d.update_agent("k2", "43", "srv2", "acc2", true, "srv//work/", "s");
         d.update_agent("k2", "43", "srv2", "acc2", true, "/srv/work", "s");
       },
       "SELECT WorkingDir, WorkingDirChanged FROM Agent", "/srv/work/|0"},
      {"agent updates by key, version, session, interval, package version",
       [](LocalDB& d) {
         d.update_agent_activity("agent-key", false);
         d.update_agent_name("agent-key", "renamed");
         // The key matches no agent, so the name must remain "renamed".
         d.update_agent_name("other-key", "ignored");
         d.update_agent_utils_path("agent-key", json{{"psql-path", "/usr/bin/psql"}});
         // Takes no argument: the seeded version 1.2.3 is replaced by the program's own, expected
         // here as 1.11.4. The expected string has to follow when that version is raised.
         d.update_agent_version();
         d.update_agent_session_id("session-9");
         d.update_down_alert_interval(300);
         d.add_downloaded_package_version(R"({"version": "1.12.0"})");
       },
       "SELECT IsActive, AgentName, UtilsPath, MajorVersion, MinorVersion, PatchVersion, SessionId, "
       "DownAlertPingInterval, DownloadPackageVersion FROM Agent",
       "0|renamed|{\"psql-path\":\"/usr/bin/psql\"}|1|11|4|session-9|300|{\"version\": \"1.12.0\"}"},
      {"set_agent_deleted clears key and id and deactivates",
       [](LocalDB& d) { d.set_agent_deleted(); }, "SELECT AgentKey, AgentId, IsActive, AgentName FROM Agent",
       "NULL|NULL|0|srv"},
      {"update_last_run and update_job_check_datetime write the minute form",
       [](LocalDB& d) {
         // The minute form puts the month first and drops the seconds: 14:07:09 on 5 March 2024
         // becomes "03/05/2024 14:07". CreatedAt columns use the other form, "2024-03-05
         // 14:07:09".
         d.update_last_run(11);
         d.update_job_check_datetime(11);
       },
       "SELECT LastRunAt, CheckAt FROM Job WHERE JobId = 11", "03/05/2024 14:07|03/05/2024 14:07"},
      {"messages: add (bound form), end (minute form), remove",
       [](LocalDB& d) {
         // One row ends up holding both time forms, CreatedAt with seconds and EndAt without.
         // Readers of the two columns cannot share one format.
         d.add_message(501);
         d.end_message(501);
         d.remove_message(500);
       },
       "SELECT MessageId, CreatedAt, EndAt FROM Message", "501|2024-03-05 14:07:09|03/05/2024 14:07"},
      {"delete_all_client_records keeps agent, history, messages and processes",
       [](LocalDB& d) { d.delete_all_client_records(); },
       "SELECT (SELECT count(*) FROM Job), (SELECT count(*) FROM Destination), (SELECT count(*) FROM Connection), "
       "(SELECT count(*) FROM JobCredentials), (SELECT count(*) FROM JobSchedule), (SELECT count(*) FROM JobDestination), "
       "(SELECT count(*) FROM ObjectBackupResult), (SELECT count(*) FROM ObjectDestinationResult), "
       "(SELECT count(*) FROM Agent), (SELECT count(*) FROM Backup), (SELECT count(*) FROM Message), "
       "(SELECT count(*) FROM Process)",
       "0|0|0|0|0|0|0|0|1|2|1|1"},
      {"remove_all_database_data empties every table but DbVersion",
       [](LocalDB& d) { d.remove_all_database_data(); },
       "SELECT (SELECT group_concat(Version) FROM DbVersion), (SELECT count(*) FROM Agent), (SELECT count(*) FROM Job), "
       "(SELECT count(*) FROM Backup), (SELECT count(*) FROM BackupLog), (SELECT count(*) FROM Message), "
       "(SELECT count(*) FROM Process), (SELECT count(*) FROM ObjectDestinationResult), "
       "(SELECT count(*) FROM JobDestination)",
       "10179|0|0|0|0|0|0|0|0"},
      {"delete_job removes the job with its history and leaves other jobs' history",
       [](LocalDB& d) { d.delete_job(10); },
       "SELECT (SELECT group_concat(JobId) FROM Job), (SELECT group_concat(Id) FROM Backup), "
       "(SELECT group_concat(BackupId) FROM BackupLog)",
       "11,12|2|2"},
      {"update_connection_params stores each value as given, in one go",
       [](LocalDB& d) {
         // The Row serves as a list of column names and new values, and the type of each value is
         // kept: text, integer or null.
         Row values;
         values.set("Host", std::string("10.0.0.5"));
         values.set("Port", std::int64_t{3307});
         // The password comes back exactly as passed in. Unlike add_connection, this path does no
         // encryption, so the caller has to supply the encrypted form.
         values.set("Password", std::string("{\"nonce\": \"x\", \"ciphertext\": \"y\"}"));
         // A default Value is null and clears the column.
         values.set("Database", Value());
         d.update_connection_params(1, values);
       },
       "SELECT Host, Port, Password, Database FROM Connection WHERE ConnectionId = 1",
       "10.0.0.5|3307|{\"nonce\": \"x\", \"ciphertext\": \"y\"}|NULL"},
      {"text from outside is bound, never part of the statement",
       [](LocalDB& d) {
         // Spliced into the statement, this name would close the literal and drop the Job table.
         // Bound as a value it is plain text, so it is read back unchanged and the three jobs are
         // still there.
         d.add_destination(json{{"DestinationId", 4}, {"DestinationType", 1},
                                {"DestinationName", "x'); DROP TABLE Job; --"}});
         // The result is not looked at; the call only has to run without disturbing the store.
         d.get_connection_by_server_type_and_connection_name("mysql' OR '1'='1", "db-a");
       },
       "SELECT DestinationName, (SELECT count(*) FROM Job) FROM Destination WHERE DestinationId = 4",
       "x'); DROP TABLE Job; --|3"},
      {"save_token inserts or replaces; the expiry in bound form",
       [](LocalDB& d) {
         // Destination 1 gets a second token, which replaces the first. Its 250000 microseconds
         // appear as ".250000", and a token without expiry is stored with NULL.
         d.save_token(1, "stored-token-1", DateTime{2024, 3, 5, 13, 0, 0, 0});
         d.save_token(1, "stored-token-2", DateTime{2024, 3, 5, 13, 30, 0, 250000});
         d.save_token(2, "stored-token-3", std::nullopt);
       },
       "SELECT DestinationId, AccessToken, ExpiresAt FROM DestinationAccessTokens ORDER BY 1",
       "1|stored-token-2|2024-03-05 13:30:00.250000\n2|stored-token-3|NULL"},
      {"DBMS state: add, update, delete per connection",
       [](LocalDB& d) {
         // Both connections start with the same state and time, so the dump shows that the update
         // reached connection 1 only and the delete connection 2 only.
         d.add_dbms_connection_state(1, 1, DateTime{2024, 3, 1, 8, 0, 0, 0});
         d.add_dbms_connection_state(2, 1, DateTime{2024, 3, 1, 8, 0, 0, 0});
         d.update_dbms_connection_state(1, 0, DateTime{2024, 3, 2, 9, 0, 0, 0});
         d.delete_dbms_connection_state_by_connection_id(2);
       },
       "SELECT ConnectionId, State, ChangeState FROM DBMSState", "1|0|2024-03-02 09:00:00"},
      {"job links and destinations deleted one by one and all at once",
       [](LocalDB& d) {
         // These deletes do not cascade. Destination 1 goes, yet its link 10-1 stays, and
         // connection 2 and credentials 101 go while job 11's link 11-2 stays. A caller that wants
         // the links gone has to delete them itself.
         d.delete_job_destination_by_destination_id_and_job_id(2, 10);
         d.delete_destination_by_id(1);
         d.delete_connection_by_id(2);
         d.delete_job_credential_by_id(101);
         // The seed holds no triggers, so this checks that removing none is not an error.
         d.remove_job_trigger(10);
         d.remove_job_schedules();
       },
       "SELECT (SELECT group_concat(JobId || '-' || DestinationId) FROM JobDestination), "
       "(SELECT group_concat(DestinationId) FROM Destination), (SELECT group_concat(ConnectionId) FROM Connection), "
       "(SELECT group_concat(JobCredentialsId) FROM JobCredentials), (SELECT count(*) FROM JobSchedule)",
       "10-1,11-2|2|1|100|0"},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure message; without it, failures from the loop would all point
    // to the same line.
    SCOPED_TRACE(c.name);
    // Declared before the store, so it is destroyed after it and the directory outlives the open
    // database.
    testing::TempDir dir;
    LocalDB fresh(dir.path() + "dorvex.db", clock);
    seed(fresh);
    c.act(fresh);
    // A mismatch is recorded without leaving the loop, so the remaining cases still run.
    EXPECT_EQ(dump(fresh, c.query), c.expected);
    fresh.close_connection();
  }
}

// Checks the stored text as well as the round trip through decrypt_string: a password kept in the
// clear must not pass unnoticed.
TEST_F(OperationsTest, AddConnectionEncryptsPasswordsAndStoresAnEmptyOneAsNull) {
  NewConnection with_passwords;
  with_passwords.server_type = "mysql";
  with_passwords.host = "127.0.0.1";
  with_passwords.port = 3306;
  with_passwords.user = "root";
  with_passwords.password = "s3cret pass";
  with_passwords.use_ssh = true;
  with_passwords.ssh_password = "ssh-pass";
  with_passwords.connection_name = "local";
  with_passwords.credential_id = 555;
  // The copy keeps credential 555 and covers the two ways of having no password, an empty one and
  // an absent one. Both must end up as NULL rather than as an encrypted empty text.
  NewConnection without = with_passwords;
  without.password = "";
  without.ssh_password = std::nullopt;
  without.use_ssh = false;

  // add_connection returns the id of the new row, which the reads below use.
  std::int64_t first = db.add_connection(with_passwords);
  std::int64_t second = db.add_connection(without);
  EXPECT_GT(second, first);

  auto stored = db.get_connection_by_id(first);
  // ASSERT stops the test here when nothing was found; going on would dereference an empty
  // optional.
  ASSERT_TRUE(stored);
  auto password = stored->text("Password");
  ASSERT_TRUE(password);
  EXPECT_THAT(*password, HasSubstr("\"nonce\""));
  EXPECT_THAT(*password, HasSubstr("\"ciphertext\""));
  EXPECT_THAT(*password, ::testing::Not(HasSubstr("s3cret")));
  EXPECT_EQ(decrypt_string(*password), "s3cret pass");
  EXPECT_EQ(decrypt_string(*stored->text("SshPassword")), "ssh-pass");
  EXPECT_EQ(stored->integer("UseSsh"), 1);
  EXPECT_EQ(stored->integer("Port"), 3306);
  EXPECT_EQ(stored->integer("ConnCredentialId"), 555);

  auto plain = db.get_connection_by_id_with_alias_params(second);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->is_null("Password"));
  EXPECT_TRUE(plain->is_null("SshPassword"));
  EXPECT_EQ(plain->integer("UseSsh"), 0);
  // Both new connections carry credential 555, and the lookup is expected to return the earlier
  // one.
  EXPECT_EQ(db.get_connection_by_job_cred_id(555)->integer("ConnectionId"), first);
}

// Without the installation's key a password cannot be stored safely: nothing is stored.
TEST(ConnectionsWithoutKey, AddConnectionFailsRatherThanStoreAPasswordInTheClear) {
  testing::TempAppDir app(/*with_secret_key=*/false);
  LocalDB db;
  db.create_db_tables_and_update_db_version();
  NewConnection connection;
  connection.server_type = "mysql";
  connection.password = "s3cret";
  // Written as try and catch instead of EXPECT_THROW because the message matters too: it has to
  // name the missing key file.
  try {
    db.add_connection(connection);
    ADD_FAILURE() << "stored without a key";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("secret.key"));
  }
  // The failure must leave no half-filled connection behind, not even one without its password.
  EXPECT_EQ(dump(db, "SELECT count(*) FROM Connection"), "0");
  db.close_connection();
}

// Pins down two conventions that callers must keep apart. Lists such as get_list_of_jobs,
// get_jobs_by_credentials_id and get_messages are optionals and hold nothing when no row matches.
// Others, such as get_jobs, get_destinations_id and get_process, return an empty list.
TEST_F(OperationsTest, LookupsReturnNothingOrEmptyListsAsDocumented) {
  EXPECT_EQ(db.get_connections_by_server_type()->size(), 2u);
  // "all" means no filter, the same as leaving the argument out.
  EXPECT_EQ(db.get_connections_by_server_type("all")->size(), 2u);
  EXPECT_EQ(db.get_connections_by_server_type("")->size(), 2u);
  EXPECT_EQ(db.get_connections_by_server_type("postgresql")->size(), 1u);
  EXPECT_EQ(db.get_connections_by_server_type("mssql"), std::nullopt);
  EXPECT_EQ(db.get_connection_by_id(99), std::nullopt);
  EXPECT_EQ(db.get_connection_by_server_type_and_connection_name("mysql", "db-a")->integer("ConnectionId"), 1);
  EXPECT_EQ(db.get_job_by_id(99), std::nullopt);
  EXPECT_EQ(db.get_jobs_by_credentials_id(100)->size(), 2u);
  EXPECT_EQ(db.get_jobs_by_credentials_id(999), std::nullopt);
  EXPECT_TRUE(db.is_job_exist(10));
  EXPECT_FALSE(db.is_job_exist(99));
  EXPECT_TRUE(db.does_message_exists(500));
  EXPECT_FALSE(db.does_message_exists(501));
  // Compared as a vector, so the order of the ids counts as well.
  EXPECT_EQ(db.get_destinations_id(10), (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(db.get_destinations_id(12).empty());
  EXPECT_EQ(db.get_job_destinations_by_destination_id(2).size(), 2u);
  EXPECT_EQ(db.get_job_destinations(10).size(), 2u);
  EXPECT_EQ(db.get_process(10, 0).size(), 1u);
  // The seeded process of runner 10 has type 0, so asking for type 1 finds none although the
  // runner matches.
  EXPECT_EQ(db.get_process(10, 1).size(), 0u);
  EXPECT_EQ(db.get_process_by_main_id(1, 0).size(), 1u);
  EXPECT_EQ(db.get_processes_by_type(0).size(), 1u);
  EXPECT_EQ(db.get_all_process().size(), 1u);
  EXPECT_EQ(db.get_messages()->size(), 1u);

  // With the tables emptied, the same kinds of read show how they answer on a store without rows.
  db.delete_connections();
  db.delete_jobs();
  db.delete_destinations();
  db.execute("DELETE FROM Message");
  EXPECT_EQ(db.get_connections_by_server_type(), std::nullopt);
  EXPECT_EQ(db.get_list_of_jobs(), std::nullopt);
  EXPECT_TRUE(db.get_jobs().empty());
  EXPECT_EQ(db.get_messages(), std::nullopt);
  EXPECT_EQ(db.get_destination_by_id(1), std::nullopt);
}

TEST_F(OperationsTest, AgentReadsWithAndWithoutAnAgentRow) {
  auto agent = db.get_current_agent();
  ASSERT_TRUE(agent);
  // dump takes a list of rows, hence the braces around the single one. The whole row is compared,
  // so a new Agent column changes this string.
  EXPECT_EQ(dump({*agent}),
            "agent-key|42|srv|acc|1|{\"mysql-path\":\"/usr/bin/mysql\"}|1|2|3|/tmp/work/|0|0|1|session-1|NULL");
  EXPECT_EQ(db.get_working_dir(), "/tmp/work/");
  // Spaces around the folder are ignored in the comparison.
  EXPECT_FALSE(db.is_working_dir_changed(" /tmp/work/ "));
  EXPECT_TRUE(db.is_working_dir_changed("/tmp/other/"));
  EXPECT_EQ(db.get_down_alert_interval(), 0);
  EXPECT_EQ(db.get_download_package_version(), std::nullopt);
  db.add_downloaded_package_version(R"({"version": "1.12.0"})");
  EXPECT_EQ(db.get_download_package_version(), "1.12.0");
  // Any text is accepted when stored. Only the read parses it, and it answers with no value
  // instead of throwing when the text is not JSON.
  db.add_downloaded_package_version("not json");
  EXPECT_EQ(db.get_download_package_version(), std::nullopt);

  db.execute("DELETE FROM Agent");
  EXPECT_EQ(db.get_current_agent(), std::nullopt);
  // The interval is 0 both for a new agent and with no agent at all, so 0 does not tell a caller
  // whether an agent exists.
  EXPECT_EQ(db.get_down_alert_interval(), 0);
  // Without an agent row the default folder is returned, never an empty path.
  EXPECT_EQ(db.get_working_dir(), "/tmp/dorvex/");
  EXPECT_EQ(db.get_download_package_version(), std::nullopt);
}

TEST_F(OperationsTest, JoinedReadsLetTheLaterSameNamedColumnWin) {
  // Both tables have a LastModifiedAt column. The link's value is expected, because its column
  // comes later in the joined row and replaces the destination's.
  auto joined = db.get_destination_and_job_destination(10, 2);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->text("LastModifiedAt"), "link time");
  EXPECT_EQ(joined->text("DestinationName"), "s3");
  EXPECT_EQ(joined->integer("Ord"), 1);
  // Destination 2 exists, but job 12 has no link to it, so there is nothing to join.
  EXPECT_EQ(db.get_destination_and_job_destination(12, 2), std::nullopt);

  // One row per job that uses a connection; connection 2 is used by job 11 only.
  std::set<std::string> pairs;
  // Connections and jobs meet through the credentials id: 100 joins connection 1 with jobs 10 and
  // 12, 101 joins connection 2 with job 11. The set makes the check independent of row order.
  for (const auto& row : db.get_dbms_connections()) {
    pairs.insert(std::to_string(*row.integer("ConnectionId")) + "-" + std::to_string(*row.integer("JobId")));
    EXPECT_EQ(row.integer("ConnCredentialId"), row.integer("JobCredentialsId"));
  }
  EXPECT_EQ(pairs, (std::set<std::string>{"1-10", "1-12", "2-11"}));

  // Job 12 has MySQL credentials but is not scheduled, and job 11 is scheduled but for PostgreSQL,
  // so only job 10 qualifies.
  auto scheduled = db.get_scheduled_job_for_mysql();
  EXPECT_EQ(dump(scheduled), "<job10/>|<s10/>");
}

TEST_F(OperationsTest, ConnectionColumnNameMustBeAColumnOfTheTable) {
  // A column name cannot be bound like a value, so it has to be checked against the table before
  // it enters the statement. The first entry would otherwise set two columns at once. ConnectionId
  // does exist but is refused with the same message, which keeps a row's id from being changed.
  for (std::string_view column : {"Host = 'evil', Password", "ConnectionId", "NoSuchColumn", "Host\"", ""}) {
    SCOPED_TRACE(column);
    try {
      db.update_connection_param(1, column, "x");
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_THAT(error.what(), HasSubstr("is not a column of the table Connection"));
    }
  }
  // An accepted name changes the given connection only. Host still being NULL also shows that the
  // refused calls above wrote nothing.
  db.update_connection_param(1, "BackupUtil", "xtrabackup");
  EXPECT_EQ(dump(db, "SELECT ConnectionId, Host, BackupUtil FROM Connection ORDER BY 1"), "1|NULL|xtrabackup\n2|NULL|NULL");
}

TEST_F(OperationsTest, MaintenanceStatementRunsAsOneStatementWithoutAttach) {
  db.exec_script("UPDATE Job SET JobName = 'from service' WHERE JobId = 11");
  EXPECT_EQ(dump(db, "SELECT JobName FROM Job WHERE JobId = 11"), "from service");

  // Two statements are refused as a whole: the count of 3 shows that the first DELETE did not run
  // either.
  EXPECT_THROW(db.exec_script("DELETE FROM Job; DELETE FROM Agent"), DatabaseError);
  EXPECT_EQ(dump(db, "SELECT count(*) FROM Job"), "3");
  // A comment after the semicolon does not count as a second statement.
  db.exec_script("DELETE FROM Message; -- trailing comment");
  EXPECT_EQ(dump(db, "SELECT count(*) FROM Message"), "0");

  testing::TempDir elsewhere;
  // ATTACH would let a statement create or open another database file, so it is refused even
  // though it is a single statement.
  EXPECT_THROW(db.exec_script("ATTACH DATABASE '" + elsewhere.path() + "x.db' AS x"), DatabaseError);
  EXPECT_THROW(db.exec_script("SELECT * FROM NoSuchTable"), DatabaseError);
  try {
    db.exec_script("SELECT * FROM NoSuchTable");
  } catch (const DatabaseError& error) {
    // The message is SQLite's own text with nothing added, so code that compares or forwards it
    // sees exactly this.
    EXPECT_STREQ(error.what(), "no such table: NoSuchTable");
  }
}

TEST(StoredTimeForms, BoundFormKeepsAFractionOnlyWhenThereIsOne) {
  testing::TempAppDir app;
  // A time with a fraction, close to the end of the year: the bound form keeps six digits,
  // ".120034", and the minute form cuts 23:59:58 to 23:59 instead of rounding into the next day.
  testing::FrozenClock clock(DateTime{2024, 12, 31, 23, 59, 58, 120034});
  LocalDB db(app.file("dorvex.db"), clock);
  db.create_db_tables_and_update_db_version();
  db.add_message(1);
  db.end_message(1);
  // This store is not seeded, so there is no job 10; the backup row is stored all the same.
  auto backup = db.add_backup(10, "FULL", std::nullopt);
  EXPECT_EQ(dump(db, "SELECT CreatedAt, EndAt FROM Message"), "2024-12-31 23:59:58.120034|12/31/2024 23:59");
  EXPECT_EQ(dump(db, "SELECT StartTime FROM Backup"), "2024-12-31 23:59:58.120034");
  db.close_connection();
}

}  // namespace
}  // namespace dorvex
