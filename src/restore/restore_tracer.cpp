/*
 * Reports one restore to the service through calls that share two values: the backup object id
 * given at construction and the restore id the service answers with. The constructor has to
 * succeed first, since the later calls name that restore id. Intermediate stages go through trace
 * and closing ones through end, and both hand the reply to check, which turns a refusal into an
 * exception. No method looks at which stage came before, so the caller keeps the order.
 */
#include "restore/restore_tracer.h"

#include <nlohmann/json.hpp>

#include "config/agent_settings.h"
#include "core/errors.h"
#include "log/log.h"
#include "service/remote_server_request.h"

namespace dorvex {
namespace {

void check(const ReplyEnvelope& reply) {
  if (!reply.is_success) throw Error(reply.error_message);
}

}  // namespace

RestoreTracer::RestoreTracer(RemoteServerRequest& service, std::int64_t message_id, std::int64_t backup_object_id,
                             std::string_view object_name, std::optional<std::int64_t> credential_id)
    : service_(service), backup_object_id_(backup_object_id) {
  log_call(LogContract::Method, "RestoreTracer.begin", [&] {
    ReplyEnvelope reply = service_.trace_begin_restore(get_agent_key(), message_id, backup_object_id, object_name,
                                                       restore_statuses::CREATED, std::nullopt, credential_id);
    // Checked before the data is read, so a refusal surfaces with the service's own text and not
    // as a missing id.
    check(reply);
    const nlohmann::json& data = reply.data();
    auto id = data.is_object() ? data.find("RestoreId") : data.end();
    // An id sent as text or as a fraction is refused like a missing one; the error carries the
    // whole reply data.
    if (!data.is_object() || id == data.end() || !id->is_number_integer()) {
      throw Error(app_output("RESTORE_NO_RESTORE_ID", data.dump()));
    }
    restore_id_ = id->get<std::int64_t>();
  }, message_id, backup_object_id, object_name, credential_id);
}

void RestoreTracer::trace(std::int64_t restore_status, std::int64_t download_status) {
  check(service_.trace_restore(get_agent_key(), restore_id_, backup_object_id_, restore_status, download_status, "",
                               "", std::nullopt));
}

void RestoreTracer::end(std::int64_t restore_status, std::int64_t download_status, std::string_view text) {
  check(service_.trace_end_restore(get_agent_key(), restore_id_, backup_object_id_, restore_status, download_status,
                                   text, ""));
}

void RestoreTracer::download_start() { trace(restore_statuses::DOWNLOADING, download_statuses::DOWNLOADING); }
void RestoreTracer::download_finish() { trace(restore_statuses::DOWNLOADED, download_statuses::DOWNLOADED); }
// The download is over from here on, so its status stays DOWNLOADED while only the restore status
// moves.
void RestoreTracer::uncompress_start() { trace(restore_statuses::UNCOMPRESSING, download_statuses::DOWNLOADED); }
void RestoreTracer::uncompress_finish() { trace(restore_statuses::UNCOMPRESSED, download_statuses::DOWNLOADED); }
void RestoreTracer::restore_start() { trace(restore_statuses::RESTORING, download_statuses::DOWNLOADED); }
void RestoreTracer::restore_end() { end(restore_statuses::RESTORED, download_statuses::DOWNLOADED, ""); }
// Marks the download as failed too, even when it had finished. To keep it as DOWNLOADED, use
// trace_end_restore(FAILED, text), which sends 7 and 2 where this sends 7 and 3.
void RestoreTracer::failed(std::string_view text) { end(restore_statuses::FAILED, download_statuses::FAILED, text); }
void RestoreTracer::trace_end_restore(std::int64_t restore_status, std::string_view text) {
  end(restore_status, download_statuses::DOWNLOADED, text);
}

}  // namespace dorvex
