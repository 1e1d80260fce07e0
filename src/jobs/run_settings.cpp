#include "jobs/run_settings.h"

#include <nlohmann/json.hpp>

#include "core/outside_values.h"
#include "core/run_codes.h"

namespace dorvex {

namespace {

using nlohmann::json;

std::optional<std::vector<std::string>> type_codes(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> codes;
  for (const json& type : *it) {
    if (type.is_string()) codes.push_back(type.get<std::string>());
    else if (type.is_number_integer()) codes.push_back(std::to_string(type.get<std::int64_t>()));
  }
  return codes;
}

std::vector<std::string> texts_of(const json& record, const char* key) {
  std::vector<std::string> words;
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return words;
  for (const json& word : *it) {
    if (word.is_string()) words.push_back(word.get<std::string>());
  }
  return words;
}

// Every element of an array member, in order; a member that is no array gives none.
template <typename Entry, typename Read>
std::vector<Entry> entries_of(const json& record, const char* key, Read read) {
  std::vector<Entry> out;
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return out;
  for (const json& entry : *it) out.push_back(read(entry));
  return out;
}

RunDatabaseBackup read_database_backup(const json& entry) {
  RunDatabaseBackup out;
  out.database_name = scalar_text(entry, "DatabaseName");
  out.backup_name = scalar_text(entry, "BackupName");
  out.backup_extension = scalar_text(entry, "BackupExtension");
  out.current_backup_type = scalar_text(entry, "CurrentBackupType");
  out.backup_type_raise_type = scalar_text(entry, "BackupTypeRaiseType");
  if (entry.is_object()) {
    if (auto data = entry.find("BackupTypeRaiseData"); data != entry.end() && data->is_object()) {
      for (const auto& [key, value] : data->items()) {
        if (value.is_primitive() && !value.is_null()) out.backup_type_raise_data.emplace_back(key, scalar_text(*data, key));
      }
    }
  }
  out.should_get_dump_checksum = boolean_ish(entry, "ShouldGetDumpChecksum");
  out.is_inc_backup_enabled = boolean_ish(entry, "IsIncBackupEnabled");
  out.path_to_previous_backup = text_value(entry, "PathToPreviousBackup");
  out.backup_working_dir = scalar_text(entry, "BackupWorkingDir");
  out.previous_backup_type = integer_value(entry, "PreviousBackupType");
  return out;
}

RunFolderBackup read_folder_backup(const json& entry) {
  return RunFolderBackup{scalar_text(entry, "path"), scalar_text(entry, "name"), scalar_text(entry, "file_name")};
}

RunTrigger read_trigger(const json& entry) {
  RunTrigger out;
  out.trigger_id = integer_value(entry, "TriggerId").value_or(0);
  out.job_id = integer_value(entry, "JobId").value_or(0);
  out.trigger_type_id = integer_value(entry, "TriggerTypeId").value_or(0);
  out.destination_id = text_value(entry, "DestinationId");
  out.databases = texts_of(entry, "Databases");
  out.backup_types = texts_of(entry, "BackupTypes");
  out.agent_id = scalar_text(entry, "AgentId");
  out.job_credentials_id = scalar_text(entry, "JobCredentialsId");
  out.wait_for_complete = scalar_text(entry, "WaitForComplete");
  return out;
}

RunEmail read_email(const json& record) {
  RunEmail out;
  out.email_info_enabled = strict_true(record, "EmailInfoEnabled");
  if (auto it = record.find("SuccessBackupTypes"); it != record.end() && it->is_array()) {
    out.success_backup_types = texts_of(record, "SuccessBackupTypes");
  }
  out.success_mail_address_to = text_value(record, "SuccessMailAddressTo");
  out.failure_mail_address_to = text_value(record, "FailureMailAddressTo");
  out.failure_mail_condition_enable = strict_true(record, "FailureMailConditionEnable");
  out.failure_mail_condition_interval = text_value(record, "FailureMailConditionInterval");
  return out;
}

RunCompression read_compression(const json& record) {
  RunCompression out;
  out.is_compression_enabled = boolean_ish(record, "IsCompressionEnabled");
  out.compression_engine = scalar_text(record, "CompressionEngine");
  out.compression_engine_folder = scalar_text(record, "CompressionEngineFolder");
  out.compression_level = scalar_text(record, "CompressionLevel", "Normal");
  out.compression_priority = scalar_text(record, "CompressionPriority", "Normal");
  out.compression_password = scalar_text(record, "CompressionPassword");
  out.is_encryption_enabled = boolean_ish(record, "IsEncryptionEnabled");
  out.encryption_method = scalar_text(record, "EncryptionMethod");
  out.encryption_strength = scalar_text(record, "EncryptionStrength");
  out.compression_command_line_options = scalar_text(record, "CompressionCommandLineOptions");
  out.compressed_backup_extension = scalar_text(record, "CompressedBackupExtension");
  out.compression_max_file_size = truncated_number(record, "CompressionMaxFileSize", 0);
  return out;
}

}  // namespace

RunSettings read_run_settings(const json& record) {
  if (!record.is_object()) return {};
  RunSettings out;
  out.agent_key = lenient_text(record, "AgentKey");
  out.job_id = integer_value(record, "JobId").value_or(0);
  out.job_mode = static_cast<int>(integer_value(record, "JobMode").value_or(backup_job_mode::MANUAL));
  out.backup_key = lenient_text(record, "BackupKey");
  out.message_id = integer_value(record, "MessageId");
  out.job_credentials_id = integer_value(record, "JobCredentialsId");
  out.job_name = scalar_text(record, "JobName");
  out.job_backup_type = scalar_text(record, "JobBackupType");
  out.path_to_backup = scalar_text(record, "PathToBackup");
  out.backup_at = lenient_text(record, "BackupAt");
  out.server_type = scalar_text(record, "ServerType");
  out.file_name_format = text_value(record, "FileNameFormat");
  out.client_name = lenient_text(record, "ClientName");
  out.client_version = lenient_text(record, "ClientVersion");
  out.user_full_name = lenient_text(record, "UserFullName");
  out.free_folder_space = truncated_number(record, "FreeFolderSpace");
  out.databases = texts_of(record, "Databases");
  out.backup_one_and_send = boolean_ish(record, "BackupOneAndSend");
  out.all_non_system_databases = boolean_ish(record, "AllNonSystemDatabases");
  out.is_folder_backup_enabled = boolean_ish(record, "IsFolderBackupEnabled");
  out.folder_backup_types = type_codes(record, "FolderBackupTypes");
  out.is_job_script_enabled = boolean_ish(record, "IsJobScriptEnabled");
  out.database_backups = entries_of<RunDatabaseBackup>(record, "DatabaseBackups", read_database_backup);
  out.folder_backups = entries_of<RunFolderBackup>(record, "FolderBackups", read_folder_backup);
  out.job_triggers = entries_of<RunTrigger>(record, "JobTriggers", read_trigger);
  if (auto it = record.find("IsEncryptionEnabled"); it != record.end() && it->is_boolean()) {
    out.is_encryption_enabled = it->get<bool>();
  }
  out.compression = read_compression(record);
  out.email = read_email(record);
  return out;
}

}  // namespace dorvex
