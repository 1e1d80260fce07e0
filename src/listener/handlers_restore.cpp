// Handlers of restores and downloads ordered from the dashboard, and of their cancellation. Each
// answers the message at once and then works in the message's own process: the restore or
// download reports its progress through its own traces, so the answer only says that the order
// arrived.
//
// A cancellation finds the working process through its process record, deletes the record and
// kills the process; only when the kill succeeded does it end the restore or download at the
// service, because a process that already ended has reported its own end.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "listener/message_params.h"
#include "listener/server_message.h"
#include "log/log.h"
#include "platform/process_control.h"
#include "platform/process_registry.h"
#include "platform/process_title.h"
#include "restore/backup_restore.h"
#include "restore/download.h"
#include "service/remote_server_request.h"
#include "util/date_time.h"

namespace dorvex {

using nlohmann::json;

namespace {

constexpr std::int64_t kRestoreCanceled = 8;  // RESTORE_STATUSES
constexpr std::int64_t kDownloadFailed = 3;   // DOWNLOAD_STATUSES
// How long a cancellation waits for a killed process to be gone before it reports the end.
constexpr auto kKillWait = std::chrono::seconds(5);

// The agent key of the registered agent; UNREGISTERED_COMP without an agent record.
std::string registered_agent_key(LocalDB& db) {
  auto agent = db.get_current_agent();
  if (!agent) throw Error(std::string(app_output("UNREGISTERED_COMP")));
  return agent->text("AgentKey").value_or("");
}

// Kills a recorded worker and waits for its end; true when the kill was delivered. A recorded
// PID that is no longer the worker (it ended and the system reused its number, or another user's
// process shows a service title) is not killed, and the cancellation counts as not done.
bool stop_worker(const Row& row, Clock& clock) {
  try {
    const RunStop outcome = stop_registered_run(row, kKillWait, clock);
    return outcome == RunStop::stopped || outcome == RunStop::still_running;
  } catch (const std::exception& error) {
    log_error(error, "ServerMessage.stop_worker");
    return false;
  }
}

void require_success(const ReplyEnvelope& reply) {
  if (!reply.is_success) throw Error(reply.error_message);
}

}  // namespace

void ServerMessage::restore_backup(const json& params) {
  mark_message_as_read(params, success_answer());
  BackupRestoreSeams seams;
  seams.clock = &clock_;
  BackupRestore(db_, service_, std::move(seams)).handle_restore_message(params);
}

void ServerMessage::download_backup(const json& params) {
  mark_message_as_read(params, success_answer());
  DownloadSeams seams;
  seams.clock = &clock_;
  Download(db_, service_, seams).download_resource(params, false);
}

void ServerMessage::download_folder_backup(const json& params) {
  mark_message_as_read(params, success_answer());
  DownloadSeams seams;
  seams.clock = &clock_;
  Download(db_, service_, seams).download_resource(params, true);
}

void ServerMessage::cancel_restore_backup(const json& params) {
  const std::string agent_key = registered_agent_key(db_);
  mark_message_as_read(params, success_answer());
  const std::int64_t restore_id = required_integer_param(params, "RestoreId");
  for (const Row& row : db_.get_process(restore_id, process_types::RESTORE_BACKUP)) {
    db_.delete_process(restore_id, process_types::RESTORE_BACKUP);
    if (!stop_worker(row, clock_)) continue;
    require_success(service_.trace_end_restore(agent_key, restore_id, row.integer("MainRunnerId").value_or(0),
                                               kRestoreCanceled, kDownloadFailed,
                                               std::string(app_output("RESTORE_CANCELED")), ""));
  }
}

void ServerMessage::cancel_download(const json& params) {
  const std::string agent_key = registered_agent_key(db_);
  mark_message_as_read(params, success_answer());
  const std::int64_t download_id = required_integer_param(params, "DownloadId");
  // A folder download is recorded as DOWNLOAD_FOLDER, which the service's cancellation does not
  // name: only database backup downloads are found here.
  for (const Row& row : db_.get_process(download_id, process_types::DOWNLOAD_BACKUP)) {
    db_.delete_process(download_id, process_types::DOWNLOAD_BACKUP);
    if (!stop_worker(row, clock_)) continue;
    require_success(service_.end_download(agent_key, download_id, row.integer("MainRunnerId").value_or(0),
                                          kDownloadFailed, 0, 0, epoch_milliseconds_now(clock_)));
  }
}

}  // namespace dorvex
