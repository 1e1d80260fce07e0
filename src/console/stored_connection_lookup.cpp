/*
 * Parses the id strictly, then reads one connection from a local database object opened for that
 * call.
 */
#include "console/stored_connection_lookup.h"

#include <charconv>

#include "core/app_output.h"
#include "core/errors.h"
#include "store/local_db.h"

namespace dorvex {

std::optional<StoredSshSettings> LocalDbConnectionLookup::ssh_settings(std::string_view connection_id) {
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(connection_id.data(), connection_id.data() + connection_id.size(), id);
  // Both checks are needed: "12abc" parses as 12 without an error but stops before the end, while
  // "" reports an error.
  if (error != std::errc() || end != connection_id.data() + connection_id.size()) return std::nullopt;
  LocalDB db;
  std::optional<Row> row = db.get_connection_by_id_with_alias_params(id);
  if (!row) return std::nullopt;
  return StoredSshSettings{row->text("SshHost"), row->text("SshUser"), row->text("SshPassword")};
}

}  // namespace dorvex
