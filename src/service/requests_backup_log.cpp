// RemoteServerRequest: BackupLog.svc, the service's history of backups (restore chains, cleanup).
#include "config/agent_settings.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "service/request_json.h"
#include "util/durations.h"

namespace dorvex {

using namespace service_requests;

namespace {

// Queries the service's backup history for restore chains, single objects, jobs and cleanup
// candidates, and tells it which backup files to delete. Every method gives log_call a lambda that
// builds the query or JSON body, sends it with get or post and hands back the reply envelope.
// Where the caller supplies the agent key, it is wrapped in Secret for the log; the other methods
// read it with get_agent_key inside the lambda, so that an exception from there also passes
// through log_call.
constexpr int kCleanupAttempts = 6;
constexpr int kCleanupBasePauseSeconds = 5;
}  // namespace

ReplyEnvelope RemoteServerRequest::get_backups_for_restore(std::string_view agent_key, std::int64_t backup_object_id,
                                                           std::int64_t destination_id) {
  return log_call(
      kMethod, "RemoteServerRequest.get_backups_for_restore",
      [&] {
        return get(names::BACKUP_LOG, "GetBackupsForRestoreEx",
                   {{"agentKey", std::string(agent_key)},
                    {"backupObjectId", std::to_string(backup_object_id)},
                    {"destinationId", std::to_string(destination_id)}});
      },
      Secret{agent_key}, backup_object_id, destination_id);
}

ReplyEnvelope RemoteServerRequest::get_backup_object_info(std::int64_t backup_object_id) {
  return log_call(
      kMethod, "RemoteServerRequest.get_backup_object_info",
      [&] {
        const std::string agent_key = get_agent_key();
        return get(names::BACKUP_LOG, "GetBackupObjectInfo",
                   {{"agentKey", agent_key}, {"backupObjectId", std::to_string(backup_object_id)}});
      },
      backup_object_id);
}

// Runs under kOnlyException and gives log_call no arguments, so the query's fields are not handed
// to the logger as they are in the kMethod calls. It is the one request here that passes its own
// attempt count and base pause to post.
ReplyEnvelope RemoteServerRequest::get_backups_for_cleanup(const CleanupQuery& query) {
  return log_call(kOnlyException, "RemoteServerRequest.get_backups_for_cleanup", [&] {
    const std::string agent_key = get_agent_key();
    OrderedJson body = OrderedJson::object();
    body["JobId"] = query.job_id;
    body["DestinationId"] = query.destination_id;
    body["BackupObjectType"] = query.backup_object_type;
    body["ObjectName"] = query.object_name;
    // Both retention periods are held in days, and the request carries them as duration text.
    body["KeepFullBackups"] = format_days_duration(query.keep_full_days);
    body["KeepIncBackups"] = format_days_duration(query.keep_inc_days);
    return post(names::BACKUP_LOG, "GetBackupsForCleanup", {{"agentKey", agent_key}}, text_of(body),
                {kCleanupAttempts, kCleanupBasePauseSeconds});
  });
}

ReplyEnvelope RemoteServerRequest::remove_backup_files_list(const std::vector<std::int64_t>& backup_object_ids) {
  return log_call(
      kMethod, "RemoteServerRequest.remove_backup_files_list",
      [&] {
        const std::string agent_key = get_agent_key();
        OrderedJson body = OrderedJson::array();
        // Ids keep the caller's order and duplicates: 4, 9, 4 is sent as [4,9,4], and an empty
        // vector still posts [].
        for (auto id : backup_object_ids) body.push_back(id);
        return post(names::BACKUP_LOG, "DeleteBackupFilesList", {{"agentKey", agent_key}, {"pageSize", "0"}},
                    text_of(body));
      },
      backup_object_ids);
}

ReplyEnvelope RemoteServerRequest::get_backup_job_info(std::string_view agent_key, std::int64_t backup_object_id) {
  return log_call(
      kMethod, "RemoteServerRequest.get_backup_job_info",
      [&] {
        return get(names::BACKUP_LOG, "GetBackupJobInfo",
                   {{"agentKey", std::string(agent_key)}, {"backupObjectId", std::to_string(backup_object_id)}});
      },
      Secret{agent_key}, backup_object_id);
}

}  // namespace dorvex
