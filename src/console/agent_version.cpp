/*
 * Finds the version to report, preferring the stored agent record and falling back to the version
 * built into the program. The lookup sits behind an interface, so the choice between the two does
 * not depend on the database.
 */
#include "console/agent_version.h"

#include <sys/stat.h>

#include <vector>

#include "core/app_output.h"
#include "core/app_names.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "store/local_db.h"

namespace dorvex {

VersionRecord parse_version_record(std::string_view version) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = version.find('.', start);
    parts.emplace_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3) throw Error(std::string(app_output("FAILED_GET_APP_VERSION")));
  return {parts[0], parts[1], parts[2]};
}

std::optional<VersionRecord> LocalDbAgentVersionLookup::stored_agent_version() {
  struct stat info {};
  if (::stat(app_path(config::DB_NAME).c_str(), &info) != 0) return std::nullopt;
  LocalDB db;
  std::optional<Row> agent = db.get_current_agent();
  if (!agent || !agent->text("AgentKey")) return std::nullopt;
  // A column without a value reads as "0", not as the program's own number.
  auto part = [&](const char* column) { return agent->text(column).value_or("0"); };
  return VersionRecord{part("MajorVersion"), part("MinorVersion"), part("PatchVersion")};
}

VersionRecord get_version_record(AgentVersionLookup& lookup) {
  if (auto stored = lookup.stored_agent_version()) return *stored;
  return parse_version_record(config::APP_VERSION);
}

}  // namespace dorvex
