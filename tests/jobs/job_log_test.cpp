// The job log: the LOG_ACTIONS texts and formatter, storing first, live delivery in intensive
// mode, bulk batches of 64 with their replies, delivery after the service was down, and the
// console output of a command-line run. Real local database, real service emulator.
#include "core/run_codes.h"
#include "jobs/job_log.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/errors.h"
#include "jobs/bulk_log_document.h"
#include "jobs/job_fixture.h"
#include "jobs/log_actions.h"
#include "jobs/run_settings.h"
#include "jobs/run_state.h"
#include "service/http_transport.h"
#include "store/local_db.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

using nlohmann::json;
using testing::JobFixture;

// --- LOG_ACTIONS -------------------------------------------------------------------------------

TEST(LogActionsTest, FormatterFillsNamedPlaceholders) {
  // The cases cover parameters in another order than the text, a name used twice, a null value
  // that becomes NULL, and the doubled percent sign. That sign shrinks to one only when there are
  // parameters: "100%% of %(X)s" gives "100% of y", while an empty list leaves "100%%" alone.
  struct Case {
    std::string pattern;
    LogParams params;
    std::string expected;
  } cases[] = {
      {"Job \"%(JobName)s\" finished", {{"JobName", "nightly"}}, "Job \"nightly\" finished"},
      {"%(A)s and %(B)s and %(A)s", {{"B", "2"}, {"A", "1"}}, "1 and 2 and 1"},
      {"value %(V)s", {{"V", std::nullopt}}, "value NULL"},
      {"100%% of %(X)s", {{"X", "y"}}, "100% of y"},
      // No parameters: the text is used as it is, placeholders and all.
      {"keep %(Unfilled)s 100%%", {}, "keep %(Unfilled)s 100%%"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_action(c.pattern, c.params), c.expected) << c.pattern;
}

TEST(LogActionsTest, FormatterRefusesPlaceholdersWithoutParameter) {
  // Each call passes a parameter on purpose, because with an empty list the text would be returned
  // unchecked. The three faults are an unknown name, a missing closing bracket and a conversion
  // other than s.
  EXPECT_THROW(format_log_action("a %(Missing)s b", {{"Other", "x"}}), Error);
  EXPECT_THROW(format_log_action("a %(Open", {{"Open", "x"}}), Error);
  EXPECT_THROW(format_log_action("a %(Open)d", {{"Open", "x"}}), Error);
}

TEST(LogActionsTest, TableHoldsTheAgentTextsExactly) {
  // The exact count catches a text that was added or lost by mistake, so it has to change together
  // with the table.
  EXPECT_EQ(log_action_keys().size(), 161u);
  EXPECT_EQ(*log_action_text("Job_RunError1"), "Job execution error: %(Error)s");
  EXPECT_EQ(*log_action_text("Job_LinuxJobWorkingFolders2"),
            "The temporary folder \"%(TempFolder)s\" has \"%(TempDriveFreeSpace)s\" free space");
  // Seven characters that can't be seen in an editor. Naming them keeps them from being lost when
  // the expected text is edited.
  const std::string zero_width_spaces = "\u200b\u200b\u200b\u200b\u200b\u200b\u200b";
  EXPECT_EQ(*log_action_text("Job_ChangeBackupType3"),
            "A \"%(BackupType)s\"" + zero_width_spaces +
                " backup cannot be performed for \"%(Database)s\". A full backup will be performed. The reason is: "
                "\"%(Error)s\"");
  // Only the first 19 characters are compared here. The console test checks the whole sentence
  // with its values filled in.
  EXPECT_EQ(log_action_text("Job_CliStart5")->substr(0, 19), "Starting job by CLI");
  EXPECT_EQ(log_action_text("Job_ScheduledStart5")->substr(0, 22), "Starting scheduled job");
  // A language without texts gives an empty result and doesn't fall back to the default one.
  EXPECT_FALSE(log_action_text("Job_RunError1", "ru"));
  EXPECT_FALSE(log_action_text("No_SuchKey"));
  // Every key the service may show has a text that formats with its own placeholders.
  for (auto key : log_action_keys()) {
    const std::string text(*log_action_text(key));
    LogParams params;
    // Collects the names from the text itself. For "%(A)s" at 0 the name starts at 2 and the
    // bracket is at 3, so its length is 3 - 0 - 2 = 1. A name used twice is simply added twice.
    for (std::size_t at = text.find("%("); at != std::string::npos; at = text.find("%(", at + 1)) {
      params.emplace_back(text.substr(at + 2, text.find(')', at) - at - 2), "v");
    }
    EXPECT_NO_THROW(format_log_action(text, params)) << key;
  }
}

TEST(LogActionsTest, CleanupRule) {
  // The answer depends on the pair of backup type and file name format. "Date" is enough for FULL
  // but not for LOG or INC, "DateAndTime" is enough for LOG, and "Name" isn't enough even for
  // FULL. With no format given, cleanup is allowed.
  EXPECT_FALSE(JobLog::is_cleanup_allowed("LOG", std::string("Date")));
  EXPECT_FALSE(JobLog::is_cleanup_allowed("INC", std::string("Date")));
  EXPECT_TRUE(JobLog::is_cleanup_allowed("LOG", std::string("DateAndTime")));
  EXPECT_TRUE(JobLog::is_cleanup_allowed("FULL", std::string("Date")));
  EXPECT_FALSE(JobLog::is_cleanup_allowed("FULL", std::string("Name")));
  EXPECT_TRUE(JobLog::is_cleanup_allowed("LOG", std::nullopt));
}

TEST(BulkLogReplyTest, RefusesRepliesThatCannotBeApplied) {
  EXPECT_THROW(parse_bulk_log_reply("not xml"), Error);
  EXPECT_THROW(parse_bulk_log_reply("<R BackupKey=\"k\"/>"), Error);
  // A number with trailing characters is refused as a whole and not read as 12, since a wrong id
  // would be stored as the run's service id.
  EXPECT_THROW(parse_bulk_log_reply("<R BackupId=\"12x\" BackupKey=\"k\"/>"), Error);
  // The declaration says utf-16 although the text is an ordinary narrow string, and the parser has
  // to accept that. The element names X and R don't matter; the attributes do.
  BulkLogReply reply = parse_bulk_log_reply(
      "<?xml version=\"1.0\" encoding=\"utf-16\"?><X BackupId=\"5001\" BackupKey=\"k\"><BackupLogResponses>"
      "<R BackupLogId=\"90001\" BackupLogKey=\"a\"/></BackupLogResponses></X>");
  EXPECT_EQ(reply.backup_id, 5001);
  ASSERT_EQ(reply.logs.size(), 1u);
  EXPECT_EQ(reply.logs[0], std::make_pair(std::int64_t{90001}, std::string("a")));
}

// --- Delivery ----------------------------------------------------------------------------------

class JobLogTest : public JobFixture {
 protected:
  // Shares the fixture's environment, so a test that sets environment.intensive changes how the
  // next record is delivered.
  JobLog log{db, service, environment};
};

TEST_F(JobLogTest, StoresEveryRecordFirstWithItsParametersInOrder) {
  json record = open_run();
  // The log calls take this state and also write to it: once the service id is known, it shows up
  // in run.backup_remote_id.
  RunState run = read_run_state(record);
  const LoggedRecord logged = log.backup_type_changed(run, "shop", "DIFF", "FULL", severity_params::Warning);
  EXPECT_EQ(logged.action_type, "Job_ChangeBackupType4");
  EXPECT_EQ(logged.backup_log_key.size(), 32u);
  // The order is that of the record's own parameter list, not of the call, which passed "shop"
  // before "DIFF". The stored rows must keep it.
  EXPECT_EQ(logged.params, (LogParams{{"LastBackupType", "DIFF"}, {"Database", "shop"}, {"BackupType", "FULL"}}));
  auto params = db.get_backup_log_params(logged.backup_log_id);
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0].text("ParamName"), "LastBackupType");
  EXPECT_EQ(params[2].text("ParamValue"), "FULL");
  ASSERT_EQ(logged.stored_params.size(), 3u);
  EXPECT_EQ(logged.stored_params[1], (LogParam{"Database", "shop"}));
  // Quiet mode: nothing went to the service.
  EXPECT_TRUE(emulator.calls("AppendLogRecords").empty());
  EXPECT_TRUE(emulator.calls("UploadJobBackupX").empty());
  // The record counts as unsent until the service confirms it.
  EXPECT_EQ(unsent_count(record["BackupId"]), 1);
}

TEST_F(JobLogTest, UploadsInBatchesOf64WithTheRunsObjectsInEveryBatch) {
  json record = open_run();
  RunState run = read_run_state(record);
  const std::int64_t backup_id = record["BackupId"];
  // One object and one result are stored for the run, both without a service id, so that every
  // batch has something to carry besides its log records.
  db.add_backup_object(record, {{"object_type", 1}, {"object_name", "shop"}, {"size", 10}, {"archive_size", 4}},
                       {{"destination_id", 5}, {"settings", {{"DestinationPath", "/backups"}}}}, true);
  db.add_backup_object_result({{"BackupRemoteId", nullptr}, {"BackupId", backup_id}, {"ObjectType", 1},
                               {"ObjectName", "shop"}, {"BackupAt", 1765000000000}, {"IsSuccess", true},
                               {"Status", 1}, {"BackupObjectResultKey", get_uuid()}, {"FullObjectName", "shop"}});
  // 150 records make two full batches of 64 and a last one of 22.
  for (int i = 0; i < 150; ++i) log.verify_file(run, "file" + std::to_string(i));

  auto remote_id = log.push_logs_to_server(backup_id, backup_job_mode::MANUAL);

  auto uploads = calls_of("UploadJobBackupX");
  ASSERT_EQ(uploads.size(), 3u);
  const int expected_batches[] = {64, 64, 22};
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    const std::string document = uploads[i]["body"]["backupRecord"];
    std::size_t records = 0;
    // Each log record has one ActionType attribute, so counting the attribute counts the records
    // of the batch.
    for (auto at = document.find("ActionType=\""); at != std::string::npos; at = document.find("ActionType=\"", at + 1)) ++records;
    EXPECT_EQ(records, static_cast<std::size_t>(expected_batches[i])) << "batch " << i;
    EXPECT_NE(document.find("ObjectName=\"shop\""), std::string::npos) << "batch " << i << " lacks the run's object";
    EXPECT_NE(document.find("<BackupObjectResultRecords><Record"), std::string::npos);
    EXPECT_NE(document.find(" Mode=\"1\""), std::string::npos);
    EXPECT_NE(document.find(" IsEncrypted=\"True\""), std::string::npos);
    // The push is given only the run's id and mode, so the encryption flag and credentials id 12
    // have to come from the job stored in SetUp().
    EXPECT_NE(document.find(" JobCredentialsId=\"12\""), std::string::npos);
  }
  auto delivered = delivered_keys();
  // The size shows that no key is missing, and the loop below shows that none was sent twice.
  EXPECT_EQ(delivered.size(), 150u);
  for (const auto& [key, count] : delivered) EXPECT_EQ(count, 1) << key;
  EXPECT_EQ(unsent_count(backup_id), 0);

  json service_run = emulator.run(*remote_id);
  EXPECT_EQ(service_run["LogRecords"].size(), 150u);
  // The object travelled in all three batches, but the service keeps it once.
  EXPECT_EQ(service_run["Objects"].size(), 1u);
  EXPECT_EQ(service_run["Results"].size(), 1u);
  EXPECT_EQ(db.get_backup_by_id(backup_id)->integer("RemoteId"), remote_id);
  // The reply's ids are written back to the object and result rows too, not just to the log rows.
  EXPECT_FALSE(db.get_backup_objects(backup_id)[0].is_null("RemoteId"));
  EXPECT_FALSE(db.get_backup_object_results(backup_id)[0].is_null("RemoteId"));
  // Nothing left: a second push sends nothing.
  EXPECT_FALSE(log.push_logs_to_server(backup_id, backup_job_mode::MANUAL));
}

// A record's severity is the call's: stored so, sent so live and in bulk, and never carried over
// to the next record.
TEST_F(JobLogTest, EachRecordKeepsTheSeverityOfItsCall) {
  json record = open_run();
  RunState run = read_run_state(record);
  // An error is followed by a plain record, and later a warning by another, so a severity left
  // over from the call before would show in the second of each pair.
  log.send_error_log(run, "dump failed", severity_params::Error);
  log.verify_file(run, "shop.zip");
  environment.intensive = true;  // the next record learns the run id in bulk, then goes live
  log.file_is_not_found_at_destination(run, "old.zip", severity_params::Warning);
  log.verify_file(run, "next.zip");

  ASSERT_TRUE(run.backup_remote_id);
  const json logged = emulator.run(*run.backup_remote_id)["LogRecords"];
  ASSERT_EQ(logged.size(), 4u) << logged.dump();
  const int expected[] = {severity_params::Error, severity_params::Info, severity_params::Warning, severity_params::Info};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(logged[i]["Severity"], expected[i]) << logged[i].dump();
  auto live = calls_of("AppendLogRecords");
  // The third record triggered the bulk upload of the first three, so only the fourth went out
  // alone.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["body"]["BackupLogRecords"][0]["Severity"], severity_params::Info);
}

TEST_F(JobLogTest, NullParameterIsSentAsNullText) {
  json record = open_run();
  RunState run = read_run_state(record);
  // A parameter without a value is legal. It has to arrive as the text NULL, because an attribute
  // can't be null.
  log.job_log(run, "Job_RunError1", {{"Error", std::nullopt}});
  auto remote_id = log.push_logs_to_server(record["BackupId"], backup_job_mode::MANUAL);
  const std::string document = calls_of("UploadJobBackupX").at(0)["body"]["backupRecord"];
  EXPECT_NE(document.find("ParamName=\"Error\" ParamValue=\"NULL\""), std::string::npos) << document;
  // Checked on the service's side as well, after the document has been parsed there.
  EXPECT_EQ(emulator.run(*remote_id)["LogRecords"][0]["BackupLogParamRecords"][0]["ParamValue"], "NULL");
}

TEST_F(JobLogTest, TurningIntensiveUploadsEarlierRecordsThenSendsLive) {
  json record = open_run();
  RunState run = read_run_state(record);
  const std::int64_t backup_id = record["BackupId"];
  log.start_backup_log(run, read_run_settings(record));
  log.working_folders_log(run, "/var/tmp/run", 1 << 30);
  // Both records are only in the local database so far, as the run is still quiet.
  EXPECT_TRUE(emulator.calls("UploadJobBackupX").empty());

  environment.intensive = true;
  log.folder_backup_log(run, "/etc", "/var/tmp/run");  // learns the run id by a bulk upload of everything so far
  ASSERT_TRUE(run.backup_remote_id);
  const std::int64_t remote_id = *run.backup_remote_id;
  // open_run() made the run silent. The log itself switches the state over when the run goes live.
  EXPECT_FALSE(run.is_silent_mode);
  EXPECT_EQ(calls_of("UploadJobBackupX").size(), 1u);
  // The registry row now carries the service's id, so a cancel from the dashboard finds the run.
  EXPECT_EQ(db.get_process_by_main_id(remote_id, process_types::BACKUP).size(), 1u);

  log.verify_file(run, "shop.zip");  // live
  log.verifying_file_failed(run, "size differs");
  // Still one upload: once the run id is known, records go out singly and the bulk path isn't used
  // again.
  EXPECT_EQ(calls_of("UploadJobBackupX").size(), 1u);
  auto live = calls_of("AppendLogRecords");
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0]["body"]["BackupId"], remote_id);
  EXPECT_EQ(live[0]["body"]["BackupLogRecords"][0]["ActionType"], "Dst_VerifyFile2");

  auto delivered = delivered_keys();
  // Three records came with the bulk upload and two went live.
  EXPECT_EQ(delivered.size(), 5u);
  for (const auto& [key, count] : delivered) EXPECT_EQ(count, 1) << key;
  EXPECT_EQ(unsent_count(backup_id), 0);
  EXPECT_EQ(emulator.run(remote_id)["LogRecords"].size(), 5u);
}

TEST_F(JobLogTest, RecordsOfARunWhileTheServiceIsDownAreDeliveredLaterExactlyOnce) {
  environment.intensive = true;
  json record = open_run();
  RunState run = read_run_state(record);
  const std::int64_t backup_id = record["BackupId"];
  // The fault covers every operation, and its count of 1000 is far above the calls made here, so
  // it lasts until clear_faults().
  emulator.add_fault("*", "failure", {{"message", "service down"}, {"count", 1000}});
  // Logging must not stop a backup when the service is down, so the failure is swallowed and the
  // records wait as unsent.
  for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(log.verify_file(run, "f" + std::to_string(i)));
  EXPECT_FALSE(run.backup_remote_id);
  EXPECT_EQ(unsent_count(backup_id), 5);
  // The trying form reports the failure as false, while push_logs_to_server() below throws it.
  EXPECT_FALSE(log.try_sync_log_with_server(run, backup_id, backup_job_mode::MANUAL));
  EXPECT_THROW(
      {
        try {
          log.push_logs_to_server(backup_id, backup_job_mode::MANUAL);
        } catch (const Error& error) {
          EXPECT_EQ(std::string(error.what()), "A try to send a backup log failed. service down");
          // Thrown on so that EXPECT_THROW still sees it after the text has been compared.
          throw;
        }
      },
      Error);

  emulator.clear_faults();
  log.verify_file(run, "after");  // the intensive check now uploads all six
  auto delivered = delivered_keys();
  // Five records from the outage plus the one written after it. The failed attempts don't count,
  // since delivered_keys() skips refused calls.
  EXPECT_EQ(delivered.size(), 6u);
  for (const auto& [key, count] : delivered) EXPECT_EQ(count, 1) << key;
  EXPECT_EQ(unsent_count(backup_id), 0);
}

TEST_F(JobLogTest, CommandLineRunPrintsEachRecord) {
  std::ostringstream out;
  log.set_console_output(out);
  json record = open_run(backup_job_mode::CLI);
  RunState run = read_run_state(record);
  // open_run() sets console mode to false in the record, so it is switched on here. The CLI mode
  // alone changes only the text of the start record.
  run.is_console_mode = true;
  log.start_backup_log(run, read_run_settings(record));
  log.send_error_log(run, "dump failed", severity_params::Error);
  const LoggedRecord last = log.data_schema_has_changed(run, severity_params::Warning);
  std::string first_line = out.str().substr(0, out.str().find('\n'));
  // The escape codes belong to the output: 92 turns the text bright green and 0 resets it before
  // the line ends, so the colour doesn't run on into later output.
  EXPECT_EQ(first_line,
            "\x1b[92mStarting job by CLI \"nightly\" - \"FULL\". Server \"db01\". Account \"Ann Admin\". App "
            "v.\"1.11.4\".\x1b[0m");
  // An error is printed in red, so the colour follows the severity of the record.
  EXPECT_NE(out.str().find("\x1b[0;31mJob execution error: dump failed\x1b[0m\n"), std::string::npos);
  EXPECT_NE(out.str().find("The data schema has been changed. A full backup will be performed."), std::string::npos);
  EXPECT_EQ(last.action_type, "Job_DataSchemaChanged");
}

TEST_F(JobLogTest, StartRecordDependsOnTheRunMode) {
  struct Case {
    int mode;
    std::string key;
  } cases[] = {{backup_job_mode::MANUAL, "Job_Start5"},
               {backup_job_mode::CLI, "Job_CliStart5"},
               {backup_job_mode::SCHEDULE, "Job_ScheduledStart5"}};
  for (const auto& c : cases) {
    json record = open_run(c.mode);
    RunState run = read_run_state(record);
    // Changed after the run state was read but before the settings are, because the start record
    // takes the version from the settings.
    record["ClientVersion"] = "1.10.0";
    const LoggedRecord logged = log.start_backup_log(run, read_run_settings(record));
    EXPECT_EQ(logged.action_type, c.key);
    // An agent record older than the program says both versions.
    ASSERT_EQ(logged.params.size(), 5u);
    // The agent's stored version comes first, then the program's own in brackets. With equal
    // versions just one is shown, as in the console test.
    EXPECT_EQ(logged.params[3], (LogParam{"ClientVersion", "1.10.0 (1.11.4)"}));
  }
}

TEST_F(JobLogTest, APrintingFailureRaisesAfterTheRecordIsStored) {
  std::ostringstream out;
  log.set_console_output(out);
  json record = open_run(backup_job_mode::CLI);
  RunState run = read_run_state(record);
  run.is_console_mode = true;
  // The text needs Error but gets NotError, so formatting throws. Storing doesn't format the text,
  // which is why the record is already in the database when printing fails.
  EXPECT_THROW(log.job_log(run, "Job_RunError1", {{"NotError", "x"}}), Error);
  EXPECT_EQ(unsent_count(record["BackupId"]), 1);
}

// A service that answers every upload with success but never lists the records it got.
class ForgetfulService : public HttpTransport {
 public:
  HttpReply send(const HttpRequest& request) override {
    // Only uploads are counted; other requests get the same answer but must not disturb the number
    // compared with the bound.
    if (request.url.find("UploadJobBackupX") != std::string::npos) ++uploads;
    // The reply is well formed and names the run, so it is accepted, but it has no list of log
    // records. The upload thus succeeds while every record stays unconfirmed.
    json envelope = {{"IsSuccess", true}, {"ErrorMessage", nullptr}, {"IsConnectionError", false},
                     {"Data", "<BackupResponse BackupId=\"5001\" BackupKey=\"" + backup_key + "\"/>"}};
    return {200, envelope.dump()};
  }
  HttpReply download_to_file(const std::string&, const std::string&) override { return {500, ""}; }
  // Must be set before the first upload, because the reply has to carry the key of the run it
  // answers.
  std::string backup_key;
  int uploads = 0;
};

TEST(JobLogBoundTest, UploadsThatConfirmNothingEndThePushInsteadOfLoopingForever) {
  // This test does without the fixture, as it needs its own transport instead of the emulator. The
  // directory still comes before the database.
  testing::TempAppDir app;
  LocalDB db;
  db.create_db_tables_and_update_db_version();
  agent_settings().agent_key = "key-1";
  ForgetfulService transport;
  ServiceClientSeams seams;
  // Only a pointer is handed over, so transport is declared before the service client and outlives
  // it.
  seams.transport = &transport;
  RemoteServerRequest service(seams);
  testing::ScriptedEnvironment environment;
  NewBackup run = db.add_backup(7, "FULL", std::nullopt);
  transport.backup_key = run.backup_key;
  JobLog log(db, service, environment);
  // Filled by hand with just the ids the log needs. The state has no service id, and the
  // environment is quiet, so the record below is only stored.
  RunState state;
  state.backup_id = run.backup_last_row_id;
  state.agent_key = "key-1";
  state.job_id = 7;
  log.verify_file(state, "a");
  EXPECT_THROW(log.push_logs_to_server(run.backup_last_row_id, backup_job_mode::MANUAL), Error);
  // The number is exact: the push gives up at the limit, neither earlier nor later.
  EXPECT_EQ(transport.uploads, JobLog::MAX_UNCONFIRMED_UPLOADS);
  // The record stays unsent for a later upload; the run learnt its service id all the same.
  EXPECT_EQ(db.get_backup_logs(run.backup_last_row_id).size(), 1u);
  EXPECT_EQ(db.get_backup_by_id(run.backup_last_row_id)->integer("RemoteId"), 5001);
  // The settings are shared by the whole process and no fixture resets them here, so the key must
  // be cleared by hand for the tests that follow.
  agent_settings() = AgentSettings{};
}

}  // namespace
}  // namespace dorvex
