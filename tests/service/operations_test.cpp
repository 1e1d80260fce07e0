// Requests as the service expects them: methods, query values, body members and their JSON
// types, for the operations whose bodies carry rules of their own.
#include <gtest/gtest.h>

#include "config/agent_settings.h"
#include "core/errors.h"
#include "core/run_codes.h"
#include "service/remote_server_request.h"
#include "service_fakes.h"
#include "support/temp_app_dir.h"
#include "support/fake_clock.h"

namespace dorvex {
namespace {

using json = nlohmann::json;
using testing::operation_of;
using testing::query_of;

// The client runs against fakes: replies are queued in transport before a call, and the request it
// recorded is examined afterwards. With nothing queued the transport answers with success, so many
// tests queue no reply. Settings are reset before and after each test because they are global, and
// a key left behind would change the tests that expect none.
class OperationsTest : public ::testing::Test {
 protected:
  OperationsTest() { agent_settings() = AgentSettings{}; }
  ~OperationsTest() override { agent_settings() = AgentSettings{}; }

  // Needed before calls that take the agent from the settings and not from an argument.
  void register_agent_key() { agent_settings().agent_key = "agent-key-1"; }

  // A scheduled run with only the required values. Message, credentials and encryption are left
  // unset, which is how the tests see them sent as null.
  static JobRunParameters run_of(std::string backup_type) {
    JobRunParameters run;
    run.agent_key = "agent-key-1";
    run.job_id = 7;
    run.backup_type = std::move(backup_type);
    run.backup_key = "0123456789abcdef0123456789abcdef";
    run.job_mode = backup_job_mode::SCHEDULE;
    return run;
  }

  testing::TempAppDir app;
  testing::FakeTransport transport;
  // 2024-01-02 03:04:05.678 UTC
  testing::RecordingClock clock{testing::wall_at(1704164645678)};
  testing::EdgeRandom random;
  RemoteServerRequest client{{&transport, &clock, &random}};
};

TEST_F(OperationsTest, RegistrationKeepsAServerNameWithSpacesAndAmpersandIntact) {
  json paths = {{"mysql-path", "/usr/bin/mysql"}};
  client.register_agent("secret-1", "db 1 & co=x", paths, AgentVersion{1, 11, 4}, "session-1");
  ASSERT_EQ(transport.requests.size(), 1u);
  const auto& request = transport.requests[0];
  EXPECT_EQ(request.method, "POST");
  // The raw URL is checked for the exact encoding: a space is %20, the ampersand %26 and the
  // equals sign %3D. Unencoded, "db 1 & co=x" would break into two query parameters.
  EXPECT_NE(request.url.find("agentName=db%201%20%26%20co%3Dx"), std::string::npos) << request.url;
  // The decoded query must then give back exactly two pairs in this order, with the name
  // unchanged.
  EXPECT_EQ(query_of(request.url),
            (std::vector<std::pair<std::string, std::string>>{{"secretKey", "secret-1"}, {"agentName", "db 1 & co=x"}}));
  json body = transport.body(0);
  EXPECT_EQ(body.at("MajorVersion"), 1);
  EXPECT_EQ(body.at("PatchVersion"), 4);
  EXPECT_EQ(body.at("ApplicationType"), 2);
  EXPECT_EQ(body.at("Settings"), json({{"Paths", paths}}));
  // The system information is an XML text inside a JSON string. Its content depends on the
  // machine, so only the start is compared.
  EXPECT_EQ(body.at("SystemInfo").get<std::string>().rfind("<SystemInfo", 0), 0u);
  EXPECT_EQ(body.at("SessionId"), "session-1");
}

TEST_F(OperationsTest, BeginJobBackupTypeLettersModeAndScheduledRun) {
  // FULL and FOLDER share the letter f, so the letter alone does not tell them apart.
  const std::pair<const char*, const char*> letters[] = {
      {"FULL", "f"}, {"DIFF", "d"}, {"LOG", "l"}, {"INC", "i"}, {"FOLDER", "f"}};
  for (const auto& [type, letter] : letters) client.trace_begin_job(run_of(type));
  ASSERT_EQ(transport.requests.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(transport.body(i).at("BackupType"), letters[i].second);

  json body = transport.body(0);
  EXPECT_TRUE(body.at("MessageId").is_null()) << "a scheduled run has no message";
  EXPECT_EQ(body.at("JobId"), 7);
  // The mode is a string in this body, while the begin request of trace_failed_job carries it as a
  // number.
  EXPECT_EQ(body.at("Mode"), "2");
  EXPECT_EQ(body.at("BeginAt"), "/Date(1704164645678)/");
  EXPECT_TRUE(body.at("JobCredentialsId").is_null());
  // Encryption that was never set is sent as null and not as false, which keeps "unknown" apart
  // from "not encrypted".
  EXPECT_TRUE(body.at("IsEncrypted").is_null());
  EXPECT_EQ(query_of(transport.requests[0].url)[0].second, "agent-key-1");

  JobRunParameters manual = run_of("FULL");
  manual.message_id = 1001;
  manual.job_credentials_id = 401;
  manual.is_encryption_enabled = true;
  client.trace_begin_job(manual);
  // The five runs of the loop took bodies 0 to 4, so the manual run is body 5.
  json manual_body = transport.body(5);
  EXPECT_EQ(manual_body.at("MessageId"), 1001);
  EXPECT_EQ(manual_body.at("JobCredentialsId"), 401);
  EXPECT_EQ(manual_body.at("IsEncrypted"), true);
}

// The same run is ended twice, first with errors and then without, to show which fields follow the
// outcome: the status, the mail address and the source of the backup id.
TEST_F(OperationsTest, EndJobBodyFromRunAndLocalRecord) {
  register_agent_key();
  JobRunParameters run = run_of("FULL");
  // Any value above zero would do. The error count is what turns IsSuccess to false, Status to 3
  // and the recipient to the failure address.
  run.count_job_errors = 2;
  run.general_size = 1000;
  run.email_info_enabled = true;
  run.success_mail_address_to = "ok@example.com";
  run.failure_mail_address_to = "fail@example.com";
  run.failure_mail_condition_enable = true;
  run.failure_mail_condition_interval = "01:05:00";
  client.trace_end_job(run, LocalBackupRecord{5001, "FULL"});

  json body = transport.body(0);
  EXPECT_EQ(operation_of(transport.requests[0].url), "EndJob");
  EXPECT_EQ(body.at("BackupId"), 5001) << "no BackupRemoteId in the run: the local record's RemoteId";
  EXPECT_EQ(body.at("IsSuccess"), false);
  EXPECT_EQ(body.at("Status"), 3);
  EXPECT_EQ(body.at("Size"), 1000);
  // The archive size was not set in the run, and it is sent as zero, not as null.
  EXPECT_EQ(body.at("ArchiveSize"), 0);
  const json& mail = body.at("MailLogInfo");
  EXPECT_EQ(mail.at("Enabled"), true);
  EXPECT_EQ(mail.at("SmtpInfo"), json({{"MailTo", "fail@example.com"}, {"MailFrom", ""}}));
  EXPECT_EQ(mail.at("ServiceName"), "");
  // The interval "01:05:00" is split into 1 hour, 5 minutes and 0 seconds and written as an ISO
  // 8601 duration without leading zeros, "PT1H5M0S". The unset failure count stays null.
  EXPECT_EQ(mail.at("FailureMailCondition"),
            json({{"Enabled", true}, {"FailureCount", nullptr}, {"Interval", "PT1H5M0S"}}));
  EXPECT_EQ(body.at("NextScheduledBackup2"), json({{"JobId", 7}, {"BackupTime", nullptr}, {"BackupType", nullptr}}));

  run.count_job_errors = 0;
  // With both ids present, 5002 in the run and 5001 in the local record, the run's id wins.
  run.backup_remote_id = 5002;
  // An interval that cannot be read becomes null in the body and does not stop the end of the run
  // from being reported.
  run.failure_mail_condition_interval = "not an interval";
  client.trace_end_job(run, LocalBackupRecord{5001, "FULL"});
  json success = transport.body(1);
  EXPECT_EQ(success.at("BackupId"), 5002);
  EXPECT_EQ(success.at("Status"), 1);
  EXPECT_EQ(success.at("MailLogInfo").at("SmtpInfo").at("MailTo"), "ok@example.com");
  EXPECT_TRUE(success.at("MailLogInfo").at("FailureMailCondition").at("Interval").is_null());
}

// Without a list of types every backup type gets mail. With a list, the names in it are matched to
// the run's codes: Full to FULL, Incremental to INC, LogTran to LOG. LogTranCopy does not match
// LOG, so a common beginning is not enough. The last case shows that the switch being off wins
// over a matching type.
TEST_F(OperationsTest, MailRuleFollowsTheSuccessBackupTypes) {
  struct Case {
    bool enabled;
    std::optional<std::vector<std::string>> types;
    const char* backup_type;
    bool expected;
  };
  const Case cases[] = {
      {false, std::nullopt, "FULL", false},
      {true, std::nullopt, "LOG", true},
      {true, std::vector<std::string>{"Full", "Incremental"}, "INC", true},
      {true, std::vector<std::string>{"Full", "Incremental"}, "DIFF", false},
      {true, std::vector<std::string>{"LogTran"}, "LOG", true},
      {true, std::vector<std::string>{"LogTranCopy"}, "LOG", false},
      {false, std::vector<std::string>{"Full"}, "FULL", false},
  };
  for (const auto& c : cases) {
    JobRunParameters run;
    run.email_info_enabled = c.enabled;
    run.success_backup_types = c.types;
    EXPECT_EQ(is_email_enabled(run, c.backup_type), c.expected) << c.backup_type;
  }
}

TEST_F(OperationsTest, ActivityAndCredentialDeletionArePostsWithAnEmptyBody) {
  client.set_agent_activity("agent-key-1", false);
  client.delete_job_credentials("agent-key-1", 401);
  for (const auto& request : transport.requests) {
    EXPECT_EQ(request.method, "POST");
    // An empty body is not the same as no body: the optional must hold a value, and that value
    // must be the empty string.
    ASSERT_TRUE(request.body.has_value());
    EXPECT_EQ(*request.body, "");
  }
  // Booleans in the query are written with a capital letter, "False", unlike the JSON literals in
  // bodies.
  EXPECT_EQ(query_of(transport.requests[0].url),
            (std::vector<std::pair<std::string, std::string>>{{"agentKey", "agent-key-1"}, {"isActive", "False"}}));
  EXPECT_EQ(query_of(transport.requests[1].url),
            (std::vector<std::pair<std::string, std::string>>{{"agentKey", "agent-key-1"}, {"connectionId", "401"}}));
}

// The constructor has cleared the settings, so there is no current key. Each call must throw
// before it reaches the transport. The trace_end_job case also shows that the key inside the run
// is no substitute for the current one.
TEST_F(OperationsTest, CurrentKeyOperationsWithoutAgentRaiseAndSendNothing) {
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"get_backup_object_info", [&] { client.get_backup_object_info(20001); }},
      {"get_backups_for_cleanup", [&] { client.get_backups_for_cleanup(CleanupQuery{}); }},
      {"remove_backup_files_list", [&] { client.remove_backup_files_list({20001}); }},
      {"trace_end_job", [&] { client.trace_end_job(run_of("FULL"), LocalBackupRecord{}); }},
      {"upload_job_backup_x", [&] { client.upload_job_backup_x("<Backup/>"); }},
      {"begin_download", [&] { client.begin_download(1001, 20001, "/tmp/w", 10, 0); }},
      {"trace_failed_job", [&] { client.trace_failed_job(7, "a@example.com", std::nullopt, "boom"); }},
  };
  for (const auto& [name, call] : calls) EXPECT_THROW(call(), UnregisterAgent) << name;
  EXPECT_TRUE(transport.requests.empty());
}

TEST_F(OperationsTest, FailedJobTraceMakesThreeCalls) {
  register_agent_key();
  // Only the first reply is queued. Its id, 5007, must appear in both later requests, which the
  // transport answers with its default success.
  transport.reply_data(json{{"BackupId", 5007}});
  client.trace_failed_job(7, "ops@example.com", std::nullopt, "Connection refused");
  ASSERT_EQ(transport.requests.size(), 3u);
  EXPECT_EQ(operation_of(transport.requests[0].url), "BeginJob");
  EXPECT_EQ(operation_of(transport.requests[1].url), "AppendLogRecords");
  EXPECT_EQ(operation_of(transport.requests[2].url), "EndJob");

  json begin = transport.body(0);
  EXPECT_EQ(begin.at("BackupType"), "f");
  EXPECT_EQ(begin.at("Mode"), 1);
  EXPECT_EQ(begin.at("JobCredentialsId"), 0);
  EXPECT_TRUE(begin.at("MessageId").is_null());
  // A failed run has no backup key of its own yet, so one of 32 characters is made for it.
  EXPECT_EQ(begin.at("BackupKey").get<std::string>().size(), 32u);

  json append = transport.body(1);
  EXPECT_EQ(append.at("BackupId"), 5007);
  const json& record = append.at("BackupLogRecords").at(0);
  EXPECT_EQ(record.at("ActionType"), "Job_RunError1");
  EXPECT_EQ(record.at("Severity"), 4);
  EXPECT_EQ(record.at("BackupLogParamRecords"),
            json::parse(R"([{"ParamName":"Error","ParamValue":"Connection refused"}])"));

  json end = transport.body(2);
  EXPECT_EQ(end.at("BackupId"), 5007);
  EXPECT_EQ(end.at("Status"), 3);
  EXPECT_EQ(end.at("MailLogInfo").at("SmtpInfo").at("MailTo"), "ops@example.com");
  // The caller gives no interval here, and five minutes is sent.
  EXPECT_EQ(end.at("MailLogInfo").at("FailureMailCondition").at("Interval"), "PT0H5M0S");
}

// Each stage has its own error text, which tells the caller how far the trace got. The first half
// refuses the begin, the second lets begin and append pass and refuses the end.
TEST_F(OperationsTest, FailedJobTraceRaisesOnRefusals) {
  register_agent_key();
  transport.refuse("Unknown job");
  try {
    client.trace_failed_job(7, std::nullopt, 1001, "boom");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to trace begin job");
  }
  // After a refused begin there is no backup id, so neither of the other two requests may be sent.
  EXPECT_EQ(transport.requests.size(), 1u);

  // The recorded requests are cleared so that the count of three below belongs to the second
  // attempt alone.
  transport.requests.clear();
  transport.reply_data(json{{"BackupId", 5008}});
  // Replies are used in the order they are queued: begin, append, end.
  transport.reply(200, testing::kSuccessBody);
  transport.refuse("Unknown run");
  try {
    client.trace_failed_job(7, std::nullopt, 1001, "boom");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to trace failed end job");
  }
  EXPECT_EQ(transport.requests.size(), 3u);
}

TEST_F(OperationsTest, ConfirmCheckEchoesTheCheckAndSendsWholeMilliseconds) {
  client.confirm_agent_messages("agent-key-1", 101, true, json("/Date(1700000000000)/"),
                                json::parse(R"({"CheckInterval":5000.0,"CheckDuration":60000})"));
  json body = transport.body(0);
  EXPECT_EQ(body.at("AgentId"), 101);
  EXPECT_EQ(body.at("CreatedDateUtc"), "/Date(1700000000000)/");
  EXPECT_EQ(body.at("RequestParameters"), json::parse(R"({"CheckInterval":5000,"CheckDuration":60000})"));
  // The comparison above is not enough, because the JSON library treats 5000.0 and 5000 as equal.
  // This line proves that the fraction was really dropped from the number sent.
  EXPECT_TRUE(body.at("RequestParameters").at("CheckInterval").is_number_integer());
  EXPECT_EQ(body.at("RequestTag"), "test");

  // Missing parameters are passed on as null, while a value that is not a number raises an error.
  client.confirm_agent_messages("agent-key-1", 101, false, json("/Date(1)/"), json());
  EXPECT_TRUE(transport.body(1).at("RequestParameters").is_null());
  EXPECT_THROW(client.confirm_agent_messages("agent-key-1", 101, false, json("/Date(1)/"),
                                             json::parse(R"({"CheckInterval":"fast"})")),
               Error);
}

TEST_F(OperationsTest, ChunksAndConnectionStatesKeepTheirTypes) {
  // The smallest byte, the largest one that fits a signed char, and the largest of all. Through a
  // signed type, 255 would be sent as -1.
  const unsigned char bytes[] = {0, 127, 255};
  client.upload_file_chunk("agent-key-1", "session-1", "20240102.zip", bytes);
  EXPECT_EQ(transport.body(0).at("ChunkContent"), json::parse("[0,127,255]"));

  DateTime when{2024, 1, 2, 3, 4, 5, 0};
  client.notify_about_dbms_connection("agent-key-1", {{"main", when, when, 1, 4, "refused"}});
  // The body is an array with one entry for each connection, even when there is only one.
  json state = transport.body(1).at(0);
  EXPECT_EQ(state.at("StateActivityDbms"), 1);
  EXPECT_EQ(state.at("ServerName"), "main");
  // Only the date wrapper is compared here, not the number inside it.
  EXPECT_EQ(state.at("StateDate").get<std::string>().rfind("/Date(", 0), 0u);
  EXPECT_EQ(state.at("ServerType"), 4);
  EXPECT_EQ(state.at("ErrorDetail"), "refused");
}

}  // namespace
}  // namespace dorvex
