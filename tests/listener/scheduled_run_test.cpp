// The real program on its own clock: "dorvex --start" receives a job with a schedule from the
// service emulator and, with nobody asking, starts it in the minute its schedule falls due. The
// run backs up a folder to a folder destination and reports to the service like any run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/registered_agent.h"
#include "listener/message_types.h"
#include "listener/service_process.h"
#include "platform/subprocess.h"
#include "store/local_db.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {
namespace {

using testing::RegisteredAgent;
using testing::json;
namespace fs = std::filesystem;
namespace t = message_types;
using namespace std::chrono_literals;

// The schedule's first start: the next whole minute at least 20 seconds away, as UTC text.
std::pair<std::string, std::chrono::system_clock::time_point> next_start() {
  const auto now = std::chrono::system_clock::now();
  auto start = std::chrono::ceil<std::chrono::minutes>(now);
  if (start - now < 20s) start += std::chrono::minutes(1);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(start);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return {text, start};
}

std::string schedule_document(const std::string& start_at) {
  std::string days;
  for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"})
    days += std::string("<BusinessDay DayOfWeek=\"") + day + "\"/>";
  return "<?xml version=\"1.0\" encoding=\"utf-16\"?><Schedule Enabled=\"true\" StartAt=\"" + start_at +
         "\"><BusinessDays>" + days +
         "</BusinessDays><FullBackup Enabled=\"true\" Interval=\"1440\"/>"
         "<DiffBackup Enabled=\"false\" Interval=\"5\"/></Schedule>";
}

TEST(ScheduledRunTest, TheServiceStartsAJobWhenItsScheduleFallsDue) {
  RegisteredAgent agent;
  agent.emulator.fast_poll(agent.agent_id, 1000, 600000);
  const std::string source = agent.app.path() + "docs/";
  const std::string target = agent.app.path() + "nas/";
  fs::create_directories(source);
  std::ofstream(source + "report.txt") << "quarterly figures\n";

  // The job's connection: a folder-only job still belongs to a database connection.
  {
    LocalDB db;
    NewConnection connection;
    connection.server_type = "mariadb";
    connection.connection_type = "tcp/ip";
    connection.host = "127.0.0.1";
    connection.port = 3306;
    connection.connection_name = "main db";
    connection.credential_id = 55;
    db.add_connection(connection);
    db.save_job_credential(55, "main db", 4);
  }

  const auto [start_text, start_at] = next_start();
  const std::string job_info =
      "<?xml version=\"1.0\" encoding=\"utf-16\"?><JobInfo JobType=\"Backup\" LocalStorageMethod=\"Delete\">"
      "<DatabaseBackupInfo><Databases/></DatabaseBackupInfo><FolderBackupInfo Enabled=\"true\"><Folders>"
      "<Folder Path=\"" + source + "\" Name=\"docs\"/></Folders></FolderBackupInfo>"
      "<CompressionInfo IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\"/><JobScripts/></JobInfo>";
  const json destination{{"DestinationId", 5}, {"DestinationName", "nas"}, {"DestinationType", 1},
                         {"DestinationSettings", "<S Path=\"" + target + "\"/>"}};
  const std::int64_t saved = agent.push(
      t::SAVE_JOB, json{{"JobId", 31}, {"JobName", "docs nightly"}, {"JobCredentialsId", 55}, {"JobInfo", job_info}, {"IsScheduled", true},
                        {"ScheduleInfo", schedule_document(start_text)},
                        {"Destinations", json::array({destination})},
                        {"JobDestinations", json::array({{{"DestinationId", 5}, {"Ord", 1},
                                                          {"Configuration", "<C JobDestinationType=\"Main\"/>"}}})}});

  testing::StopServiceAtEnd stop;
  Command start;
  start.argv = {DORVEX_BINARY, "--start"};
  CommandResult started = PosixProcessRunner().run(start);
  ASSERT_EQ(started.exit_code, 0) << started.error;
  ASSERT_TRUE(agent.wait_for_answers({saved}, 40s)) << agent.emulator.answers(agent.agent_id).dump(2);
  ASSERT_LT(std::chrono::system_clock::now(), start_at) << "the job arrived after its start; the test cannot tell";

  // Nothing runs before the start minute; the run begins within it and ends within two minutes.
  json run;
  const auto give_up = start_at + 150s;
  while (std::chrono::system_clock::now() < give_up) {
    for (const json& each : agent.emulator.runs()) {
      if (each["JobId"] == 31) run = each;
    }
    if (!run.is_null() && !run["End"].is_null()) break;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_FALSE(run.is_null()) << "the scheduled job never started";
  ASSERT_FALSE(run["End"].is_null()) << run.dump(2);
  EXPECT_GE(run["BeginAt"].get<std::int64_t>(),
            std::chrono::duration_cast<std::chrono::milliseconds>(start_at.time_since_epoch()).count() - 60'000)
      << "started before its minute";
  EXPECT_EQ(run["End"]["IsSuccess"], true) << agent.emulator.run(run["BackupId"].get<std::int64_t>()).dump(2);
  EXPECT_EQ(run["Begin"]["Mode"], "2") << "not started as a scheduled run";

  // The archive reached the destination, and the job's start was stamped in the start minute.
  std::vector<std::string> archives;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(target, missing)) archives.push_back(entry.path().filename().string());
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_TRUE(archives[0].starts_with("docs")) << archives[0];
  const DateTime local_start = local_from_epoch_milliseconds(
      std::chrono::duration_cast<std::chrono::milliseconds>(start_at.time_since_epoch()).count());
  EXPECT_EQ(LocalDB().get_job_by_id(31)->text("LastRunAt"), format_minute(local_start));
  EXPECT_EQ(agent.emulator.runs().size(), 1u) << "started more than once";
}

}  // namespace
}  // namespace dorvex
