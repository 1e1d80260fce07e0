#include "dbms/dbms_adapter.h"

#include <algorithm>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

std::vector<std::string> DbmsAdapter::get_non_system_databases() {
  std::vector<std::string> names = get_databases_names();
  const std::vector<std::string> system = system_databases();
  std::erase_if(names, [&](const std::string& name) {
    return std::find(system.begin(), system.end(), name) != system.end();
  });
  return names;
}

ConnectionTest DbmsAdapter::test_db_connection() {
  try {
    get_databases_names();
    return {true, ""};
  } catch (const std::exception& error) {
    return {false, error.what()};
  }
}

std::string DbmsAdapter::get_current_backup_type(const std::string&, const std::string& backup_type, LocalDB&) {
  return backup_type;
}

BackupDecision DbmsAdapter::get_name_and_type_for_backup(const std::string&, const std::string& backup_type,
                                                         const std::string& backup_name, LocalDB&) {
  return {backup_type, backup_name, "", {}};
}

std::string DbmsAdapter::backup_database(const DatabaseEntry&, const std::string&, const BackupContext&) {
  throw Error(app_output("DBMS_OPERATION_NOT_SUPPORTED", class_name(), "backup_database"));
}

std::string DbmsAdapter::restore(const RestoreRequest&, LocalDB&) {
  throw Error(app_output("DBMS_OPERATION_NOT_SUPPORTED", class_name(), "restore"));
}

std::string DbmsAdapter::get_connection_settings_as_xml() const {
  throw Error(app_output("NOT_AVAILABLE_YET", "The connection settings of " + class_name()));
}

}  // namespace dorvex
