// LocalDB: the agent record and the polling terms.
#include <nlohmann/json.hpp>

#include "core/app_names.h"
#include "log/log.h"
#include "core/outside_values.h"
#include "store/json_params.h"
#include "store/local_db.h"
#include "store/local_db_log.h"
#include "util/names.h"
#include "util/strings.h"

namespace dorvex {

namespace {

using local_db_log::kMethod;
constexpr LogContract kOnlyException = LogContract::OnlyException;

// Copies the view into an owned string and keeps absence as nullopt, so a missing argument is not
// turned into an empty string. update_agent passes its optional text fields through this.
std::optional<std::string> text_of(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace

// Writes the agent row from the server reply with a plain INSERT; an existing row is not looked up
// or replaced. Several other methods read or update Agent without a WHERE clause and so treat the
// table as holding one row, which means this should run only when no agent is stored.
void LocalDB::add_new_agent(const nlohmann::json& reply, const nlohmann::json& tool_paths,
                            const nlohmann::json& version, std::string_view session_id) {
  log_call(
      kMethod, "LocalDB.add_new_agent",
      [&] {
        const auto& working_dir = member(member(reply, "Profile"), "WorkingDir");
        std::optional<std::string> dir;
        // Only a JSON string counts as a directory. With any other type dir stays nullopt, and
        // parse_working_dir receives that and decides what is stored.
        if (working_dir.is_string()) dir = working_dir.get<std::string>();
        execute(
            "INSERT INTO Agent (AgentKey, AgentId, AgentName, AccountName, IsActive, UtilsPath, MajorVersion, "
            "MinorVersion, PatchVersion, WorkingDir, SessionId) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {json_text_param(member(reply, "AgentKey")), json_text_param(member(reply, "AgentId")),
             json_text_param(member(reply, "AgentName")), json_text_param(member(reply, "AccountName")),
             trimmed_boolean_ish(reply, "IsActive").value_or(false), tool_paths.is_null() ? nlohmann::json::object().dump() : tool_paths.dump(),
             json_param(member(version, "major_version")), json_param(member(version, "minor_version")),
             json_param(member(version, "patch_version")), parse_working_dir(dir), session_id});
      },
      Secret{}, tool_paths, version, session_id);
}

// Overwrites all the listed columns on every call, so an argument left out does not keep its
// stored value; callers must pass the full current state. There is no WHERE clause, so the update
// does not depend on the stored AgentKey and can replace that key.
void LocalDB::update_agent(std::optional<std::string_view> agent_key, std::optional<std::string_view> agent_id,
                           std::optional<std::string_view> agent_name, std::optional<std::string_view> account_name,
                           bool is_active, std::optional<std::string_view> working_dir,
                           std::optional<std::string_view> session_id) {
  log_call(
      kMethod, "LocalDB.update_agent",
      [&] {
        std::string dir = parse_working_dir(working_dir);
        // The comparison has to come before the UPDATE because it reads the stored WorkingDir.
        // With "/srv/a" stored and "/srv/b" passed it gives true; run after the UPDATE it would
        // compare the new value with itself and WorkingDirChanged would stay false.
        bool changed = is_working_dir_changed(dir);
        execute(
            "UPDATE Agent SET AgentKey = ?, AgentId = ?, AgentName = ?, AccountName = ?, IsActive = ?, "
            "WorkingDir = ?, WorkingDirChanged = ?, SessionId = ?",
            {text_of(agent_key), text_of(agent_id), text_of(agent_name), text_of(account_name), is_active, dir, changed,
             text_of(session_id)});
      },
      Secret{"agent key"}, agent_id, agent_name, account_name, is_active, working_dir, session_id);
}

// Yields nullopt when no agent row exists. After set_agent_deleted the row is still returned, but
// without AgentKey and AgentId, so a present row alone does not prove a registered agent.
std::optional<Row> LocalDB::get_current_agent() {
  return log_call(kOnlyException, "LocalDB.get_current_agent", [&] { return fetch_one("SELECT * FROM Agent"); });
}

// Matches on AgentKey, so a key that is not stored changes nothing and raises no error here. The
// same holds for the name and tool path updates below.
void LocalDB::update_agent_activity(std::string_view agent_key, bool is_active) {
  log_call(
      kMethod, "LocalDB.update_agent_activity",
      [&] { execute("UPDATE Agent SET IsActive = ? WHERE AgentKey = ?", {is_active, agent_key}); },
      Secret{agent_key}, is_active);
}

void LocalDB::update_agent_name(std::string_view agent_key, std::string_view name) {
  log_call(
      kMethod, "LocalDB.update_agent_name",
      [&] { execute("UPDATE Agent SET AgentName = ? WHERE AgentKey = ?", {name, agent_key}); }, Secret{agent_key},
      name);
}

// Stores the JSON as text, replacing the whole set of paths rather than merging it with the stored
// one. Unlike add_new_agent, a null value is not turned into an empty object: it is written as the
// text null.
void LocalDB::update_agent_utils_path(std::string_view agent_key, const nlohmann::json& tool_paths) {
  log_call(
      kMethod, "LocalDB.update_agent_utils_path",
      [&] { execute("UPDATE Agent SET UtilsPath = ? WHERE AgentKey = ?", {tool_paths.dump(), agent_key}); },
      Secret{agent_key}, tool_paths);
}

// Splits APP_VERSION at the dots into three numbers. "2.14.3" gives 2, then 14, then 3; "2.5"
// leaves the last part at 0; a fourth part is ignored. A part that does not start with a number
// makes std::stoll throw, and the UPDATE is then not reached.
void LocalDB::update_agent_version() {
  log_call(kMethod, "LocalDB.update_agent_version", [&] {
    std::int64_t parts[3] = {0, 0, 0};
    std::string_view version = config::APP_VERSION;
    for (int i = 0; i < 3 && !version.empty(); ++i) {
      auto dot = version.find('.');
      std::string piece(version.substr(0, dot));
      parts[i] = std::stoll(piece);
      // Without a further dot the rest becomes empty, which ends the loop. Otherwise the text
      // after the dot is kept, so "2.14.3" continues as "14.3".
      version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
    }
    execute("UPDATE Agent SET MajorVersion = ?, MinorVersion = ?, PatchVersion = ?", {parts[0], parts[1], parts[2]});
  });
}

void LocalDB::update_agent_session_id(std::string_view session_id) {
  log_call(
      kMethod, "LocalDB.update_agent_session_id",
      [&] { execute("UPDATE Agent SET SessionId = ?", {session_id}); }, session_id);
}

void LocalDB::update_down_alert_interval(std::int64_t seconds) {
  log_call(
      kMethod, "LocalDB.update_down_alert_interval",
      [&] { execute("UPDATE Agent SET DownAlertPingInterval = ?", {seconds}); }, seconds);
}

// Returns 0 both when there is no agent row and when the column holds no value, so callers cannot
// tell these cases from a stored 0.
std::int64_t LocalDB::get_down_alert_interval() {
  return log_call(kMethod, "LocalDB.get_down_alert_interval", [&]() -> std::int64_t {
    auto row = fetch_one("SELECT DownAlertPingInterval FROM Agent");
    if (!row) return 0;
    return row->integer("DownAlertPingInterval").value_or(0);
  });
}

// Keeps the row and clears only its identity and active flag, so WorkingDir, the version and the
// other settings survive. With AgentKey NULL, the updates that match on AgentKey no longer find
// the row, since NULL equals nothing in SQL.
void LocalDB::set_agent_deleted() {
  log_call(kMethod, "LocalDB.set_agent_deleted",
           [&] { execute("UPDATE Agent SET AgentKey = NULL, AgentId = NULL, IsActive = 0"); });
}

// Extracts the version field from the JSON text kept by add_downloaded_package_version. Nullopt
// covers a missing row, an empty column and a missing version alike.
std::optional<std::string> LocalDB::get_download_package_version() {
  return log_call(kMethod, "LocalDB.get_download_package_version", [&]() -> std::optional<std::string> {
    auto row = fetch_one("SELECT DownloadPackageVersion FROM Agent");
    if (!row) return std::nullopt;
    auto text = row->text("DownloadPackageVersion");
    if (!text) return std::nullopt;
    // A damaged value counts as no download, so the updater fetches the package again.
    auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    const auto& version = member(parsed, "version");
    if (version.is_null()) return std::nullopt;
    // dump() would keep the quotes around a string, so strings are taken directly:
    // {"version":"1.2.0"} gives 1.2.0. Other types use their JSON text, so the number 7 gives "7".
    return version.is_string() ? version.get<std::string>() : version.dump();
  });
}

// Stores the text without checking it; parsing happens only on reading. Callers must pass a JSON
// object with a version field, because a bare 1.2.0 is not valid JSON and would not read back as a
// version.
void LocalDB::add_downloaded_package_version(std::string_view json_text) {
  log_call(
      kMethod, "LocalDB.add_downloaded_package_version",
      [&] { execute("UPDATE Agent SET DownloadPackageVersion = ?", {json_text}); }, json_text);
}

// Falls back to the default root both without an agent row and without a stored value. An empty
// string that was stored is returned as it is.
std::string LocalDB::get_working_dir() {
  return log_call(kMethod, "LocalDB.get_working_dir", [&]() -> std::string {
    auto row = fetch_one("SELECT WorkingDir FROM Agent");
    if (!row) return std::string(config::DEFAULT_ROOT_WORK_DIR);
    return row->text("WorkingDir").value_or(std::string(config::DEFAULT_ROOT_WORK_DIR));
  });
}

// Compares with the effective directory, so when nothing is stored the default root counts as the
// old value. Outer white space is ignored, but a trailing slash is a difference: "/srv/work/" and
// "/srv/work" count as changed.
bool LocalDB::is_working_dir_changed(std::string_view new_dir) {
  return log_call(
      kMethod, "LocalDB.is_working_dir_changed",
      [&] { return trim_white_space(get_working_dir()) != trim_white_space(new_dir); }, new_dir);
}

std::optional<Row> LocalDB::get_request_params() {
  return log_call(kOnlyException, "LocalDB.get_request_params",
                  [&] { return fetch_one("SELECT * FROM RequestParameters"); });
}

// Keeps RequestParameters at one row: the first save inserts, later ones overwrite it, which is
// why the UPDATE needs no WHERE clause. The check and the write share a transaction so that they
// act as one step.
void LocalDB::save_request_params(std::string_view expiration, std::int64_t interval_ms) {
  log_call(
      kOnlyException, "LocalDB.save_request_params",
      [&] {
        in_transaction([&] {
          if (fetch_one("SELECT 1 FROM RequestParameters")) {
            execute("UPDATE RequestParameters SET RequestExpiration = ?, RequestInterval = ?", {expiration, interval_ms});
          } else {
            execute("INSERT INTO RequestParameters (RequestExpiration, RequestInterval) VALUES (?, ?)",
                    {expiration, interval_ms});
          }
        });
      },
      expiration, interval_ms);
}

// Empties the table, so get_request_params finds nothing until the next save_request_params, which
// then takes its INSERT branch.
void LocalDB::remove_request_params() {
  log_call(kOnlyException, "LocalDB.remove_request_params", [&] { execute("DELETE FROM RequestParameters"); });
}

}  // namespace dorvex
