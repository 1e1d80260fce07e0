/*
 * Builds the XML that carries a run's unsent log records and reads the service's answer to it.
 * build_bulk_log_batch takes the run row from the local store, writes it as attributes of the
 * root, and appends object results, objects with their files, and logs with their parameters, in
 * that order. It hands back the keys of the log records it wrote, while parse_bulk_log_reply turns
 * a reply into pairs of service id and local key. The store is only queried here; acting on the
 * keys is left to the caller.
 */
#include "jobs/bulk_log_document.h"

#include <cctype>
#include <charconv>
#include <pugixml.hpp>
#include <sstream>

#include "core/app_output.h"
#include "core/errors.h"
#include "jobs/job_log.h"
#include "store/local_db.h"
#include "store/row.h"
#include "util/date_time.h"
#include "util/dates.h"
#include "util/local_time.h"
#include "util/xml.h"

namespace dorvex {

namespace {

const char* true_false(bool value) { return value ? "True" : "False"; }

std::string text_or(const Row& row, std::string_view column, std::string fallback = {}) {
  return row.text(column).value_or(std::move(fallback));
}

// A column without a value is written as "0", so the document does not tell a missing number from
// a real zero.
std::string integer_text(const Row& row, std::string_view column) {
  return std::to_string(row.integer(column).value_or(0));
}

// pugixml copies the value into the document, so callers may pass temporary strings.
void add(pugi::xml_node node, const char* name, const std::string& value) {
  node.append_attribute(name).set_value(value.c_str());
}

// "Full" becomes "f". The cast to unsigned char is needed because tolower is undefined for
// negative char values, which non-ASCII bytes can be.
std::string backup_type_letter(const std::string& word) {
  if (word.empty()) return "";
  return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(word.front()))));
}

// A time that is not set, such as the end of an unfinished run, stays an empty attribute instead
// of going through the conversion.
std::string utc_text(const std::optional<std::string>& local) {
  if (!local || local->empty()) return "";
  return local_time_str_to_UTC_str(*local);
}

// The IsEncryptionEnabled attribute of the job document's CompressionInfo; false without it or
// when the document does not read (the run's own settings reported that already).
bool is_encrypted(const std::optional<std::string>& job_info) {
  if (!job_info || job_info->empty()) return false;
  pugi::xml_document document;
  if (!load_xml(document, *job_info)) return false;
  // pugixml returns null handles for a missing root or child, and asking those for an attribute
  // gives another null handle, so a document without CompressionInfo needs no check of its own.
  pugi::xml_node compression = document.document_element().child("CompressionInfo");
  pugi::xml_attribute attribute = compression.attribute("IsEncryptionEnabled");
  return attribute && xml_bool(std::string_view(attribute.value()));
}

// Keeps a missing attribute (nullopt) apart from one that is present but empty (an empty string),
// and passes that difference on to the cleanup decision.
std::optional<std::string> output_file_name_format(const std::optional<std::string>& job_info) {
  if (!job_info || job_info->empty()) return std::nullopt;
  pugi::xml_document document;
  if (!load_xml(document, *job_info)) return std::nullopt;
  pugi::xml_attribute attribute = document.document_element().attribute("OutputFileNameFormat");
  if (!attribute) return std::nullopt;
  return std::string(attribute.value());
}

void add_object_results(pugi::xml_node parent, LocalDB& db, std::int64_t backup_id) {
  pugi::xml_node list = parent.append_child("BackupObjectResultRecords");
  for (const Row& result : db.get_backup_object_results(backup_id)) {
    pugi::xml_node record = list.append_child("Record");
    add(record, "ObjectType", integer_text(result, "ObjectType"));
    add(record, "ObjectName", text_or(result, "ObjectName"));
    // Object results hold their time as epoch milliseconds, whereas objects and log records hold
    // local text. Both conversions end in the same written form.
    add(record, "BackupTime", record_time_text_of_milliseconds(result.integer("BackupAt").value_or(0)));
    add(record, "IsSuccess", true_false(result.flag("IsSuccess")));
    add(record, "ObjectStatus", integer_text(result, "ObjectStatus"));
    add(record, "BackupObjectResultKey", text_or(result, "BackupObjectResultKey"));
  }
}

void add_objects(pugi::xml_node parent, LocalDB& db, std::int64_t backup_id) {
  pugi::xml_node list = parent.append_child("BackupObjectRecords");
  for (const Row& object : db.get_backup_objects(backup_id)) {
    pugi::xml_node record = list.append_child("Record");
    add(record, "DestinationId", integer_text(object, "DestinationId"));
    add(record, "ObjectType", integer_text(object, "ObjectType"));
    add(record, "ObjectName", text_or(object, "ObjectName"));
    add(record, "BackupTime", record_time_text(text_or(object, "BackupDate")));
    add(record, "IsSuccess", true_false(object.flag("IsSuccess")));
    add(record, "Folder", text_or(object, "Folder"));
    add(record, "Size", integer_text(object, "Size"));
    add(record, "ArchiveSize", integer_text(object, "ArchiveSize"));
    add(record, "BackupObjectKey", text_or(object, "BackupObjectKey"));
    pugi::xml_node files = record.append_child("BackupObjectFileRecords");
    // The files hang on the object's local Id, which is used only for this lookup and is not
    // written to the document.
    for (const Row& file : db.get_backup_object_files(object.integer("Id").value_or(0))) {
      pugi::xml_node entry = files.append_child("Record");
      add(entry, "FileName", text_or(file, "FileName"));
      add(entry, "Exist", true_false(file.flag("Exist")));
      add(entry, "FileSize", integer_text(file, "FileSize"));
      // Without a value the attribute is left out altogether, unlike the text columns above, which
      // are written as empty.
      if (auto out_id = file.text("OutId")) add(entry, "OutId", *out_id);
    }
  }
}

// Writes one record per row and collects the same key it wrote, so position n in the returned list
// belongs to record n of the document.
std::vector<std::string> add_logs(pugi::xml_node parent, LocalDB& db, const std::vector<Row>& logs) {
  std::vector<std::string> keys;
  pugi::xml_node list = parent.append_child("BackupLogRecords");
  for (const Row& log : logs) {
    pugi::xml_node record = list.append_child("Record");
    const std::string key = text_or(log, "BackupLogKey");
    add(record, "ActionType", text_or(log, "ActionType"));
    add(record, "CreatedTime", record_time_text(text_or(log, "CreatedDate")));
    add(record, "Severity", integer_text(log, "Severity"));
    add(record, "BackupLogKey", key);
    pugi::xml_node params = record.append_child("BackupLogParamRecords");
    for (const Row& param : db.get_backup_log_params(log.integer("Id").value_or(0))) {
      pugi::xml_node entry = params.append_child("Record");
      add(entry, "ParamName", text_or(param, "ParamName"));
      // The word NULL marks a parameter without a value and so keeps it apart from an empty one.
      add(entry, "ParamValue", param.text("ParamValue").value_or("NULL"));
    }
    keys.push_back(key);
  }
  return keys;
}

std::int64_t whole_number(const char* text, std::string_view what) {
  std::string_view view(text);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  // from_chars reports errors through its result and stops at the first character that does not
  // fit, so the end position must be checked as well: "12a" parses as 12 but is refused. Leading
  // blanks, a leading "+" and numbers beyond 64 bits are refused too, while "-5" passes.
  if (view.empty() || error != std::errc() || end != view.data() + view.size()) {
    throw Error(app_output("BULK_LOG_BAD_REPLY", std::string(what) + " \"" + std::string(view) + "\""));
  }
  return value;
}

std::vector<std::pair<std::int64_t, std::string>> confirmed(const pugi::xml_node& root, const char* list,
                                                            const char* id_name, const char* key_name) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (pugi::xml_node child : root.child(list).children()) {
    // Comments and stray text between the entries are passed over. The tag of an element is not
    // examined, only its two attributes.
    if (child.type() != pugi::node_element) continue;
    pugi::xml_attribute id = child.attribute(id_name);
    pugi::xml_attribute key = child.attribute(key_name);
    if (!id || !key) continue;  // an entry the service could not store confirms nothing
    out.emplace_back(whole_number(id.value(), id_name), key.value());
  }
  return out;
}

}  // namespace

std::string record_time_text(std::string_view stored_local_time) {
  auto parsed = parse_known_date_time(stored_local_time);
  // Text that the parser does not know is still sent rather than dropped: its first blank becomes
  // "T" and the offset is added, so "x y" gives "xTy+02:00" at that offset. Empty text gives the
  // offset alone.
  if (!parsed) {
    std::string text(stored_local_time);
    if (auto blank = text.find(' '); blank != std::string::npos) text[blank] = 'T';
    return text + get_utc_offset();
  }
  return format_date_time(*parsed, "%Y-%m-%dT%H:%M:%S.%f") + get_utc_offset();
}

std::string record_time_text_of_milliseconds(std::int64_t milliseconds) {
  return format_date_time(local_from_epoch_milliseconds(milliseconds), "%Y-%m-%dT%H:%M:%S.%f") + get_utc_offset();
}

std::optional<BulkLogBatch> build_bulk_log_batch(LocalDB& db, std::int64_t backup_id, int run_mode) {
  // The document and the key list are both built from this one query, so a record stored in the
  // meantime cannot appear in one and be missing from the other.
  const std::vector<Row> logs = db.get_backup_logs(backup_id);
  if (logs.empty()) return std::nullopt;
  auto run = db.get_backup_by_id(backup_id);
  if (!run) return std::nullopt;

  pugi::xml_document document;
  pugi::xml_node root = document.append_child("Backup");
  add(root, "BackupId", std::to_string(backup_id));
  add(root, "JobId", integer_text(*run, "JobId"));
  // The full word is kept because the cleanup check below takes it, while the document carries
  // only its first letter.
  const std::string type_word = text_or(*run, "BackupType");
  add(root, "BackupType", backup_type_letter(type_word));
  add(root, "IsSuccess", true_false(run->flag("IsSuccess")));
  add(root, "Size", integer_text(*run, "Size"));
  add(root, "ArchiveSize", integer_text(*run, "ArchiveSize"));
  // The run's own times are converted to UTC, while the record times further down stay local and
  // carry an offset.
  add(root, "StartTime", utc_text(run->text("StartTime")));
  add(root, "EndTime", utc_text(run->text("EndTime")));
  // A run without a message id gets no attribute at all, not a zero.
  if (auto message_id = run->integer("MessageId")) add(root, "MessageId", std::to_string(*message_id));
  add(root, "BackupStatus", integer_text(*run, "BackupStatus"));
  add(root, "BackupKey", text_or(*run, "BackupKey"));
  add(root, "Mode", std::to_string(run_mode));
  const auto job_info = run->text("JobInfo");
  add(root, "IsCleanupAllowed", true_false(JobLog::is_cleanup_allowed(type_word, output_file_name_format(job_info))));
  add(root, "IsEncrypted", true_false(is_encrypted(job_info)));
  add(root, "JobCredentialsId", text_or(*run, "JobCredentialsId", "NULL"));

  add_object_results(root, db, backup_id);
  add_objects(root, db, backup_id);
  BulkLogBatch batch;
  batch.log_keys = add_logs(root, db, logs);

  std::ostringstream out;
  // format_raw writes no indentation or line breaks, which is why the indent string plays no part.
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  batch.document = out.str();
  return batch;
}

BulkLogReply parse_bulk_log_reply(std::string_view text) {
  pugi::xml_document document;
  if (!load_xml(document, text)) {
    // Only the first 100 bytes are quoted, which keeps a long reply, such as a whole error page,
    // out of the message.
    throw Error(app_output("BULK_LOG_BAD_REPLY", std::string(text.substr(0, 100))));
  }
  const pugi::xml_node root = document.document_element();
  pugi::xml_attribute backup_id = root.attribute("BackupId");
  pugi::xml_attribute backup_key = root.attribute("BackupKey");
  // This tests presence only: an empty BackupId is refused by whole_number below, whereas an empty
  // BackupKey is accepted.
  if (!backup_id || !backup_key) throw Error(app_output("BULK_LOG_BAD_REPLY", "BackupId, BackupKey"));
  BulkLogReply reply;
  reply.backup_id = whole_number(backup_id.value(), "BackupId");
  reply.backup_key = backup_key.value();
  // A list that is absent from the reply gives an empty vector, because a null pugixml node has no
  // children. One malformed id in any list throws and discards the whole reply.
  reply.object_results = confirmed(root, "BackupObjectResultResponses", "BackupObjectResultId", "BackupObjectResultKey");
  reply.objects = confirmed(root, "BackupObjectResponses", "BackupObjectId", "BackupObjectKey");
  reply.logs = confirmed(root, "BackupLogResponses", "BackupLogId", "BackupLogKey");
  return reply;
}

}  // namespace dorvex
