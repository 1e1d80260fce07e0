// RemoteServerRequest: the agent's only client of the vendor's web service. Each operation is one
// REST call (method, query, JSON body as the service expects them) run through the request
// runner, and returns the reply envelope unexamined: the caller decides what a failure means.
//
// The runner (make_request, request_wrapper):
//  - a 2xx reply whose body is a JSON object is the result, whatever its IsSuccess says;
//  - an HTTP status of 400 or more (HttpStatusError), a failed connection (refused, reset,
//    dropped, connect time-out) and the end of the attempt's time (TimeoutError, "Timeout
//    exception! ") are retried: 4 attempts and a base pause of 1 s unless an operation says
//    otherwise, each attempt limited to 120 s, pauses growing as util/retry.h describes (four
//    times longer after a 500 or 503); after the last attempt the error reaches the caller;
//  - any other local failure (a body that is not a JSON object, a read time-out, a malformed
//    address) returns the local failure envelope at once: IsSuccess false, Data null,
//    ErrorMessage "Failed to make a request to remote server. {error}".
// Operations marked *current key* take the agent key from the agent settings (config/
// agent_settings.h) and raise UnregisterAgent before any request when no agent is registered.
// Logged: entry and exit of every operation except the poll operations (quick_listener_check,
// get_simple_receiver, confirm_agent_messages), trace_backup_object, get_backups_for_cleanup,
// get_message and get_info_by_message, which log only their errors; keys and tokens masked.
//
// An instance holds the addresses (read when it is made) and its seams; it is cheap to make.
// Not for concurrent use; the agent makes its calls from one flow per process.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/units_and_limits.h"
#include "service/reply_envelope.h"
#include "service/service_address.h"
#include "service/service_records.h"
#include "store/row.h"

namespace dorvex {

class Clock;
class HttpTransport;
class RandomSource;

// Replaceable collaborators; a null pointer means the real one.
struct ServiceClientSeams {
  HttpTransport* transport = nullptr;   // libcurl
  Clock* clock = nullptr;               // pauses and "now" time stamps
  RandomSource* random = nullptr;       // the pauses' random part
  int attempt_time_out_seconds = 2 * TIMEOUT;
};

// One request of the runner: a GET (no body) or a POST (payload JSON text; none: empty body).
struct ServiceRequest {
  bool is_get = false;
  std::string url;
  std::optional<std::string> payload;
};

inline constexpr int DEFAULT_ATTEMPTS = 4;
inline constexpr int DEFAULT_BASE_PAUSE_SECONDS = 1;

// Attempts and base pause of one operation's calls.
struct ServiceCallOptions {
  int attempts = DEFAULT_ATTEMPTS;
  int base_pause_seconds = DEFAULT_BASE_PAUSE_SECONDS;
};

// The mail rule of EndJob: false unless EmailInfoEnabled; with a SuccessBackupTypes list, true
// only when one of its words maps (TRIGGER_BACKUP_TYPES) to backup_type; without a list, true.
bool is_email_enabled(const JobRunParameters& run, std::string_view backup_type);

class RemoteServerRequest {
 public:
  explicit RemoteServerRequest(ServiceClientSeams seams = {});

  const ServiceAddresses& addresses() const { return addresses_; }
  // Reads the address files again.
  void reload_addresses();

  // --- Request runner ------------------------------------------------------------------------
  ReplyEnvelope make_request(const ServiceRequest& request);
  ReplyEnvelope request_wrapper(const ServiceRequest& request, int attempts = DEFAULT_ATTEMPTS,
                                int base_pause_seconds = DEFAULT_BASE_PAUSE_SECONDS);

  // --- AccountContent.svc (requests_account.cpp) ----------------------------------------------
  // utility_paths: the JSON object of DBMS utility paths.
  ReplyEnvelope register_agent(std::string_view secret_key, std::string_view server_name,
                               const nlohmann::json& utility_paths, const AgentVersion& version,
                               std::string_view session_id);
  ReplyEnvelope update_agent_name(std::string_view agent_key, std::int64_t agent_id, std::string_view name);
  ReplyEnvelope get_agent_status(std::string_view agent_key);
  ReplyEnvelope get_agent_info(std::string_view secret_key, std::string_view agent_key);
  // agent: the stored agent record (AgentKey, MajorVersion, MinorVersion, PatchVersion, SessionId).
  ReplyEnvelope update_agent(const Row& agent, const nlohmann::json& utility_paths);
  ReplyEnvelope set_agent_activity(std::string_view agent_key, bool activate);
  // mode: UPDATE_APP_SOURCES (0 automatic, 1 by hand).
  ReplyEnvelope check_update_status(std::string_view agent_key, int mode);
  ReplyEnvelope get_short(std::string_view agent_key, std::int64_t agent_id);

  // --- Message exchange (requests_messages.cpp) -----------------------------------------------
  ReplyEnvelope quick_listener_check(std::string_view agent_key, std::string_view session_id);
  // created_date_utc: CreatedDateUtc of the Check3 reply, passed back unchanged; request_parameters:
  // its RequestParameters (null, absent or {CheckInterval, CheckDuration}).
  ReplyEnvelope confirm_agent_messages(std::string_view agent_key, std::int64_t agent_id, bool has_messages,
                                       const nlohmann::json& created_date_utc,
                                       const nlohmann::json& request_parameters);
  ReplyEnvelope get_simple_receiver(std::string_view agent_key);
  ReplyEnvelope get_message(std::string_view agent_key, std::int64_t message_id);
  ReplyEnvelope send_message(std::string_view agent_key, const OutgoingMessage& message,
                             std::optional<std::int64_t> receiver_id = std::nullopt);
  ReplyEnvelope send_messages(std::string_view agent_key);
  ReplyEnvelope cancel_message(std::string_view agent_key, std::int64_t message_id);

  // --- ClientContent.svc (requests_credentials.cpp) -------------------------------------------
  ReplyEnvelope save_job_credentials(std::string_view agent_key, std::int64_t server_type, std::string_view name,
                                     std::int64_t version, std::optional<std::int64_t> credential_id);
  ReplyEnvelope delete_job_credentials(std::string_view agent_key, std::int64_t credential_id);

  // --- BackupLog.svc (requests_backup_log.cpp) -------------------------------------------------
  ReplyEnvelope get_backups_for_restore(std::string_view agent_key, std::int64_t backup_object_id,
                                        std::int64_t destination_id);
  ReplyEnvelope get_backup_object_info(std::int64_t backup_object_id);             // current key
  ReplyEnvelope get_backups_for_cleanup(const CleanupQuery& query);                // current key
  ReplyEnvelope remove_backup_files_list(const std::vector<std::int64_t>& backup_object_ids);  // current key
  ReplyEnvelope get_backup_job_info(std::string_view agent_key, std::int64_t backup_object_id);

  // --- JobTrace.svc (requests_job_trace.cpp) --------------------------------------------------
  ReplyEnvelope trace_begin_job(const JobRunParameters& run);
  ReplyEnvelope trace_end_job(const JobRunParameters& run, const LocalBackupRecord& backup);  // current key
  // BeginJob, AppendLogRecords and EndJob of a job that failed before it ran (current key).
  // Raises "Failed to trace begin job" / "Failed to trace failed end job" on a refusal.
  void trace_failed_job(std::int64_t job_id, std::optional<std::string_view> failure_address,
                        std::optional<std::int64_t> message_id, std::string_view error_text);
  ReplyEnvelope append_log_records(std::string_view agent_key, const AppendLogRecordsBody& body);
  ReplyEnvelope upload_job_backup_x(std::string_view document_text);               // current key
  ReplyEnvelope trace_backup_object(const BackupObjectRecord& object, std::string_view agent_key);
  ReplyEnvelope trace_backup_object_result(const BackupObjectResultRecord& result, std::string_view agent_key);
  ReplyEnvelope trace_backup_log(const TraceBackupLogParameters& log);
  ReplyEnvelope trace_backup_logs(std::string_view agent_key);
  ReplyEnvelope get_backup_items(std::string_view agent_key);
  ReplyEnvelope get_backup_item(std::string_view agent_key);
  ReplyEnvelope validate_emails(std::string_view agent_key);

  // --- RestoreTrace.svc and DownloadTrace.svc (requests_restore_download.cpp) ----------------
  ReplyEnvelope trace_begin_restore(std::string_view agent_key, std::int64_t message_id,
                                    std::int64_t backup_object_id, std::string_view object_name,
                                    std::int64_t restore_status, std::optional<std::string_view> message,
                                    std::optional<std::int64_t> credential_id);
  // time: milliseconds of EndTime, or none for null.
  ReplyEnvelope trace_restore(std::string_view agent_key, std::int64_t restore_id, std::int64_t backup_object_id,
                              std::int64_t restore_status, std::int64_t download_status,
                              std::optional<std::string_view> message, std::optional<std::string_view> download_message,
                              std::optional<std::int64_t> time);
  ReplyEnvelope trace_end_restore(std::string_view agent_key, std::int64_t restore_id, std::int64_t backup_object_id,
                                  std::int64_t restore_status, std::int64_t download_status,
                                  std::optional<std::string_view> message,
                                  std::optional<std::string_view> download_message);
  ReplyEnvelope get_info_by_message(std::string_view agent_key, std::int64_t message_id);
  void ping_restore(std::string_view agent_key, std::int64_t restore_id);

  ReplyEnvelope begin_download(std::int64_t message_id, std::int64_t backup_object_id,  // current key
                               std::string_view working_folder, std::int64_t size, std::int64_t start_time);
  ReplyEnvelope begin_file_download(std::string_view agent_key, std::int64_t download_id, std::int64_t file_id,
                                    std::int64_t size, std::int64_t start_time);
  ReplyEnvelope end_file_download(std::string_view agent_key, std::int64_t download_id, std::int64_t file_id,
                                  std::int64_t progress, std::int64_t size, std::int64_t status,
                                  std::string_view message, std::int64_t end_time);
  // progress, size: as the caller has them (none is sent as null).
  ReplyEnvelope end_download(std::string_view agent_key, std::int64_t download_id, std::int64_t backup_object_id,
                             std::int64_t status, std::optional<std::int64_t> progress,
                             std::optional<std::int64_t> size, std::int64_t end_time);
  ReplyEnvelope trace_download(std::string_view agent_key, std::int64_t download_id, std::int64_t backup_object_id,
                               std::int64_t file_id, std::int64_t size, std::int64_t progress);

  // --- Client events, logs, monitoring, OAuth (requests_other.cpp) -----------------------------
  ReplyEnvelope trace_client_event(std::string_view agent_key, const nlohmann::json& event);
  // Never raises; an error is logged.
  void trace_application_event(const nlohmann::json& event) noexcept;
  ReplyEnvelope upload_file_chunk(std::string_view agent_key, std::string_view session_id, std::string_view file_name,
                                  std::span<const unsigned char> chunk);
  ReplyEnvelope send_log_to_developers(std::string_view agent_key, std::string_view session_id);
  ReplyEnvelope notify_about_dbms_connection(std::string_view agent_key,
                                             const std::vector<ConnectionStateChange>& states);
  ReplyEnvelope get_token_info(std::string_view agent_key, std::int64_t destination_id);

 private:
  ReplyEnvelope get(std::string_view service, std::string_view operation, const QueryPairs& query,
                    ServiceCallOptions options = {});
  ReplyEnvelope post(std::string_view service, std::string_view operation, const QueryPairs& query,
                     std::optional<std::string> body, ServiceCallOptions options = {});
  std::string now_stamp();
  std::int64_t now_milliseconds();

  ServiceClientSeams seams_;
  HttpTransport& transport_;
  Clock& clock_;
  RandomSource& random_;
  ServiceAddresses addresses_;
};

// The process's shared instance (for free functions: registration, restore tracing, OAuth
// tokens, failed-job tracing). Its addresses are read again at every call of this function.
RemoteServerRequest& remoute_server_request_instanse();

}  // namespace dorvex
