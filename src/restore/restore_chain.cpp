#include "restore/restore_chain.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "restore/service_names.h"

namespace dorvex {
namespace {

using nlohmann::json;

[[noreturn]] void malformed(std::string_view what) {
  throw Error(app_output("RESTORE_CHAIN_MALFORMED", what));
}

const json& member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) malformed(key);
  return *it;
}

std::int64_t integer_of(const json& value, const char* key) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    try {
      std::size_t used = 0;
      const long long number = std::stoll(text, &used);
      if (used == text.size()) return number;
    } catch (const std::exception&) {
    }
  }
  malformed(key);
}

std::string text_of(const json& value, const char* key) {
  if (value.is_null()) return "";
  if (!value.is_string()) malformed(key);
  return value.get<std::string>();
}

ChainBackup read_copy(const json& copy) {
  ChainBackup backup;
  backup.object_type = static_cast<int>(integer_of(member(copy, "ObjectType"), "ObjectType"));
  backup.object_name = text_of(member(copy, "ObjectName"), "ObjectName");
  auto folder = copy.find("Folder");
  backup.folder = checked_destination_folder(folder == copy.end() ? "" : text_of(*folder, "Folder"));
  const json& infos = member(copy, "ObjectFileInfos");
  if (!infos.is_array()) malformed("ObjectFileInfos");
  for (const json& info : infos) {
    if (!info.is_object()) malformed("ObjectFileInfos");
    ChainFile file;
    file.file_name = checked_file_name(text_of(member(info, "FileName"), "FileName"));
    auto out_id = info.find("OutId");
    if (out_id != info.end() && out_id->is_string()) file.out_id = out_id->get<std::string>();
    else if (out_id != info.end() && out_id->is_number_integer()) file.out_id = std::to_string(out_id->get<std::int64_t>());
    backup.files.push_back(std::move(file));
  }
  auto password = copy.find("password");
  if (password != copy.end() && password->is_string()) backup.password = password->get<std::string>();
  return backup;
}

}  // namespace

std::vector<ChainBackup> prepare_backup_objects(const json& chain, std::int64_t destination_id) {
  if (!chain.is_array()) malformed("Data");
  std::vector<ChainBackup> backups;
  for (const json& backup : chain) {
    if (!backup.is_object()) malformed("Data");
    const json& copies = member(backup, "BackupObjects");
    if (!copies.is_array()) malformed("BackupObjects");
    auto chosen = std::find_if(copies.begin(), copies.end(), [&](const json& copy) {
      return copy.is_object() && integer_of(member(copy, "DestinationId"), "DestinationId") == destination_id;
    });
    if (chosen == copies.end()) throw Error(std::string(app_output("DESTINATION_NOT_EQUAL")));
    backups.push_back(read_copy(*chosen));
  }
  std::stable_sort(backups.begin(), backups.end(),
                   [](const ChainBackup& a, const ChainBackup& b) { return a.object_type < b.object_type; });
  return backups;
}

}  // namespace dorvex
