// "--update-settings": renames the registered server and sets the paths of its database tools,
// at the service and in the local store.
//
// The name is sent only when it differs from the stored one. The utility paths are always sent
// (the service learns the current machine description and session with them): for each of the
// fifteen utility keys, the typed value when one was given, else the stored path, else the
// default. A refusal of the service leaves the stored paths as they were. Any failure raises
// "Failed to update the settings. ..."; a server that is not registered and active is one.
#pragma once

#include <iosfwd>

#include "config/util_paths.h"
#include "console/console_params.h"
#include "store/row.h"

namespace dorvex {

class LocalDB;
class RemoteServerRequest;

void update_agent_settings(LocalDB& db, RemoteServerRequest& service, std::ostream& out, const ConsoleParams& params);

// update_agent_utils_path: the paths worked out as above, sent and stored; prints them when a
// path was given. agent must be the current record (its session id is made here when missing).
void update_agent_utils_path(LocalDB& db, RemoteServerRequest& service, std::ostream& out, Row agent,
                             const ConsoleParams& params);

// The paths written as {'key': 'value', ...} in key order, as the console prints them.
std::string utils_path_text(const UtilsPath& paths);

}  // namespace dorvex
