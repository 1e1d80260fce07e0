// The bulk upload of a run's job log: the XML document that carries one batch of at most 64
// unsent log records together with the run and all of its objects and object results, and the
// service's reply that confirms what it received. The document is UTF-8 text without an XML
// declaration, attributes in the order the service reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvex {

class LocalDB;

struct BulkLogBatch {
  std::string document;                // the XML text
  std::vector<std::string> log_keys;   // BackupLogKey of each record of the batch, in order
};

// The batch of the run's oldest unsent records; nothing when the run has no unsent record or no
// run row. run_mode: the Mode attribute (1 manual, 2 schedule, 3 command line).
std::optional<BulkLogBatch> build_bulk_log_batch(LocalDB& db, std::int64_t backup_id, int run_mode);

// What a reply confirms: the service's run id and the run's key, and (service id, local key)
// pairs of object results, objects and log records.
struct BulkLogReply {
  std::int64_t backup_id = 0;
  std::string backup_key;
  std::vector<std::pair<std::int64_t, std::string>> object_results;
  std::vector<std::pair<std::int64_t, std::string>> objects;
  std::vector<std::pair<std::int64_t, std::string>> logs;
};

// Reads the reply's Data text (the root's tag is not examined). Throws Error (BULK_LOG_BAD_REPLY)
// for text that is not XML, or a root without a whole-number BackupId or a BackupKey, or a
// listed child whose id is not a whole number.
BulkLogReply parse_bulk_log_reply(std::string_view text);

// The record time form: local "YYYY-MM-DDTHH:MM:SS.ffffff" followed by the machine's current UTC
// offset ("+02:00"; "-00:00" at UTC).
std::string record_time_text(std::string_view stored_local_time);
std::string record_time_text_of_milliseconds(std::int64_t milliseconds);

}  // namespace dorvex
