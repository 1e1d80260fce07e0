// LocalDB: DBMS connections and their reachability state.
#include <array>

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "store/local_db.h"
#include "store/local_db_log.h"
#include "util/cipher.h"
#include "util/dates.h"

namespace dorvex {

namespace {

using local_db_log::kMethod;

// The columns of Connection a caller may update (ConnectionId is the key).
constexpr std::array<std::string_view, 17> kUpdatableColumns{
    "ServerType",  "ConnectionType",     "Host",    "Port",           "User",           "Password",
    "UseSsh",      "SshHost",            "SshPort", "SshLocalMappedPort", "SshUser",    "SshPassword",
    "ConnectionName", "ConnCredentialId", "Version", "BackupUtil",     "Database"};

// Requires an exact match, including case: "Host" passes, "host" does not. A new column in the
// table must also be added to the list before update_connection_param accepts it.
bool is_updatable(std::string_view column) {
  for (auto name : kUpdatableColumns) {
    if (name == column) return true;
  }
  return false;
}

// Keeps a missing password missing instead of encrypting an empty text, so absence stays visible
// in the row. A password that is present but empty is still encrypted.
std::optional<std::string> encrypted(const std::optional<std::string>& plain) {
  if (!plain) return std::nullopt;
  return encrypt_string(std::string_view(*plain));
}

}  // namespace

// Inserts the connection with both passwords encrypted and returns its new id. The read methods
// below do not decrypt, so their callers receive these columns in stored form. Version is not part
// of the insert; it can be set later through update_connection_param. Values are bound by
// position, so columns and values must be changed together.
std::int64_t LocalDB::add_connection(const NewConnection& c) {
  return log_call(
      kMethod, "LocalDB.add_connection",
      [&] {
        return execute_and_return_last_id(
            "INSERT INTO Connection (ServerType, ConnectionType, Host, Port, User, Password, UseSsh, SshHost, SshPort, "
            "SshLocalMappedPort, SshUser, SshPassword, ConnectionName, ConnCredentialId, BackupUtil, Database) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {c.server_type, c.connection_type, c.host, c.port, c.user, encrypted(c.password), c.use_ssh, c.ssh_host,
             c.ssh_port, c.ssh_local_mapped_port, c.ssh_user, encrypted(c.ssh_password), c.connection_name,
             c.credential_id, c.backup_util, c.database});
      },
      c);
}

// Missing, empty and "all" each mean no filter; the comparison is exact, so "ALL" would be taken
// as a server type. No match gives nullopt rather than an empty vector, so a returned list has at
// least one row.
std::optional<std::vector<Row>> LocalDB::get_connections_by_server_type(std::optional<std::string_view> server_type) {
  return log_call(
      kMethod, "LocalDB.get_connections_by_server_type",
      [&]() -> std::optional<std::vector<Row>> {
        std::vector<Row> rows;
        if (!server_type || server_type->empty() || *server_type == "all") {
          rows = fetch_all("SELECT * FROM Connection");
        } else {
          rows = fetch_all("SELECT * FROM Connection WHERE ServerType = ?", {*server_type});
        }
        if (rows.empty()) return std::nullopt;
        return rows;
      },
      server_type);
}

std::optional<Row> LocalDB::get_connection_by_id(std::int64_t connection_id) {
  return log_call(
      kMethod, "LocalDB.get_connection_by_id",
      [&] { return fetch_one("SELECT * FROM Connection WHERE ConnectionId = ?", {connection_id}); }, connection_id);
}

std::optional<Row> LocalDB::get_connection_by_id_with_alias_params(std::int64_t connection_id) {
  return log_call(
      kMethod, "LocalDB.get_connection_by_id_with_alias_params",
      [&] { return fetch_one("SELECT * FROM Connection WHERE ConnectionId = ?", {connection_id}); }, connection_id);
}

// Both arguments are strings, so swapping them would compile and usually just find nothing. The
// server type comes first here, while the query binds the name first.
std::optional<Row> LocalDB::get_connection_by_server_type_and_connection_name(std::string_view server_type,
                                                                              std::string_view name) {
  return log_call(
      kMethod, "LocalDB.get_connection_by_server_type_and_connection_name",
      [&] {
        return fetch_one("SELECT * FROM Connection WHERE ConnectionName = ? AND ServerType = ?", {name, server_type});
      },
      server_type, name);
}

// ConnCredentialId is the value that Job.JobCredentialsId refers to, as the join in
// get_dbms_connections shows, so a job can find its connection this way. If several connections
// shared the id, the query sets no order that would decide between them.
std::optional<Row> LocalDB::get_connection_by_job_cred_id(std::int64_t credentials_id) {
  return log_call(
      kMethod, "LocalDB.get_connection_by_job_cred_id",
      [&] { return fetch_one("SELECT * FROM Connection WHERE ConnCredentialId = ?", {credentials_id}); },
      credentials_id);
}

// Changes one column of one connection. An unknown column throws before any statement runs, while
// an unknown connection id simply matches no row.
void LocalDB::update_connection_param(std::int64_t connection_id, std::string_view column, const Param& value) {
  // Decides what the log receives: for these two columns the mask replaces the value. Another
  // column with sensitive content would have to be named here as well as in kUpdatableColumns.
  bool secret = column == "Password" || column == "SshPassword";
  log_call(
      kMethod, "LocalDB.update_connection_param",
      [&] {
        // The column name becomes part of the statement text, so only the table's own columns pass.
        if (!is_updatable(column)) throw Error(app_output("STORE_UNKNOWN_COLUMN", column, "Connection"));
        // SQL parameters can stand for values but not for column names, so the name is joined in
        // and quoted while the value stays bound. For Port the text becomes UPDATE Connection SET
        // "Port" = ? WHERE ConnectionId = ?.
        execute("UPDATE Connection SET \"" + std::string(column) + "\" = ? WHERE ConnectionId = ?",
                {value, connection_id});
      },
      connection_id, column, secret ? std::string(LOG_MASK) : value_text(value.value()));
}

// Runs update_connection_param for each column, so the same name check applies. The shared
// transaction is there for a failure midway: with Host valid and a second name unknown, the throw
// should not leave Host changed on its own. An empty Row changes nothing.
void LocalDB::update_connection_params(std::int64_t connection_id, const Row& values) {
  log_call(
      kMethod, "LocalDB.update_connection_params",
      [&] {
        in_transaction([&] {
          for (const auto& [column, value] : values.columns()) update_connection_param(connection_id, column, value);
        });
      },
      connection_id, values);
}

// Issues a delete for the Connection row only. The reachability state is held in DBMSState and has
// its own delete method at the end of the class's connection code.
void LocalDB::delete_connection_by_id(std::int64_t connection_id) {
  log_call(
      kMethod, "LocalDB.delete_connection_by_id",
      [&] { execute("DELETE FROM Connection WHERE ConnectionId = ?", {connection_id}); }, connection_id);
}

void LocalDB::delete_connections() {
  log_call(kMethod, "LocalDB.delete_connections", [&] { execute("DELETE FROM Connection"); });
}

// Gives one row per pair of connection and job, not per connection: a connection used by three
// jobs appears three times, and one without a job does not appear. Callers that want distinct
// connections must filter by ConnectionId.
std::vector<Row> LocalDB::get_dbms_connections() {
  return log_call(LogContract::OnlyException, "LocalDB.get_dbms_connections", [&] {
    return fetch_all("SELECT * FROM Connection INNER JOIN Job ON Job.JobCredentialsId = Connection.ConnCredentialId");
  });
}

// Nullopt means that no state has been recorded yet or that the connection itself is gone, because
// the INNER JOIN needs both rows. Callers can use this to choose between adding and updating a
// state.
std::optional<Row> LocalDB::get_dbms_connection_state(std::int64_t connection_id) {
  return log_call(
      kMethod, "LocalDB.get_dbms_connection_state",
      [&] {
        return fetch_one(
            "SELECT DBMSState.State, DBMSState.ChangeState, Connection.ServerType, Connection.ConnectionType "
            "FROM DBMSState INNER JOIN Connection ON Connection.ConnectionId = DBMSState.ConnectionId "
            "WHERE DBMSState.ConnectionId = ?",
            {connection_id});
      },
      connection_id);
}

// Always inserts and does not look for an existing state, so it is meant for the first state of a
// connection. The time is stored as text from format_bound, the same form the update uses, which
// keeps stored values comparable.
void LocalDB::add_dbms_connection_state(std::int64_t connection_id, std::int64_t state, const DateTime& change_time) {
  log_call(
      kMethod, "LocalDB.add_dbms_connection_state",
      [&] {
        execute("INSERT INTO DBMSState (ConnectionId, State, ChangeState) VALUES (?, ?, ?)",
                {connection_id, state, format_bound(change_time)});
      },
      connection_id, state);
}

// Changes only an existing state row. For a connection without one it matches nothing and reports
// no error, so add_dbms_connection_state has to come first.
void LocalDB::update_dbms_connection_state(std::int64_t connection_id, std::int64_t state,
                                           const DateTime& change_time) {
  log_call(
      kMethod, "LocalDB.update_dbms_connection_state",
      [&] {
        execute("UPDATE DBMSState SET State = ?, ChangeState = ? WHERE ConnectionId = ?",
                {state, format_bound(change_time), connection_id});
      },
      connection_id, state);
}

void LocalDB::delete_dbms_connection_state_by_connection_id(std::int64_t connection_id) {
  log_call(
      kMethod, "LocalDB.delete_dbms_connection_state_by_connection_id",
      [&] { execute("DELETE FROM DBMSState WHERE ConnectionId = ?", {connection_id}); }, connection_id);
}

}  // namespace dorvex
