/*
 * Scans constant tables from front to back, going from words to numbers or the other way, and
 * returns the first match. A miss throws an Error, except in the object-type look-up, which leaves
 * the decision to its caller.
 */
#include "util/catalog_lookup.h"

#include <string>

#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/server_kinds.h"
#include "core/errors.h"
#include "util/dbms_types.h"

namespace dorvex {

std::string_view get_backup_type_for_trigger(std::string_view service_word) {
  for (const auto& [word, backup_word] : TRIGGER_BACKUP_TYPES) {
    if (word == service_word) return backup_word;
  }
  throw Error(app_output("FAILED_TRIGGER_BACKUP_TYPE", service_word));
}

std::optional<std::string_view> get_backup_type_by_object_type(int object_type) {
  for (const auto& [key, code] : BACKUP_TYPES) {
    if (code == object_type) return key;
  }
  return std::nullopt;
}

// Only the connection types of the kind found first are searched, so a connection name known to
// another kind still fails.
int get_dbms_type_by_name(std::string_view server_type, std::string_view connection_type) {
  const DbmsKind* kind = find_dbms_kind(server_type);
  if (!kind) {
    std::string possible;
    for (std::string_view name : AVAILABLE_SERVER_TYPES) {
      if (!possible.empty()) possible += ", ";
      possible += name;
    }
    throw Error(app_output("WRONG_DBMS_TYPE", server_type, possible));
  }
  for (const DbmsConnectionType& type : kind->connection_types) {
    if (type.name == connection_type) return type.server_type;
  }
  throw Error(std::string(app_output("FAILED_GET_DBMS_TYPE")));
}

// Reverses get_dbms_type_by_name but drops the connection type: the different numbers of one kind
// lead back to the same name.
std::string_view get_dbms_name_by_server_type(int server_type) {
  for (const DbmsKind& kind : dbms_kinds()) {
    for (const DbmsConnectionType& type : kind.connection_types) {
      if (type.server_type == server_type) return kind.server_type;
    }
  }
  throw Error(std::string(app_output("FAILED_GET_DBMS_NAME")));
}

}  // namespace dorvex
