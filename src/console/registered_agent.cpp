/*
 * Reads the agent row and decides from it whether the server counts as registered, which the
 * stored key settles rather than the row's existence. require_registered_agent turns a failed
 * check into an Error, while get_agent_name falls back to other sources. command_prefix and
 * stored_id work without that check.
 */
#include "console/registered_agent.h"

#include <sys/stat.h>

#include <charconv>

#include "core/app_output.h"
#include "core/app_names.h"
#include "core/deployment.h"
#include "store/local_db.h"
#include "util/container.h"
#include "util/host_info.h"
#include "util/strings.h"

namespace dorvex {

std::optional<Row> read_agent_record(LocalDB& db) {
  struct stat info {};
  // Runs before the query; any stat failure, not just a missing file, reads as no record.
  if (::stat(db.path().c_str(), &info) != 0) return std::nullopt;
  return db.get_current_agent();
}

bool has_agent_key(const std::optional<Row>& agent) {
  if (!agent) return false;
  return is_not_empty(agent->text("AgentKey"));
}

Error not_registered_error() { return Error(std::string(app_output("UNREGISTERED_COMP"))); }

Row require_registered_agent(LocalDB& db, bool must_be_active) {
  std::optional<Row> agent = read_agent_record(db);
  if (!has_agent_key(agent)) throw not_registered_error();
  // An inactive agent raises the same error as an unregistered one, so callers cannot tell them
  // apart.
  if (must_be_active && !agent->flag("IsActive")) throw not_registered_error();
  return *agent;
}

std::string get_agent_name(const ConsoleParams& params, const std::optional<Row>& agent) {
  std::string name = trim_white_space(param_value(params, "name").value_or(""));
  if (name.empty() && has_agent_key(agent)) name = trim_white_space(agent->text("AgentName").value_or(""));
  if (name.empty()) name = trim_white_space(get_host_name());
  return utf8_prefix(name, MAX_AGENT_NAME_CHARS);
}

std::string command_prefix() {
  if (is_app_run_in_docker_container()) return format_positional(DOCKER_EXEC, {get_host_name()});
  return std::string(SUDO_DORVEX);
}

std::int64_t stored_id(const Row& row, std::string_view column) {
  // Tests for presence, not value, so a stored 0 is returned.
  if (auto number = row.integer(column)) return *number;
  throw Error(app_output("STORE_BAD_VALUE", column, "a whole number", row.text(column).value_or("None")));
}

}  // namespace dorvex
