/*
 * Turns the service's JSON chain into ChainBackup values ready to be restored in order.
 * prepare_backup_objects picks, for each backup, the copy held at the requested destination, has
 * read_copy validate and convert it, then sorts the result by object type. Any malformed part
 * raises, so a caller gets the whole chain or nothing.
 */
#include "restore/restore_chain.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "restore/service_names.h"

namespace dorvex {
namespace {

using nlohmann::json;

// Never returns, which lets the readers below dereference their value right after calling it.
[[noreturn]] void malformed(std::string_view what) {
  throw Error(app_output("RESTORE_CHAIN_MALFORMED", what));
}

// A whole number or a numeric text, present and of that kind, else the chain is malformed.
std::int64_t integer_of(const json& object, const char* key) {
  auto value = integer_or_numeric_text(object, key);
  if (!value) malformed(key);
  return *value;
}

// A text, or null as ""; absent or of another kind makes the chain malformed.
std::string text_of(const json& object, const char* key) {
  auto value = nullable_text(object, key);
  if (!value) malformed(key);
  return *value;
}

const json& member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) malformed(key);
  return *it;
}

ChainBackup read_copy(const json& copy) {
  ChainBackup backup;
  backup.object_type = static_cast<int>(integer_of(copy, "ObjectType"));
  backup.object_name = text_of(copy, "ObjectName");
  // An absent or null folder becomes "", while any other non-text value is malformed.
  auto folder = copy.find("Folder");
  backup.folder = checked_destination_folder(folder == copy.end() ? "" : text_of(copy, "Folder"));
  const json& infos = member(copy, "ObjectFileInfos");
  if (!infos.is_array()) malformed("ObjectFileInfos");
  for (const json& info : infos) {
    if (!info.is_object()) malformed("ObjectFileInfos");
    ChainFile file;
    file.file_name = checked_file_name(text_of(info, "FileName"));
    auto out_id = info.find("OutId");
    // A text is kept and an integer becomes its text; any other kind, null included, leaves the id
    // unset.
    if (out_id != info.end() && out_id->is_string()) file.out_id = out_id->get<std::string>();
    else if (out_id != info.end() && out_id->is_number_integer()) file.out_id = std::to_string(out_id->get<std::int64_t>());
    backup.files.push_back(std::move(file));
  }
  if (auto password = text_value(copy, "password")) backup.password = std::move(*password);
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
    // The first matching copy wins and later ones are not looked at. Entries that are not objects
    // are skipped.
    auto chosen = std::find_if(copies.begin(), copies.end(), [&](const json& copy) {
      return copy.is_object() && integer_of(copy, "DestinationId") == destination_id;
    });
    if (chosen == copies.end()) throw Error(std::string(app_output("DESTINATION_NOT_EQUAL")));
    backups.push_back(read_copy(*chosen));
  }
  // Stable, so backups of equal type keep the service's order: types 3, 1, 3 become 1, 3, 3 with
  // the two 3s as listed.
  std::stable_sort(backups.begin(), backups.end(),
                   [](const ChainBackup& a, const ChainBackup& b) { return a.object_type < b.object_type; });
  return backups;
}

}  // namespace dorvex
