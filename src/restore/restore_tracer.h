// RestoreTracer: the service's view of one restore. Its construction announces the restore
// (BeginRestore, status CREATED) and keeps the restore id the service gives it; every stage
// afterwards is one TraceRestore, and the end one EndRestore, each naming that id and the backup
// object being restored. A reply that is not a success raises an Error with the service's text,
// so a restore the service can no longer follow stops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

class RemoteServerRequest;

namespace restore_statuses {
inline constexpr std::int64_t CREATED = 0;
inline constexpr std::int64_t DOWNLOADING = 1;
inline constexpr std::int64_t DOWNLOADED = 2;
inline constexpr std::int64_t UNCOMPRESSING = 3;
inline constexpr std::int64_t UNCOMPRESSED = 4;
inline constexpr std::int64_t RESTORING = 5;
inline constexpr std::int64_t RESTORED = 6;
inline constexpr std::int64_t FAILED = 7;
inline constexpr std::int64_t CANCELED = 8;
}  // namespace restore_statuses

namespace download_statuses {
inline constexpr std::int64_t CREATED = 0;
inline constexpr std::int64_t DOWNLOADING = 1;
inline constexpr std::int64_t DOWNLOADED = 2;
inline constexpr std::int64_t FAILED = 3;
}  // namespace download_statuses

class RestoreTracer {
 public:
  // Sends BeginRestore with the current agent key; raises when the service refuses it or answers
  // without a RestoreId.
  RestoreTracer(RemoteServerRequest& service, std::int64_t message_id, std::int64_t backup_object_id,
                std::string_view object_name, std::optional<std::int64_t> credential_id);

  std::int64_t restore_id() const { return restore_id_; }

  void download_start();
  void download_finish();
  void uncompress_start();
  void uncompress_finish();
  void restore_start();
  void restore_end();
  // EndRestore as FAILED (download status FAILED) with the error text.
  void failed(std::string_view text);
  // EndRestore with the given restore status (download status DOWNLOADED).
  void trace_end_restore(std::int64_t restore_status, std::string_view text);

 private:
  void trace(std::int64_t restore_status, std::int64_t download_status);
  void end(std::int64_t restore_status, std::int64_t download_status, std::string_view text);

  RemoteServerRequest& service_;
  std::int64_t backup_object_id_;
  std::int64_t restore_id_ = 0;
};

}  // namespace dorvex
