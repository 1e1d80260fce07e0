// Every operation of the service API against the emulator, which checks each request's method,
// query and body strictly: a request it refuses is answered 400 and fails this test.
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "core/deployment.h"
#include "core/run_codes.h"
#include "emulator_fixture.h"
#include "service/package_download.h"
#include "service/received_messages.h"
#include "service/trace_event.h"
#include "store/local_db.h"
#include "util/service_time.h"

namespace dorvex {
namespace {

using json = nlohmann::json;

// Wall-clock time in milliseconds since the Unix epoch, the unit in which the trace and download
// calls below take their times.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The text of the checked expression goes into the failure message, which tells the many similar
// calls of the long test apart.
#define EXPECT_SERVICE_OK(envelope) \
  EXPECT_TRUE((envelope).is_success) << #envelope << ": " << (envelope).error_message

// Both the registration and the tests go through this one client with its default transport and
// clock, so each request travels over HTTP to the emulator.
class RoundTripTest : public testing::EmulatorTest {
 protected:
  RemoteServerRequest client;
};

// One long scenario, because later operations need ids handed out by earlier ones: the agent key
// leads to a message, the message to a run, the run to a backup object, and the object to its
// file, restore and download. Moving a block means checking which ids it reads. Calls whose result
// is ignored here are still covered by the status check at the end.
TEST_F(RoundTripTest, EveryOperationIsAcceptedAndAnswered) {
  register_agent(client, "db 1 & co");
  const std::string key = agent_key;

  // --- AccountContent.svc ---
  json agent = emulator.agent(agent_id);
  EXPECT_EQ(agent.at("AgentName"), "db 1 & co") << "the name arrives intact";
  // The rename is checked twice: at once in the emulator's own record, and later through
  // get_agent_info, which must return "db 2".
  EXPECT_SERVICE_OK(client.update_agent_name(key, agent_id, "db 2"));
  EXPECT_EQ(emulator.agent(agent_id).at("AgentName"), "db 2");
  ReplyEnvelope status = client.get_agent_status(key);
  EXPECT_SERVICE_OK(status);
  EXPECT_EQ(status.data().at("AgentId"), agent_id);
  EXPECT_TRUE(status.data().at("Profile").at("Plan").at("CheckTimeout").is_number());
  EXPECT_TRUE(status.data().at("Profile").at("WorkingDir").is_string());
  ReplyEnvelope info = client.get_agent_info(secret, key);
  EXPECT_SERVICE_OK(info);
  EXPECT_EQ(info.data().at("AgentName"), "db 2");
  Row record;
  record.set("AgentKey", key);
  record.set("MajorVersion", std::int64_t{1});
  record.set("MinorVersion", std::int64_t{11});
  record.set("PatchVersion", std::int64_t{5});
  record.set("SessionId", session);
  EXPECT_SERVICE_OK(client.update_agent(record, testing::kUtilityPaths));
  // Activity is switched off and on again, so the rest of the scenario runs with an active agent.
  EXPECT_SERVICE_OK(client.set_agent_activity(key, false));
  EXPECT_EQ(emulator.agent(agent_id).at("IsActive"), false);
  EXPECT_SERVICE_OK(client.set_agent_activity(key, true));
  ReplyEnvelope update = client.check_update_status(key, update_app_sources::AUTO);
  EXPECT_SERVICE_OK(update);
  EXPECT_TRUE(update.data().at("AutoUpdateEnabled").is_boolean());
  EXPECT_EQ(update.data().at("MaxVersion").at("PatchVersion"), 5);
  ReplyEnvelope short_info = client.get_short(key, agent_id);
  EXPECT_SERVICE_OK(short_info);
  EXPECT_EQ(short_info.data().at("IsDeleted"), false);

  // --- The message exchange ---
  const std::int64_t run_message = emulator.push_message(agent_id, 3, json{{"JobId", 7}});
  // The message pushed just above is what makes HasMessages true. The check's reply is kept
  // because the confirmation below has to send parts of it back.
  ReplyEnvelope check = client.quick_listener_check(key, session);
  EXPECT_SERVICE_OK(check);
  EXPECT_EQ(check.data().at("HasMessages"), true);
  ReplyEnvelope simple = client.get_simple_receiver(key);
  EXPECT_SERVICE_OK(simple);
  ReceivedMessages received = parse_received_messages(simple.data());
  // An assertion that stops the test, since the next lines index the first message.
  ASSERT_EQ(received.messages.size(), 1u);
  EXPECT_EQ(received.messages[0].message_id, run_message);
  // The message data arrives as JSON text inside a string. Comparing it parsed keeps key order and
  // spacing out of the test.
  EXPECT_EQ(json::parse(received.messages[0].data), json({{"JobId", 7}}));
  // The confirmation returns the creation date of the check unchanged. RequestParameters may be
  // absent from the reply, and null is passed in that case.
  EXPECT_SERVICE_OK(client.confirm_agent_messages(key, agent_id, true, check.data().at("CreatedDateUtc"),
                                                  check.data().value("RequestParameters", json())));
  // The answer carries the id and the type, 3, of the message it answers. The emulator files
  // answers under the id written as text, hence to_string in the lookup below.
  OutgoingMessage answer{run_message, 3, R"({"IsSuccess":true,"Message":"","Error":null})"};
  ReplyEnvelope sent = client.send_message(key, answer);
  EXPECT_SERVICE_OK(sent);
  EXPECT_EQ(emulator.answers(agent_id).at(std::to_string(run_message)).size(), 1u);
  ReplyEnvelope message = client.get_message(key, run_message);
  EXPECT_SERVICE_OK(message);
  EXPECT_EQ(message.data().at("IsToServer"), true);
  client.send_messages(key);
  // A second message is pushed for the cancellation, so that the one already answered, which the
  // run below refers to, is left alone.
  const std::int64_t cancelled = emulator.push_message(agent_id, 4, json::object());
  client.cancel_message(key, cancelled);

  // --- ClientContent.svc ---
  ReplyEnvelope credential = client.save_job_credentials(key, 4, "main mysql", 1, std::nullopt);
  EXPECT_SERVICE_OK(credential);
  // The reply data is the bare id, not an object. It is used again by the run, the restore and the
  // final deletion.
  const std::int64_t credential_id = credential.data().get<std::int64_t>();
  // Saving again with the id from the first save takes the path for an existing credential, where
  // the first call passed no id.
  EXPECT_SERVICE_OK(client.save_job_credentials(key, 4, "main mysql", 2, credential_id));

  // --- JobTrace.svc: a run with one object ---
  JobRunParameters run;
  run.agent_key = key;
  // Ties the run to the message pushed earlier, as for a run started by hand.
  run.message_id = run_message;
  run.job_id = 7;
  run.backup_type = "FULL";
  run.backup_key = get_uuid();
  run.job_mode = backup_job_mode::MANUAL;
  run.job_credentials_id = credential_id;
  run.is_encryption_enabled = false;
  ReplyEnvelope begun = client.trace_begin_job(run);
  EXPECT_SERVICE_OK(begun);
  const std::int64_t backup_id = begun.data().at("BackupId").get<std::int64_t>();
  // The end of the run must name the same backup as its begin, and trace_end_job takes the id from
  // this field before it looks at the local record.
  run.backup_remote_id = backup_id;

  // The parameter without a value checks that an empty optional is accepted as well as a text.
  AppendLogRecordsBody logs{backup_id, {{"Job_Started1", now_ms(), severity_params::Info, get_uuid(),
                                         {{"JobName", "nightly"}, {"Empty", std::nullopt}}}}};
  EXPECT_SERVICE_OK(client.append_log_records(key, logs));
  // The object is dated one hour back, 3600 * 1000 = 3600000 ms. Its single file, "out-1" of 1234
  // bytes, is what the BackupLog section reads back later.
  BackupObjectRecord object{backup_id, 3, 1, "shop", true, "/backups/", now_ms() - 3600 * 1000,
                            {{"shop202401020304.zip", "out-1", 1234}}, get_uuid(), 5000, 1234, true};
  ReplyEnvelope traced = client.trace_backup_object(object, key);
  EXPECT_SERVICE_OK(traced);
  // Again a bare id. Restore, download and deletion all work on this object.
  const std::int64_t object_id = traced.data().get<std::int64_t>();
  BackupObjectResultRecord result{backup_id, 1, "shop", "shop", now_ms(), true, 1, get_uuid()};
  ReplyEnvelope traced_result = client.trace_backup_object_result(result, key);
  EXPECT_SERVICE_OK(traced_result);
  EXPECT_TRUE(traced_result.data().is_number_integer());
  client.trace_backup_log({key, backup_id, "Job_Info1", {{"Message", "hello"}}, severity_params::Info, get_uuid()});
  client.trace_backup_logs(key);
  client.get_backup_items(key);
  client.get_backup_item(key);
  client.validate_emails(key);
  // The run object is reused for the end of the job, now with sizes and mail settings, so the body
  // with a filled mail part is also checked by the emulator.
  run.general_size = 5000;
  run.general_archive_size = 1234;
  run.email_info_enabled = true;
  run.success_mail_address_to = "ops@example.com";
  run.failure_mail_condition_interval = "01:05:00";
  EXPECT_SERVICE_OK(client.trace_end_job(run, LocalBackupRecord{backup_id, "FULL"}));
  json runs = emulator.runs();
  ASSERT_FALSE(runs.empty());

  // A finished backup as one XML document, written by hand. It has the odd values the service must
  // accept: an empty EndTime, "NULL" as text for missing credentials, and empty record lists. Job
  // 8 and a fresh key keep it apart from the run of job 7.
  const std::string document =
      "<Backup BackupId=\"1\" JobId=\"8\" BackupType=\"f\" IsSuccess=\"True\" Size=\"0\" ArchiveSize=\"0\" "
      "StartTime=\"2024-05-01 10:00:00\" EndTime=\"\" BackupStatus=\"1\" BackupKey=\"" +
      get_uuid() +
      "\" Mode=\"2\" IsCleanupAllowed=\"True\" IsEncrypted=\"False\" JobCredentialsId=\"NULL\">"
      "<BackupObjectResultRecords/><BackupObjectRecords/><BackupLogRecords/></Backup>";
  ReplyEnvelope bulk = client.upload_job_backup_x(document);
  EXPECT_SERVICE_OK(bulk);
  // The answer is text, not a JSON object, so the test only looks for the element name in it.
  EXPECT_NE(bulk.data().get<std::string>().find("BackupResponse"), std::string::npos);
  // This call reports a refusal by throwing, so the absence of an exception is the whole check.
  EXPECT_NO_THROW(client.trace_failed_job(9, "ops@example.com", std::nullopt, "Job 9 could not start"));

  // --- BackupLog.svc ---
  ReplyEnvelope object_info = client.get_backup_object_info(object_id);
  EXPECT_SERVICE_OK(object_info);
  // Exactly one file was traced with the object. The test stops here otherwise, because the next
  // lines read the first entry.
  ASSERT_EQ(object_info.data().at("ObjectFileInfos").size(), 1u);
  // The id the service gave to the file, needed by the file download calls below.
  const std::int64_t file_id = object_info.data().at("ObjectFileInfos").at(0).at("BackupObjectFileId");
  EXPECT_EQ(object_info.data().at("ObjectFileInfos").at(0).at("OutId"), "out-1");
  // The object belongs to a full backup, so its restore chain is that one backup and nothing more.
  ReplyEnvelope chain = client.get_backups_for_restore(key, object_id, 3);
  EXPECT_SERVICE_OK(chain);
  EXPECT_EQ(chain.data().size(), 1u);
  // Only the shape is checked. An empty list is a valid answer when nothing is due for cleanup.
  ReplyEnvelope overdue = client.get_backups_for_cleanup(CleanupQuery{7, 3, 1, "shop", 0, 0});
  EXPECT_SERVICE_OK(overdue);
  EXPECT_TRUE(overdue.data().is_array());
  client.get_backup_job_info(key, object_id);

  // --- RestoreTrace.svc ---
  const std::int64_t restore_message = emulator.push_message(agent_id, 2001, json{{"BackupObjectId", object_id}});
  // The restore answers a message of its own, and that message id is later enough to find the
  // restore again.
  ReplyEnvelope restore = client.trace_begin_restore(key, restore_message, object_id, "shop", 1, "Restore started",
                                                     credential_id);
  EXPECT_SERVICE_OK(restore);
  const std::int64_t restore_id = restore.data().at("RestoreId").get<std::int64_t>();
  // Two progress reports for the same restore: one still running, without details or time, and one
  // completed with both. Together they cover the empty and the filled optional arguments.
  EXPECT_SERVICE_OK(client.trace_restore(key, restore_id, object_id, 2, 1, "Downloading", std::nullopt, std::nullopt));
  EXPECT_SERVICE_OK(client.trace_restore(key, restore_id, object_id, 2, 2, "Downloaded", "ok", now_ms()));
  EXPECT_NO_THROW(client.ping_restore(key, restore_id));
  EXPECT_SERVICE_OK(client.trace_end_restore(key, restore_id, object_id, 3, 2, "Restored", std::nullopt));
  ReplyEnvelope restore_info = client.get_info_by_message(key, restore_message);
  EXPECT_SERVICE_OK(restore_info);
  // Status and message must be those passed to trace_end_restore, not those of the earlier
  // progress reports.
  EXPECT_EQ(restore_info.data().at("Status"), 3);
  EXPECT_EQ(restore_info.data().at("Message"), "Restored");

  // --- DownloadTrace.svc ---
  const std::int64_t download_message = emulator.push_message(agent_id, 1501, json{{"BackupObjectId", object_id}});
  // Unlike its neighbours this call takes no agent key. It uses the current one, which
  // register_agent stored in agent_settings().
  ReplyEnvelope download = client.begin_download(download_message, object_id, "/tmp/dorvex/Downloads", 1234, now_ms());
  EXPECT_SERVICE_OK(download);
  const std::int64_t download_id = download.data().at("DownloadId").get<std::int64_t>();
  // The file's calls are nested in the download's: begin download, begin file, progress, end file,
  // end download. The progress call reports 600 of the 1234 bytes.
  EXPECT_SERVICE_OK(client.begin_file_download(key, download_id, file_id, 1234, now_ms()));
  client.trace_download(key, download_id, object_id, file_id, 1234, 600);
  EXPECT_SERVICE_OK(client.end_file_download(key, download_id, file_id, 1234, 1234, 2, "", now_ms()));
  EXPECT_SERVICE_OK(client.end_download(key, download_id, object_id, 2, 1234, std::nullopt, now_ms()));

  // Deletion last: a deleted object is never offered again.
  EXPECT_SERVICE_OK(client.remove_backup_files_list({object_id}));
  // The refusal has to be an ordinary one. If it were answered 400, the loop over all calls at the
  // end would fail.
  EXPECT_FALSE(client.get_backup_object_info(object_id).is_success);

  // --- Client events, logs, monitoring, OAuth ---
  LocalDB db;
  // The tables must exist before the Agent row is inserted. The row repeats the key, id, session
  // and version 1.11.4 used at registration, so the local database and the emulator agree about
  // the agent.
  db.create_db_tables_and_update_db_version();
  db.execute("INSERT INTO Agent (AgentKey, AgentId, IsActive, MajorVersion, MinorVersion, PatchVersion, SessionId) "
             "VALUES (?, ?, 1, 1, 11, 4, ?)",
             {key, std::to_string(agent_id), session});
  TraceEvent events({}, app.file("installation-id.txt"));
  // The three events are compared by position below, so their order here matters.
  events.failed_check_dbms_connections("refused");
  events.trace_register_app();
  // No exception is being handled at this point, so the event message is the bare prefix
  // "ClientError:" with nothing after it.
  trace_app_error();
  json received_events = emulator.events();
  ASSERT_EQ(received_events.size(), 3u);
  EXPECT_EQ(received_events[0].at("Event").at("Message"), "Failed to verify database availability: \"refused\"");
  EXPECT_EQ(received_events[1].at("Kind"), "application");
  EXPECT_EQ(received_events[1].at("Event").at("ApplicationKey"), key);
  EXPECT_EQ(received_events[2].at("Event").at("Message"), "ClientError:");

  // The bytes 0 and 255 are included because a chunk is binary: treating it as text would cut it
  // at the zero or spoil the last byte.
  const unsigned char chunk[] = {'P', 'K', 3, 4, 0, 255};
  EXPECT_SERVICE_OK(client.upload_file_chunk(key, session, "20240102.zip", chunk));
  client.send_log_to_developers(key, session);
  // The two times lie exactly one hour apart and so cannot be mistaken for each other in the
  // record below.
  DateTime earlier{2024, 1, 2, 3, 4, 5, 0};
  DateTime later{2024, 1, 2, 4, 4, 5, 0};
  EXPECT_SERVICE_OK(client.notify_about_dbms_connection(key, {{"main mysql", later, earlier, 1, 4, "refused"}}));
  // The expiry is given in milliseconds and stands for 2030-01-01 00:00 UTC. It comes back with
  // the same number wrapped as "/Date(1893456000000)/".
  emulator.add_token(3, "access-token-1", 1893456000000);
  ReplyEnvelope token = client.get_token_info(key, 3);
  EXPECT_SERVICE_OK(token);
  EXPECT_EQ(token.data().at("AccessToken"), "access-token-1");
  EXPECT_EQ(token.data().at("ExpiresAt"), "/Date(1893456000000)/");
  // The credential goes last, since the run and the restore above refer to its id.
  EXPECT_SERVICE_OK(client.delete_job_credentials(key, credential_id));

  // Every operation of the service's table was called and answered 200 at least once; no
  // request was refused as malformed.
  std::set<std::string> answered;
  // A call without a recorded status yields null, which equals neither 400 nor 200: it is not
  // reported as malformed, but it does not count as answered either.
  for (const auto& call : emulator.calls()) {
    EXPECT_NE(call.value("status", json()), 400) << call.at("operation") << ": " << call.value("error", json());
    if (call.value("status", json()) == 200) answered.insert(call.at("operation").get<std::string>());
  }
  // The list is kept by hand, so a new operation of the client has to be added here as well as
  // called above. PackageDownload is left to its own test below.
  const std::set<std::string> every_operation = {
      "RegisterAgent", "UpdateAgentSettings", "Get", "GetEx", "UpdateAgent", "SetIsActive", "CheckUpdateStatus2",
      "GetShort", "Check3", "ConfirmCheck", "GetSimple", "GetMessage", "SendMessage", "SendMessages",
      "CancelMessage", "SaveJobCredentials", "DeleteJobCredentials", "GetBackupsForRestoreEx", "GetBackupObjectInfo",
      "GetBackupsForCleanup", "GetBackupJobInfo", "DeleteBackupFilesList", "BeginJob", "EndJob", "AppendLogRecords",
      "TraceBackupObject", "TraceBackupObjectResult", "UploadJobBackupX", "TraceBackupLog", "TraceBackupLogs",
      "GetBackupItems", "GetBackupItem", "ValidateEmails", "BeginRestore", "TraceRestore", "EndRestore",
      "GetInfoByMessage", "PingRestore", "BeginDownload", "BeginFileDownload", "EndFileDownload", "EndDownload",
      "TraceDownload", "TraceEvent", "TraceApplicationEvent", "UploadFileChunk", "SendLogToDevelopers",
      "NotifyAboutBadConnectionWithDbms", "GetTokenInfo"};
  // Checking name by name reports each operation that was missed, where comparing whole sets would
  // give one long difference.
  for (const auto& operation : every_operation) EXPECT_TRUE(answered.count(operation)) << operation;
}

// The other test only shows that trace_failed_job does not throw. This one looks at what it leaves
// in the emulator: a single run that holds both the error text and its action type.
TEST_F(RoundTripTest, FailedJobTraceOpensAndClosesARunWithTheError) {
  register_agent(client);
  client.trace_failed_job(9, "ops@example.com", std::nullopt, "Job 9 could not start");
  json runs = emulator.runs();
  ASSERT_EQ(runs.size(), 1u);
  json run = emulator.run(runs[0].at("BackupId").get<std::int64_t>());
  // Searching the dumped run keeps the test independent of where in the record the text is stored.
  EXPECT_NE(run.dump().find("Job 9 could not start"), std::string::npos) << run.dump();
  EXPECT_NE(run.dump().find("Job_RunError1"), std::string::npos);
}

TEST_F(RoundTripTest, PackageDownloadStreamsTheFileAndKeepsTheOldOneOnFailure) {
  register_agent(client);
  // Three mebibytes and 17 bytes, 3145745 in all. The odd tail makes the last block a partial one
  // for any power-of-two buffer larger than one byte.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // The pattern runs through the values 0 to 250 and repeats every 251 bytes. For example, byte 9
  // is 279 % 251 = 28. As 251 does not divide a power of two, swapped or repeated blocks change
  // the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  // The slash and the equals sign in the token must reach the emulator intact.
  emulator.add_package("dorvex_1.12.0_amd64.deb", content, std::string_view("token/1="));

  ReplyEnvelope done = download_package_from_server("dorvex_1.12.0_amd64.deb", "token/1=");
  EXPECT_SERVICE_OK(done);
  EXPECT_EQ(done.error_message, "");
  // A plain comparison inside EXPECT_TRUE keeps megabytes of binary data out of the failure
  // output.
  EXPECT_TRUE(app.read_file("dorvex.pkg") == content);
  auto calls = emulator.calls("PackageDownload");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().at("path").get<std::string>().find("/secure/"), std::string::npos)
      << "an http address: the path without /secure/";

  // This name was never added to the emulator, so the download fails while the file of the first
  // download is still in place. That file must survive with its content unchanged.
  ReplyEnvelope missing = download_package_from_server("dorvex_9.9.9_amd64.deb", "token/1=");
  EXPECT_FALSE(missing.is_success);
  EXPECT_EQ(missing.error_message.rfind("Failed to download the package. ", 0), 0u) << missing.error_message;
  EXPECT_TRUE(app.read_file("dorvex.pkg") == content) << "a failed download leaves the previous package";
  std::ifstream part(app.file("dorvex.pkg.part"));
  EXPECT_FALSE(part.good()) << "no partial file is left behind";
}

}  // namespace
}  // namespace dorvex
