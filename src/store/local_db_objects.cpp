// LocalDB: backed-up objects per destination, their files, and the per-object results of a run.
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "log/log.h"
#include "store/json_params.h"
#include "store/local_db.h"
#include "store/local_db_log.h"
#include "util/digests.h"
#include "util/names.h"

namespace dorvex {

namespace {

using local_db_log::kMethod;

// Reads a member as text whatever its JSON type: null gives an empty string, a string its plain
// content, and other values their JSON form, such as 42 as "42". Strings are handled apart because
// dump() would put quotes around them.
std::string text_member(const nlohmann::json& map, std::string_view key) {
  const auto& value = member(map, key);
  if (value.is_null()) return {};
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// Stores one object for one destination and returns two handles to the new row. The local id links
// its files through add_backup_object_file; the key lets update_backup_object_remote_id_by_key
// find the row later. An object sent to two destinations needs two calls and gets two rows.
NewBackupObject LocalDB::add_backup_object(const nlohmann::json& record, const nlohmann::json& object,
                                           const nlohmann::json& destination, bool is_success) {
  return log_call(
      kMethod, "LocalDB.add_backup_object",
      [&] {
        // Kept in a variable because the name and its SHA-256 hash are both stored and must come
        // from the same text.
        std::string name = text_member(object, "object_name");
        NewBackupObject created;
        // Created before the insert because the key is itself a column of the row.
        created.backup_object_key = get_uuid();
        // The arguments are evaluated before the statement runs, so if a required value cannot be
        // read, no row is written. A size or archive size that is absent is stored as 0, not NULL.
        // The values are bound by position and must keep the order of the column list.
        created.backup_object_id = execute_and_return_last_id(
            "INSERT INTO BackupObject (RemoteId, BackupId, DestinationId, ObjectType, ObjectName, ObjectNameHash, "
            "BackupDate, IsSuccess, Folder, Size, ArchiveSize, BackupObjectKey) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {json_integer(record, "BackupRemoteId"),
             required_integer(record, "BackupId", "run settings record"),
             required_integer(destination, "destination_id", "destination entry"),
             required_integer(object, "object_type", "object entry"), name, get_sha256_for_text(name), now_full(),
             is_success, json_text_param(member(member(destination, "settings"), "DestinationPath")),
             json_integer(object, "size").value_or(0),
             json_integer(object, "archive_size").value_or(0), created.backup_object_key});
        return created;
      },
      object, is_success);
}

// Without an out_id the column is NULL, which marks a file that has no id at its destination.
// clean_backup_logs and delete_backup_object_file both spare such files. object_id is the local
// BackupObject Id, not the RemoteId.
void LocalDB::add_backup_object_file(std::int64_t object_id, std::string_view file_name, bool exists,
                                     std::int64_t file_size, std::optional<std::string_view> out_id) {
  log_call(
      kMethod, "LocalDB.add_backup_object_file",
      [&] {
        execute("INSERT INTO BackupObjectFile (BackupObjectId, FileName, Exist, FileSize, OutId) VALUES (?, ?, ?, ?, ?)",
                {object_id, file_name, exists, file_size, out_id});
      },
      object_id, file_name, exists, file_size, out_id);
}

// A RemoteId makes the object eligible for clean_backup_logs, so it should be set once the service
// has really confirmed the object. An unknown key changes nothing.
void LocalDB::update_backup_object_remote_id_by_key(std::int64_t remote_id, std::string_view object_key) {
  log_call(
      kMethod, "LocalDB.update_backup_object_remote_id_by_key",
      [&] { execute("UPDATE BackupObject SET RemoteId = ? WHERE BackupObjectKey = ?", {remote_id, object_key}); },
      remote_id, object_key);
}

std::vector<Row> LocalDB::get_backup_objects(std::int64_t backup_id) {
  return log_call(
      kMethod, "LocalDB.get_backup_objects",
      [&] { return fetch_all("SELECT * FROM BackupObject WHERE BackupId = ? ORDER BY Id", {backup_id}); }, backup_id);
}

// Gives an empty vector for an object without files, where
// get_backup_object_files_by_backup_object_id gives nullopt; the query is the same.
std::vector<Row> LocalDB::get_backup_object_files(std::int64_t object_id) {
  return log_call(
      kMethod, "LocalDB.get_backup_object_files",
      [&] { return fetch_all("SELECT * FROM BackupObjectFile WHERE BackupObjectId = ? ORDER BY Id", {object_id}); },
      object_id);
}

std::optional<std::vector<Row>> LocalDB::get_backup_object_files_by_backup_object_id(std::int64_t object_id) {
  return log_call(
      kMethod, "LocalDB.get_backup_object_files_by_backup_object_id",
      [&]() -> std::optional<std::vector<Row>> {
        auto rows = fetch_all("SELECT * FROM BackupObjectFile WHERE BackupObjectId = ? ORDER BY Id", {object_id});
        if (rows.empty()) return std::nullopt;
        return rows;
      },
      object_id);
}

// Despite the neutral name, the id returned is the RemoteId, not the local Id, so it must not be
// passed on as the object_id of the file functions.
std::optional<std::int64_t> LocalDB::get_backup_object_id(std::int64_t destination_id, std::string_view object_name,
                                                          std::int64_t backup_id) {
  return log_call(
      kMethod, "LocalDB.get_backup_object_id",
      [&]() -> std::optional<std::int64_t> {
        auto row = fetch_one(
            "SELECT RemoteId FROM BackupObject WHERE DestinationId = ? AND ObjectName = ? AND BackupId = ? "
            "ORDER BY Id LIMIT 1",
            {destination_id, object_name, backup_id});
        if (!row) return std::nullopt;
        // An object that has no RemoteId yet gives nullopt as well, so the caller cannot tell it
        // from an object that was never stored.
        return row->integer("RemoteId");
      },
      destination_id, object_name, backup_id);
}

// Deletes the object's files whether or not they have an OutId; the BackupObject row itself stays.
void LocalDB::delete_backup_object_file_forced(std::int64_t object_id) {
  log_call(
      kMethod, "LocalDB.delete_backup_object_file_forced",
      [&] { execute("DELETE FROM BackupObjectFile WHERE BackupObjectId = ?", {object_id}); }, object_id);
}

// Keeps files whose OutId is NULL. Of two files, one with an OutId and one without, this leaves
// the second, while the forced variant leaves neither.
void LocalDB::delete_backup_object_file(std::int64_t object_id) {
  log_call(
      kMethod, "LocalDB.delete_backup_object_file",
      [&] { execute("DELETE FROM BackupObjectFile WHERE BackupObjectId = ? AND OutId IS NOT NULL", {object_id}); },
      object_id);
}

// Unlike add_backup_object, this creates neither key nor time: BackupObjectResultKey and BackupAt
// come from the caller's document. Without a key the row is stored, but
// update_backup_object_result_remote_id cannot find it afterwards. A missing IsSuccess is recorded
// as a failure.
void LocalDB::add_backup_object_result(const nlohmann::json& result) {
  log_call(
      kMethod, "LocalDB.add_backup_object_result",
      [&] {
        execute(
            "INSERT INTO BackupObjectResult (RemoteId, BackupId, ObjectType, ObjectName, BackupAt, IsSuccess, "
            "ObjectStatus, BackupObjectResultKey, FullObjectName) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {json_integer(result, "BackupRemoteId"),
             required_integer(result, "BackupId", "object result"),
             required_integer(result, "ObjectType", "object result"), text_member(result, "ObjectName"),
             required_integer(result, "BackupAt", "object result"), trimmed_boolean_ish(result, "IsSuccess").value_or(false),
             required_integer(result, "Status", "object result"),
             json_text_param(member(result, "BackupObjectResultKey")), text_member(result, "FullObjectName")});
      },
      result);
}

// Setting the RemoteId also releases the result for deletion by clean_backup_logs, which keeps
// results that have none.
void LocalDB::update_backup_object_result_remote_id(std::int64_t remote_id, std::string_view result_key) {
  log_call(
      kMethod, "LocalDB.update_backup_object_result_remote_id",
      [&] {
        execute("UPDATE BackupObjectResult SET RemoteId = ? WHERE BackupObjectResultKey = ?", {remote_id, result_key});
      },
      remote_id, result_key);
}

// Results come in the order in which they were added, and a run without results gives an empty
// vector.
std::vector<Row> LocalDB::get_backup_object_results(std::int64_t backup_id) {
  return log_call(
      kMethod, "LocalDB.get_backup_object_results",
      [&] { return fetch_all("SELECT * FROM BackupObjectResult WHERE BackupId = ? ORDER BY Id", {backup_id}); },
      backup_id);
}

}  // namespace dorvex
