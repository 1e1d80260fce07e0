/*
 * Reads the run's rows back from the local store, sends them to the service one by one and writes
 * each returned id onto its local row. Rows are looked up by the local backup id but reported
 * under the remote one, and the row's own key ties the id in the reply to the row. The first
 * refusal raises and leaves the later rows unsent, while ids already written stay in place.
 */
#include "engine/object_tracing.h"

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "jobs/job_log.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "service/reply_envelope.h"
#include "service/service_records.h"
#include "store/local_db.h"
#include "util/local_time.h"

namespace dorvex {

using nlohmann::json;

namespace {

// The id in a successful reply: a number, or a text holding one.
std::optional<std::int64_t> reply_id(const ReplyEnvelope& reply) {
  const json& data = reply.data();
  if (data.is_number_integer()) return data.get<std::int64_t>();
  if (data.is_string()) {
    try {
      std::size_t used = 0;
      const std::string text = data.get<std::string>();
      const long long value = std::stoll(text, &used);
      // Text must be a number to its end: "42" gives 42, while "42a" stops after 2 of 3 characters
      // and gives no id. Text that stoll rejects or that overflows lands in the catch and also
      // gives none.
      if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
  }
  // An unreadable id is not an error: the callers go on and leave the row without a remote id.
  return std::nullopt;
}

}  // namespace

std::string backup_type_word(std::int64_t object_type) {
  // The table maps words to codes, so the reverse lookup walks it and takes the first word whose
  // code matches.
  for (const auto& [word, code] : BACKUP_TYPES) {
    if (code == object_type) return std::string(word);
  }
  return "UNKNOWN";
}

void ObjectTracing::trace_backup_object_results() {
  const RunState& state = run_.state();
  const std::int64_t remote_id = state.backup_remote_id.value_or(0);
  const std::string& agent_key = state.agent_key;
  for (const Row& row : run_.db.get_backup_object_results(state.backup_id.value_or(0))) {
    BackupObjectResultRecord result;
    result.backup_id = remote_id;
    // A column without a value becomes 0 or empty text, so a gap in a row does not stop the
    // report.
    result.object_type = row.integer("ObjectType").value_or(0);
    result.object_name = row.text("ObjectName").value_or("");
    result.full_object_name = row.text("FullObjectName").value_or("");
    result.backup_at = row.integer("BackupAt").value_or(0);
    result.is_success = row.integer("IsSuccess").value_or(0) != 0;
    result.status = row.integer("ObjectStatus").value_or(0);
    result.backup_object_result_key = row.text("BackupObjectResultKey").value_or("");
    ReplyEnvelope reply = service_.trace_backup_object_result(result, agent_key);
    if (!reply.is_success) throw Error(app_output("FAILED_TRACE_OBJECT_RESULT", reply.error_message));
    if (auto id = reply_id(reply)) run_.db.update_backup_object_result_remote_id(*id, result.backup_object_result_key);
  }
}

void ObjectTracing::trace_backup_objects() {
  const RunState& state = run_.state();
  const std::int64_t remote_id = state.backup_remote_id.value_or(0);
  const std::string& agent_key = state.agent_key;
  const std::optional<std::string>& format = run_.settings().file_name_format;
  for (const Row& row : run_.db.get_backup_objects(state.backup_id.value_or(0))) {
    BackupObjectRecord object;
    object.backup_id = remote_id;
    object.destination_id = row.integer("DestinationId").value_or(0);
    object.object_type = row.integer("ObjectType").value_or(0);
    object.object_name = row.text("ObjectName").value_or("");
    object.is_success = row.integer("IsSuccess").value_or(0) != 0;
    object.folder = row.text("Folder").value_or("");
    // Backup objects hold their date as text and need converting; object results already hold
    // milliseconds.
    object.backup_at = get_time_in_milliseconds(row.text("BackupDate"));
    object.backup_object_key = row.text("BackupObjectKey").value_or("");
    object.size = row.integer("Size").value_or(0);
    object.archive_size = row.integer("ArchiveSize").value_or(0);
    // Not read from the row: worked out at report time from the type's word and the run's file
    // name format.
    object.is_cleanup_allowed = JobLog::is_cleanup_allowed(backup_type_word(object.object_type), format);
    for (const Row& file : run_.db.get_backup_object_files(row.integer("Id").value_or(0))) {
      object.files.push_back({file.text("FileName").value_or(""), file.text("OutId"), file.integer("FileSize").value_or(0)});
    }
    // Checked before the request, so the service is not sent an object without files.
    if (object.files.empty()) {
      throw Error(app_output("FAILED_SEND_BACKUP_OBJECT", app_output("NO_OBJECT_FILES")));
    }
    ReplyEnvelope reply = service_.trace_backup_object(object, agent_key);
    if (!reply.is_success) throw Error(app_output("FAILED_SEND_BACKUP_OBJECT", reply.error_message));
    if (auto id = reply_id(reply)) run_.db.update_backup_object_remote_id_by_key(*id, object.backup_object_key);
  }
}

}  // namespace dorvex
