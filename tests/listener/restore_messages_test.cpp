// The restore and download messages and their cancellation, driven through a poll against the
// service emulator. Downloads that must be caught while they run are held up by a hanging
// BeginFileDownload at the service, in the real detached message process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "core/run_codes.h"
#include "daemon/titled_child.h"
#include "support/message_handling.h"
#include "support/registered_agent.h"
#include "listener/message_types.h"
#include "platform/child_process.h"
#include "service/service_records.h"
#include "util/names.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using testing::InlineLauncher;
using testing::RegisteredAgent;
using testing::TitledChild;
using testing::json;
using namespace std::chrono_literals;
namespace t = message_types;

const json kSuccess = ServerMessage::success_answer();

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gone: no such process, or only its zombie is left.
bool is_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

template <typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit = 20s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A registered agent with a folder destination (id 5) and one stored backup object.
struct StoredBackup {
  RegisteredAgent agent;
  std::string store = agent.app.path() + "store/";
  LocalDB db;
  std::int64_t object_id = 0;

  explicit StoredBackup(bool folder_backup = false) {
    fs::create_directories(store);
    db.add_destination(json{{"DestinationId", 5},
                            {"DestinationName", "local"},
                            {"DestinationType", 1},
                            {"DestinationSettings", "<Settings Path=\"" + store + "\"/>"},
                            {"AccessInfo", ""}});
    BackupObjectRecord object;
    object.destination_id = 5;
    object.object_type = folder_backup ? 4 : 1;
    object.object_name = "shop";
    object.is_success = true;
    object.folder = "";
    object.backup_at = 1765800000000;
    object.files = {{"shop.zip", std::nullopt, 8}};
    object.size = object.archive_size = 8;
    object_id = agent.trace_stored_object(7, object);
    std::ofstream(store + "shop.zip", std::ios::binary) << "zipbytes";
  }

  json download() {
    json all = agent.emulator.downloads();
    return all.size() == 1 ? all[0] : json(nullptr);
  }

  // Starts a download message in a real detached process, held up at its first BeginFileDownload
  // for hang_seconds; returns the process record once the download is recorded.
  Row start_held_download(std::int64_t type, int hang_seconds, std::int64_t process_type) {
    agent.emulator.add_fault("BeginFileDownload", "hang", json{{"seconds", hang_seconds}, {"count", 1}});
    agent.push(type, json{{"BackupObjectId", object_id}});
    ServerMessage(agent.seams()).pin_remote_server();
    std::optional<Row> record;
    wait_until([&] {
      json d = download();
      if (d.is_null()) return false;
      auto rows = db.get_process(d.at("DownloadId").get<std::int64_t>(), process_type);
      if (rows.empty()) return false;
      record = rows[0];
      return true;
    });
    if (!record) throw std::runtime_error("the download did not start: " + agent.emulator.log_text());
    return *record;
  }
};

TEST(RestoreMessagesTest, ADownloadMessageIsAnsweredFirstThenDownloads) {
  StoredBackup backup;
  const std::int64_t message = backup.agent.push(t::DOWNLOAD_BACKUP, json{{"BackupObjectId", backup.object_id}});
  InlineLauncher launcher;
  ServerMessage(backup.agent.seams(launcher.launcher())).pin_remote_server();

  EXPECT_EQ(backup.agent.answers_of(message), std::vector<json>{kSuccess});
  const json download = backup.download();
  ASSERT_FALSE(download.is_null());
  EXPECT_EQ(download.at("MessageId"), message);
  EXPECT_EQ(download.at("Status"), 2);
  EXPECT_EQ(file_bytes(backup.agent.work_dir + "shop.zip"), "zipbytes");
  // The answer went out before the download began.
  const json answer_calls = backup.agent.emulator.calls("SendMessage");
  const json begin_calls = backup.agent.emulator.calls("BeginDownload");
  ASSERT_EQ(begin_calls.size(), 1u);
  ASSERT_FALSE(answer_calls.empty());
  EXPECT_LT(answer_calls[0].at("seq").get<std::int64_t>(), begin_calls[0].at("seq").get<std::int64_t>());
}

TEST(RestoreMessagesTest, ADownloadThatCannotBeginAnswersSuccessThenTheFailure) {
  StoredBackup backup;
  const auto answers = handle(backup.agent, t::DOWNLOAD_FOLDER_BACKUP, json{{"BackupObjectId", 20999}});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], kSuccess);
  EXPECT_EQ(answers[1].at("IsSuccess"), false);
  EXPECT_TRUE(backup.agent.emulator.downloads().empty());
}

TEST(RestoreMessagesTest, CancelDownloadKillsTheRunningDownloadAndEndsItAsFailed) {
  StoredBackup backup;
  const Row record = backup.start_held_download(t::DOWNLOAD_BACKUP, 8, process_types::DOWNLOAD_BACKUP);
  const pid_t pid = static_cast<pid_t>(*record.integer("Pid"));
  const std::int64_t download_id = *record.integer("RunnerId");
  EXPECT_EQ(record.integer("MainRunnerId"), backup.object_id);
  ASSERT_FALSE(is_gone(pid));

  EXPECT_EQ(handle(backup.agent, t::CANCEL_DOWNLOAD, json{{"DownloadId", download_id}}), std::vector<json>{kSuccess});

  EXPECT_TRUE(is_gone(pid));
  EXPECT_TRUE(backup.db.get_process(download_id, process_types::DOWNLOAD_BACKUP).empty());
  const json end = backup.download().at("End");
  EXPECT_EQ(end.at("Status"), 3);
  EXPECT_EQ(end.at("ProgressSize"), 0);
  EXPECT_EQ(end.at("TotalSize"), 0);
  EXPECT_EQ(end.at("BackupObjectId"), backup.object_id);
  EXPECT_EQ(backup.agent.emulator.calls("EndDownload").size(), 1u);  // the killed process sent none
  EXPECT_FALSE(fs::exists(backup.agent.work_dir + "shop.zip"));
}

TEST(RestoreMessagesTest, AFolderDownloadIsRecordedAsSuchAndCancelDownloadDoesNotLookForIt) {
  StoredBackup backup(true);
  const Row record = backup.start_held_download(t::DOWNLOAD_FOLDER_BACKUP, 2, process_types::DOWNLOAD_FOLDER);
  const pid_t pid = static_cast<pid_t>(*record.integer("Pid"));
  const std::int64_t download_id = *record.integer("RunnerId");

  EXPECT_EQ(handle(backup.agent, t::CANCEL_DOWNLOAD, json{{"DownloadId", download_id}}), std::vector<json>{kSuccess});
  EXPECT_FALSE(is_gone(pid));
  EXPECT_TRUE(backup.agent.emulator.calls("EndDownload").empty());

  // Left alone, it finishes once the service answers.
  ASSERT_TRUE(wait_until([&] { return backup.download().at("Status") == 2; }));
  EXPECT_EQ(file_bytes(backup.agent.work_dir + "shop.zip"), "zipbytes");
  EXPECT_TRUE(backup.db.get_process(download_id, process_types::DOWNLOAD_FOLDER).empty());
}

// The process a restore record names, in the three states a cancellation can meet.
enum class Worker { Running, Ended, Foreign };

TEST(RestoreMessagesTest, CancelRestoreEndsTheRestoreOnlyWhenItKilledOurWorker) {
  for (Worker state : {Worker::Running, Worker::Ended, Worker::Foreign}) {
    SCOPED_TRACE(static_cast<int>(state));
    RegisteredAgent agent;
    RemoteServerRequest service;
    ReplyEnvelope begun =
        service.trace_begin_restore(agent.agent_key, 1001, 20001, "shop", 0, std::nullopt, std::nullopt);
    ASSERT_TRUE(begun.is_success) << begun.error_message;
    const std::int64_t restore_id = begun.data().at("RestoreId").get<std::int64_t>();

    std::optional<TitledChild> ours;
    std::optional<TitledChild> foreign;
    pid_t pid = -1;
    if (state == Worker::Running) {
      ours.emplace("Dorvex-handle-message-service");
      ASSERT_TRUE(ours->started());
      pid = ours->pid();
    } else if (state == Worker::Foreign) {
      // A PID the system gave to another program after the worker ended.
      foreign.emplace("postgres: checkpointer");
      ASSERT_TRUE(foreign->started());
      pid = foreign->pid();
    } else {
      ChildProcess ended = run_additional_process([] { std::_Exit(0); });
      pid = ended.pid();
      ended.wait();
    }
    LocalDB db;
    db.add_process(pid, restore_id, 20001, process_types::RESTORE_BACKUP);

    EXPECT_EQ(handle(agent, t::CANCEL_RESTORE_BACKUP, json{{"RestoreId", restore_id}}), std::vector<json>{kSuccess});

    EXPECT_TRUE(db.get_process(restore_id, process_types::RESTORE_BACKUP).empty());
    const json ends = agent.emulator.calls("EndRestore");
    if (state == Worker::Running) {
      EXPECT_TRUE(is_gone(pid));
      ASSERT_EQ(ends.size(), 1u);
      const json& body = ends[0].at("body");
      EXPECT_EQ(body.at("RestoreId"), restore_id);
      EXPECT_EQ(body.at("BackupObjectId"), 20001);
      EXPECT_EQ(body.at("Status"), 8);
      EXPECT_EQ(body.at("Message"), "a restoration was canceled");
      EXPECT_EQ(body.at("Backups").at(0).at("Status"), 3);
      EXPECT_EQ(body.at("Backups").at(0).at("Message"), "");
    } else {
      EXPECT_TRUE(ends.empty());
    }
    if (state == Worker::Foreign) EXPECT_FALSE(is_gone(pid));
  }
}

TEST(RestoreMessagesTest, ARestoreMessageIsAnsweredBeforeTheRestoreRuns) {
  RegisteredAgent agent;
  // An object the service does not know: the restore itself fails after the answer.
  const auto answers = handle(agent, t::RESTORE_BACKUP, json{{"BackupObjectId", 20999}, {"DestinationId", 5}});
  ASSERT_GE(answers.size(), 1u);
  EXPECT_EQ(answers[0], kSuccess);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].at("IsSuccess"), false);
}

}  // namespace
}  // namespace dorvex
