// RemoteServerRequest: RestoreTrace.svc and DownloadTrace.svc, progress of restores and downloads.
#include "config/agent_settings.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "service/request_json.h"
#include "util/service_time.h"

namespace dorvex {

using namespace service_requests;

namespace {

// Reports the progress of restores and downloads, each from its begin call through updates to its
// end call. The restore requests share this entry builder, which describes the object being
// fetched; restore_progress wraps it for updates and the end. After a begin call, the caller
// identifies the work by restore_id or download_id in every further call, as nothing is remembered
// here. Start and end times come partly from the caller and partly from the clock, depending on
// the method.
OrderedJson restore_backup_entry(std::int64_t backup_object_id, std::int64_t status,
                                 std::optional<std::string_view> message) {
  OrderedJson entry = OrderedJson::object();
  entry["BackupObjectId"] = backup_object_id;
  entry["DownloadId"] = nullptr;
  entry["Status"] = status;
  entry["Message"] = service_json::or_null(message);
  return entry;
}

// Common body of trace_restore and trace_end_restore, so the two differ only in operation and end
// time. The backup object id appears twice, at the top and in the single Backups entry. Each level
// has its own status and message: the outer pair is for the restore, the inner one for the
// download.
OrderedJson restore_progress(std::int64_t restore_id, std::int64_t backup_object_id, std::int64_t restore_status,
                             std::int64_t download_status, std::optional<std::string_view> message,
                             std::optional<std::string_view> download_message, OrderedJson end_time) {
  OrderedJson body = OrderedJson::object();
  body["RestoreId"] = restore_id;
  body["BackupObjectId"] = backup_object_id;
  body["Status"] = restore_status;
  body["Message"] = service_json::or_null(message);
  body["EndTime"] = std::move(end_time);
  body["Backups"] = OrderedJson::array({restore_backup_entry(backup_object_id, download_status, download_message)});
  return body;
}

}  // namespace

// Opens a restore for the message that asked for it. No restore id is passed in, since the calls
// that need one come later.
ReplyEnvelope RemoteServerRequest::trace_begin_restore(std::string_view agent_key, std::int64_t message_id,
                                                       std::int64_t backup_object_id, std::string_view object_name,
                                                       std::int64_t restore_status,
                                                       std::optional<std::string_view> message,
                                                       std::optional<std::int64_t> credential_id) {
  return log_call(
      kMethod, "RemoteServerRequest.trace_begin_restore",
      [&] {
        OrderedJson body = OrderedJson::object();
        body["MessageId"] = message_id;
        body["BackupObjectId"] = backup_object_id;
        body["ConnectionInfo"] = "";
        body["ObjectName"] = std::string(object_name);
        body["Status"] = restore_status;
        body["Message"] = service_json::or_null(message);
        // The start is the moment this body is built; the caller cannot set it, unlike the start
        // of a download.
        body["StartTime"] = now_stamp();
        // The download entry starts with status 0 and no message; the caller's status and message
        // describe the restore itself.
        body["Backups"] = OrderedJson::array({restore_backup_entry(backup_object_id, 0, std::nullopt)});
        // A restore without stored credentials sends null here.
        body["JobCredentialsId"] = service_json::or_null(credential_id);
        return post(names::RESTORE_TRACE, "BeginRestore", {{"agentKey", std::string(agent_key)}}, text_of(body));
      },
      Secret{agent_key}, message_id, backup_object_id, object_name, restore_status, message, credential_id);
}

// Reports an intermediate state. The time is optional: when given it is sent as EndTime, otherwise
// EndTime is null.
ReplyEnvelope RemoteServerRequest::trace_restore(std::string_view agent_key, std::int64_t restore_id,
                                                 std::int64_t backup_object_id, std::int64_t restore_status,
                                                 std::int64_t download_status, std::optional<std::string_view> message,
                                                 std::optional<std::string_view> download_message,
                                                 std::optional<std::int64_t> time) {
  return log_call(
      kMethod, "RemoteServerRequest.trace_restore",
      [&] {
        // Both branches are spelled as OrderedJson because the conditional operator needs a common
        // type, which a time stamp and nullptr may not have.
        OrderedJson end_time = time ? OrderedJson(make_service_time_stamp(*time)) : OrderedJson(nullptr);
        OrderedJson body = restore_progress(restore_id, backup_object_id, restore_status, download_status, message,
                                            download_message, std::move(end_time));
        return post(names::RESTORE_TRACE, "TraceRestore", {{"agentKey", std::string(agent_key)}}, text_of(body));
      },
      Secret{agent_key}, restore_id, backup_object_id, restore_status, download_status, message, download_message,
      time);
}

// Takes no time from the caller: EndTime is the moment of the call, so it should be made when the
// restore is really over.
ReplyEnvelope RemoteServerRequest::trace_end_restore(std::string_view agent_key, std::int64_t restore_id,
                                                     std::int64_t backup_object_id, std::int64_t restore_status,
                                                     std::int64_t download_status,
                                                     std::optional<std::string_view> message,
                                                     std::optional<std::string_view> download_message) {
  return log_call(
      kMethod, "RemoteServerRequest.trace_end_restore",
      [&] {
        OrderedJson body = restore_progress(restore_id, backup_object_id, restore_status, download_status, message,
                                            download_message, now_stamp());
        return post(names::RESTORE_TRACE, "EndRestore", {{"agentKey", std::string(agent_key)}}, text_of(body));
      },
      Secret{agent_key}, restore_id, backup_object_id, restore_status, download_status, message, download_message);
}

// Looks a restore up by the id of the message that started it, the same id that
// trace_begin_restore sends as MessageId.
ReplyEnvelope RemoteServerRequest::get_info_by_message(std::string_view agent_key, std::int64_t message_id) {
  return log_call(kOnlyException, "RemoteServerRequest.get_info_by_message", [&] {
    return get(names::RESTORE_TRACE, "GetInfoByMessage",
               {{"agentKey", std::string(agent_key)}, {"messageId", std::to_string(message_id)}});
  });
}

// Sends just the restore id and the current time, with no status. The reply is dropped, so the
// caller does not learn of an unsuccessful envelope.
void RemoteServerRequest::ping_restore(std::string_view agent_key, std::int64_t restore_id) {
  log_call(
      kMethod, "RemoteServerRequest.ping_restore",
      [&] {
        OrderedJson body = OrderedJson::object();
        body["RestoreId"] = restore_id;
        body["PingAt"] = now_stamp();
        post(names::RESTORE_TRACE, "PingRestore", {{"agentKey", std::string(agent_key)}}, text_of(body));
      },
      Secret{agent_key}, restore_id);
}

// Opens a download and is the only method here that reads the agent key itself; the later download
// calls expect the caller to pass it. The key is therefore absent from the logged arguments.
ReplyEnvelope RemoteServerRequest::begin_download(std::int64_t message_id, std::int64_t backup_object_id,
                                                  std::string_view working_folder, std::int64_t size,
                                                  std::int64_t start_time) {
  return log_call(
      kMethod, "RemoteServerRequest.begin_download",
      [&] {
        const std::string agent_key = get_agent_key();
        OrderedJson body = OrderedJson::object();
        body["MessageId"] = message_id;
        body["BackupObjectId"] = backup_object_id;
        body["WorkingDir"] = std::string(working_folder);
        body["TotalSize"] = size;
        // The start is the caller's time, so it can lie before this call.
        body["StartTime"] = make_service_time_stamp(start_time);
        return post(names::DOWNLOAD_TRACE, "BeginDownload", {{"agentKey", agent_key}}, text_of(body));
      },
      message_id, backup_object_id, working_folder, size, start_time);
}

// Opens one file within a download that is already known by download_id. The size is that of the
// file, whereas begin_download sends the total.
ReplyEnvelope RemoteServerRequest::begin_file_download(std::string_view agent_key, std::int64_t download_id,
                                                       std::int64_t file_id, std::int64_t size,
                                                       std::int64_t start_time) {
  return log_call(
      kMethod, "RemoteServerRequest.begin_file_download",
      [&] {
        OrderedJson body = OrderedJson::object();
        body["BackupObjectFileId"] = file_id;
        body["DownloadId"] = download_id;
        body["StartTime"] = make_service_time_stamp(start_time);
        body["TotalSize"] = size;
        return post(names::DOWNLOAD_TRACE, "BeginFileDownload", {{"agentKey", std::string(agent_key)}},
                    text_of(body));
      },
      Secret{agent_key}, download_id, file_id, size, start_time);
}

// Closes one file. Progress and size are both required and sent side by side, so a broken transfer
// shows how far it came: progress 250 of size 1000 is sent as exactly those two numbers, with
// status telling the outcome.
ReplyEnvelope RemoteServerRequest::end_file_download(std::string_view agent_key, std::int64_t download_id,
                                                     std::int64_t file_id, std::int64_t progress, std::int64_t size,
                                                     std::int64_t status, std::string_view message,
                                                     std::int64_t end_time) {
  return log_call(
      kMethod, "RemoteServerRequest.end_file_download",
      [&] {
        OrderedJson body = OrderedJson::object();
        body["BackupObjectFileId"] = file_id;
        body["DownloadId"] = download_id;
        body["Status"] = status;
        // The end time is the caller's, not the time of sending, so it fits the start time given
        // to begin_file_download.
        body["EndTime"] = make_service_time_stamp(end_time);
        body["ProgressSize"] = progress;
        body["TotalSize"] = size;
        body["Message"] = std::string(message);
        return post(names::DOWNLOAD_TRACE, "EndFileDownload", {{"agentKey", std::string(agent_key)}},
                    text_of(body));
      },
      Secret{agent_key}, download_id, file_id, progress, size, status, message, end_time);
}

// Closes the whole download by object and download id, without a message or file list. The files
// are closed separately through end_file_download.
ReplyEnvelope RemoteServerRequest::end_download(std::string_view agent_key, std::int64_t download_id,
                                                std::int64_t backup_object_id, std::int64_t status,
                                                std::optional<std::int64_t> progress, std::optional<std::int64_t> size,
                                                std::int64_t end_time) {
  return log_call(
      kMethod, "RemoteServerRequest.end_download",
      [&] {
        OrderedJson body = OrderedJson::object();
        body["BackupObjectId"] = backup_object_id;
        body["DownloadId"] = download_id;
        body["Status"] = status;
        body["EndTime"] = make_service_time_stamp(end_time);
        // Unlike the end of a single file, both numbers may be unknown here. They are then sent as
        // null, which keeps "unknown" apart from a real 0.
        body["ProgressSize"] = service_json::or_null(progress);
        body["TotalSize"] = service_json::or_null(size);
        return post(names::DOWNLOAD_TRACE, "EndDownload", {{"agentKey", std::string(agent_key)}}, text_of(body));
      },
      Secret{agent_key}, download_id, backup_object_id, status, progress, size, end_time);
}

// Reports how far one file has come. The progress is given to the service only in the Files entry:
// with size 1000 and progress 250, TotalSize is 1000 at both levels and the file's ProgressSize is
// 250.
ReplyEnvelope RemoteServerRequest::trace_download(std::string_view agent_key, std::int64_t download_id,
                                                  std::int64_t backup_object_id, std::int64_t file_id,
                                                  std::int64_t size, std::int64_t progress) {
  return log_call(
      kMethod, "RemoteServerRequest.trace_download",
      [&] {
        OrderedJson file = OrderedJson::object();
        file["BackupObjectFileId"] = file_id;
        file["TotalSize"] = size;
        file["ProgressSize"] = progress;
        OrderedJson body = OrderedJson::object();
        body["BackupObjectId"] = backup_object_id;
        body["DownloadId"] = download_id;
        body["TotalSize"] = size;
        body["ProgressSize"] = "";
        // Always an array of exactly one file, so progress on several files takes one call for
        // each.
        body["Files"] = OrderedJson::array({file});
        return post(names::DOWNLOAD_TRACE, "TraceDownload", {{"agentKey", std::string(agent_key)}}, text_of(body));
      },
      Secret{agent_key}, download_id, backup_object_id, file_id, size, progress);
}

}  // namespace dorvex
