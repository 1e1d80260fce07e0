#include "console/stored_connection_lookup.h"

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

std::optional<StoredSshSettings> LocalDbConnectionLookup::ssh_settings(std::string_view) {
  throw ConsoleCommandError(app_output("NOT_AVAILABLE_YET", "Reading a stored connection"), 1);
}

}  // namespace dorvex
