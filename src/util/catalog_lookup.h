// Look-ups in the shared catalogs: backup-type words of the service and of the store, and the
// service's numbers for DBMS kinds.
#pragma once

#include <optional>
#include <string_view>

namespace dorvex {

// get_backup_type_for_trigger: the service's word ("Full", "LogTran", ...) as a backup word
// through TRIGGER_BACKUP_TYPES. Throws Error "Failed to get a backup type for a trigger - ..."
// for a word outside the table.
std::string_view get_backup_type_for_trigger(std::string_view service_word);

// get_backup_type_by_object_type: the BACKUP_TYPES key of a numeric code, or nothing.
std::optional<std::string_view> get_backup_type_by_object_type(int object_type);

// get_dbms_type_by_name: the service's number for a DBMS kind over a connection kind. Throws
// Error "{kind} is a wrong DBMS type. The possible values are: ..." for an unknown kind and
// "Failed to get DBMS type by a name and a connection type. " for an unknown connection kind.
int get_dbms_type_by_name(std::string_view server_type, std::string_view connection_type);

// get_dbms_name_by_server_type: the first kind, in table order, with that number. Throws Error
// "Failed to get DBMS name by a type." when none has it.
std::string_view get_dbms_name_by_server_type(int server_type);

}  // namespace dorvex
