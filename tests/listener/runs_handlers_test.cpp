// The destination test and run-job messages, driven through a poll against the emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/ftp_kind_record.h"
#include "support/message_handling.h"
#include "support/real_servers.h"
#include "support/registered_agent.h"
#include "listener/message_types.h"

namespace dorvex {
namespace {

using testing::RegisteredAgent;
using testing::json;
namespace fs = std::filesystem;
namespace t = message_types;

const json kSuccess = ServerMessage::success_answer();

json failure(const std::string& text) { return json{{"IsSuccess", false}, {"Message", text}, {"Error", nullptr}}; }

json folder_test(const std::string& path) {
  return json{{"DestinationInfo",
               {{"DestinationId", 3},
                {"DestinationType", 1},
                {"DestinationName", "nas"},
                {"DestinationSettings", "<Settings Path='" + path + "'/>"}}},
              {"Parameters", {{"Path", path}, {"SkipTransferringTest", "false"}}}};
}

// Everything below a folder, recursively.
std::vector<std::string> entries_below(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What the agent keeps in a working folder it has used: its mark and its (empty) private area.
std::vector<std::string> agent_entries(const std::string& work) {
  return {(fs::path(work) / ".dorvex-working-folder").string(), (fs::path(work) / "dorvex_t").string()};
}

TEST(DestinationTestMessageTest, AFolderDestinationIsWrittenToAndLeftClean) {
  RegisteredAgent agent;
  const std::string target = agent.app.path() + "nas/";
  EXPECT_EQ(handle(agent, t::TEST_DESTINATION, folder_test(target)), std::vector<json>{kSuccess});
  ASSERT_TRUE(fs::is_directory(target));  // made by the test
  EXPECT_EQ(entries_below(target), std::vector<std::string>{});
  // The local test file is gone too; only the working folder and the agent's own entries stay.
  EXPECT_EQ(entries_below(agent.work_dir), agent_entries(agent.work_dir));
  EXPECT_TRUE(fs::is_directory(agent.work_dir));

  // The service may send the documents as JSON texts.
  json as_texts = folder_test(target);
  as_texts["DestinationInfo"] = as_texts["DestinationInfo"].dump();
  as_texts["Parameters"] = as_texts["Parameters"].dump();
  EXPECT_EQ(handle(agent, t::TEST_DESTINATION, as_texts), std::vector<json>{kSuccess});
}

TEST(DestinationTestMessageTest, AnUnusableDestinationAnswersTheFailureAndLeavesNoTestFile) {
  RegisteredAgent agent;
  std::ofstream(agent.app.path() + "blocked") << "a file where the folder should be";
  const std::string target = agent.app.path() + "blocked/inner";
  auto answers = handle(agent, t::TEST_DESTINATION, folder_test(target));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].at("IsSuccess").get<bool>());
  const std::string text = answers[0].at("Message").get<std::string>();
  EXPECT_EQ(text.rfind("Failed to test the destination. \"", 0), 0u) << text;
  EXPECT_NE(text.find("blocked/inner"), std::string::npos) << text;
  EXPECT_EQ(agent.clock.sleeps.size(), 3u);  // four attempts
  EXPECT_EQ(entries_below(agent.work_dir), agent_entries(agent.work_dir));

  // Documents that cannot describe a destination.
  EXPECT_EQ(handle(agent, t::TEST_DESTINATION, json{{"Parameters", {{"Path", "/x"}}}}),
            std::vector<json>{failure(
                "Failed to test the destination. \"The message has no \"DestinationInfo\". \". ")})
      << "message text";
  answers = handle(agent, t::TEST_DESTINATION,
                   json{{"DestinationInfo", {{"DestinationType", 7}, {"DestinationSettings", "<S/>"}}}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].at("Message").get<std::string>().find("There is no an appropriate destination for"),
            std::string::npos);
}

// An SFTP destination: asked for its fingerprint only, the test answers the server's RSA host-key
// fingerprint and sends nothing; otherwise it sends its file and removes it again.
TEST(DestinationTestMessageTest, AnSftpDestinationAnswersItsFingerprintOrIsWrittenTo) {
  if (auto reason = testing::skip_reason_without({"/usr/sbin/sshd", "ssh-keygen"}); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  RegisteredAgent agent;
  testing::SshServer server(testing::SshServer::Options{true});
  testing::FtpKindRecord destination;
  destination.port = server.port();
  destination.user = server.user();
  destination.password = server.password();
  const std::string target = server.files_dir() + "/tested";
  const json info = destination.record();

  for (const json& skip : {json("True"), json(true)}) {
    SCOPED_TRACE(skip.dump());
    const json message = {{"DestinationInfo", info}, {"Parameters", {{"Path", target}, {"SkipTransferringTest", skip}}}};
    const json expected = {{"DestinationInfo", info},
                           {"ResponseData", {{"ServerPublicKeyFingerprint", server.rsa_host_key_md5()}}},
                           {"IsSuccess", true},
                           {"Message", ""},
                           {"Error", nullptr}};
    EXPECT_EQ(handle(agent, t::TEST_DESTINATION, message), std::vector<json>{expected});
    EXPECT_FALSE(fs::exists(target)) << "a fingerprint test transferred something";
    EXPECT_EQ(entries_below(agent.work_dir), agent_entries(agent.work_dir));
  }

  const json full = {{"DestinationInfo", info}, {"Parameters", {{"Path", target}, {"SkipTransferringTest", "false"}}}};
  EXPECT_EQ(handle(agent, t::TEST_DESTINATION, full), std::vector<json>{kSuccess});
  ASSERT_TRUE(fs::is_directory(target));  // made by the test
  EXPECT_EQ(entries_below(target), std::vector<std::string>{});
  EXPECT_EQ(entries_below(agent.work_dir), agent_entries(agent.work_dir));
}

TEST(RunJobMessageTest, AJobThatCannotStartGetsTheFailureAnswerAndIsTracedAsFailed) {
  RegisteredAgent agent;
  const std::string missing = "A job with id \"99\" does not exist. ";
  EXPECT_EQ(handle(agent, t::RUN_JOB, json{{"JobId", 99}}), std::vector<json>{failure(missing)});
  // The failed run reaches the service as a run of its own with the error in its log.
  auto ends = agent.emulator.calls("EndJob");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].at("body").at("JobId"), 99);
  EXPECT_EQ(ends[0].at("body").at("IsSuccess"), false);
  auto appended = agent.emulator.calls("AppendLogRecords");
  ASSERT_EQ(appended.size(), 1u);
  EXPECT_NE(appended[0].at("body").dump().find("does not exist"), std::string::npos);

  // A job whose type is neither backup nor maintenance; a maintenance job, whose runner comes later.
  LocalDB db;
  db.add_job(json{{"JobId", 5}, {"JobName", "odd"}, {"JobInfo", "<JobInfo JobType='Other'/>"}});
  EXPECT_EQ(handle(agent, t::RUN_JOB, json{{"JobId", 5}}),
            std::vector<json>{failure("A job type is incorrect - \"Other\". ")});
  db.add_job(json{{"JobId", 6}, {"JobName", "tidy"}, {"JobInfo", "<JobInfo JobType='Maintenance'/>"}});
  auto answers = handle(agent, t::RUN_JOB, json{{"JobId", 6}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].at("Message").get<std::string>().find("not available yet"), std::string::npos);
  EXPECT_TRUE(db.get_job_by_id(6)->text("LastRunAt"));  // it was started
  EXPECT_EQ(agent.emulator.calls("EndJob").size(), 3u);

  // Without a job id nothing starts and nothing is traced.
  answers = handle(agent, t::RUN_JOB, json::object());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].at("IsSuccess").get<bool>());
  EXPECT_EQ(agent.emulator.calls("EndJob").size(), 3u);
}

}  // namespace
}  // namespace dorvex
