/*
 * Runs the connection commands by keeping three places in step: the local database, the service's
 * job credentials and the DBMS itself. Parameters become a Row, either fresh in build_new_record
 * or merged into the stored one, and that Row plus the agent's UtilsPath becomes the JSON that
 * test_agent_connection hands to DBMS. Adding goes test, service, local store; updating keeps that
 * order but calls the service only when the connection's name changes; removing goes service
 * first, then local store. The object itself holds just the output stream, and LocalDB and
 * RemoteServerRequest objects are made where they are needed.
 */
#include "connections/connection.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "config/util_paths.h"
#include "connections/connection_settings_reader.h"
#include "core/app_output.h"
#include "core/app_names.h"
#include "core/console_color.h"
#include "core/server_kinds.h"
#include "core/units_and_limits.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "dbms/dbms.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "store/row_json.h"
#include "util/catalog_lookup.h"
#include "util/cipher.h"
#include "util/console_output.h"
#include "util/container.h"
#include "util/dbms_types.h"
#include "util/host_info.h"
#include "util/knowledge_base.h"
#include "util/strings.h"

namespace dorvex {

namespace {

using nlohmann::json;

constexpr LogContract kMethod = LogContract::Method;

// The separator goes in only once some text has been written, so "a" and "b" with ", " give "a, b"
// and an empty range gives an empty text.
std::string joined(auto&& words, std::string_view separator) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out += separator;
    out += word;
  }
  return out;
}

// Returns the Error instead of throwing it, so the caller's own throw statement shows where the
// flow ends.
Error wrong_dbms_type(std::string_view kind) {
  return Error(app_output("WRONG_DBMS_TYPE", kind, joined(AVAILABLE_SERVER_TYPES, ", ")));
}

// Printing is the default: an absent parameter prints, while a given one prints only when is_yes
// accepts it, so "0", "false" and an empty text all silence the result.
bool should_print(const ConnectionParams& params) {
  std::optional<std::string> value = connection_param(params, "should_print_result");
  return !value || is_yes(*value);
}

// A stored or given id as a number; nothing when it is not a whole number.
std::optional<std::int64_t> id_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  std::int64_t number = 0;
  for (char c : trimmed) {
    // The bound is tested before the multiplication so that number * 10 + 9 can never overflow. It
    // is 922337203685477579, so a longer number is refused here instead of wrapping round. Signs
    // and inner spaces are refused too: " 42 " gives 42, "007" gives 7, but "-5" and "4 2" give
    // nothing.
    if (c < '0' || c > '9' || number > (INT64_MAX - 9) / 10) return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

std::string blank_if_absent(const std::optional<std::string>& text) { return text.value_or(""); }

// The start of the commands quoted in the missing-utility messages: inside a container it is the
// docker form with this host's name filled in, elsewhere the sudo form.
std::string command_prefix() {
  if (is_app_run_in_docker_container()) return format_positional(DOCKER_EXEC, {get_host_name()});
  return std::string(SUDO_DORVEX);
}

// An empty path counts as missing without asking the system, which covers a utility that has
// neither a configured nor a default path.
bool file_exists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// A connection built from a parameter map as adding (and the service's test) build it.
struct NewRecord {
  // Trimmed and lower-case, and already accepted by find_dbms_kind once build_new_record returns.
  std::string kind;
  std::string connection_type;
  std::string name;
  Row record;            // the fields as stored, passwords in the stored secret form
  NewConnection fields;  // the same for add_connection, passwords in the clear
};

// One reader for two levels of strictness. With required set, a blank or invalid port raises
// WRONG_PORT; without it, the same text is dropped and the port counts as not given. So "70000"
// stops an add that uses a tunnel, yet becomes an empty SSH port when no tunnel is asked for.
std::optional<std::int64_t> optional_port(const std::optional<std::string>& text, bool required) {
  if (!text || trim_white_space(*text).empty()) {
    if (required) throw Error(app_output("WRONG_PORT", "", "[1, 65536]"));
    return std::nullopt;
  }
  if (required) return checked_port(*text);
  std::optional<std::int64_t> number = id_number(text);
  return number && is_valid_port(*number) ? number : std::nullopt;
}

// Checks the kind first, since the default port comes from its DbmsKind row, then fills fields and
// derives record from them. Both halves must carry the same values: the record is what gets
// tested, the fields are what add_connection stores. A member added to one therefore has to be
// added to the other.
NewRecord build_new_record(const ConnectionParams& params) {
  NewRecord out;
  out.kind = to_lower_ascii(trim_white_space(connection_param(params, "db-type").value_or("")));
  const DbmsKind* kind = find_dbms_kind(out.kind);
  if (!kind) throw wrong_dbms_type(out.kind);

  std::optional<std::string> port_text = connection_param(params, "port");
  // A blank port is treated like an absent one and takes the kind's default; any other text must
  // pass checked_port, so a mistyped port raises an error and does not fall back to the default.
  if (!port_text || trim_white_space(*port_text).empty()) port_text = std::to_string(kind->default_port);
  const std::int64_t port = checked_port(*port_text);

  out.connection_type = connection_param(params, "connection-type").value_or(std::string(TCP_IP_CONNECTION));
  if (trim_white_space(out.connection_type).empty()) out.connection_type = TCP_IP_CONNECTION;
  const bool use_ssh = is_yes(connection_param(params, "use-ssh"));
  NewConnection& c = out.fields;
  c.server_type = out.kind;
  c.connection_type = out.connection_type;
  c.host = trim_white_space(connection_param(params, "host").value_or(""));
  c.port = port;
  c.user = connection_param(params, "user").value_or("");
  c.password = connection_param(params, "password").value_or("");
  c.use_ssh = use_ssh;
  // A tunnel cannot work without a valid SSH port; without a tunnel the SSH fields are only kept.
  c.ssh_host = connection_param(params, "ssh-host");
  c.ssh_port = optional_port(connection_param(params, "ssh-port"), use_ssh);
  // The local mapped port is optional even with a tunnel, so a bad value is dropped here and does
  // not stop the add.
  c.ssh_local_mapped_port = optional_port(connection_param(params, "ssh-local-mapped-port"), false);
  c.ssh_user = connection_param(params, "ssh-user");
  c.ssh_password = connection_param(params, "ssh-password");
  c.backup_util = "";
  c.database = connection_param(params, "database");
  out.name = connection_name(use_ssh, c.ssh_host.value_or(""), c.ssh_port ? std::to_string(*c.ssh_port) : "",
                             *c.host, std::to_string(port));
  c.connection_name = out.name;

  Row& r = out.record;
  r.set("ServerType", out.kind);
  r.set("ConnectionType", out.connection_type);
  r.set("Host", *c.host);
  r.set("Port", port);
  r.set("User", *c.user);
  // The record takes the encrypted form because the test reads a new record and a stored one
  // through the same path, and stored ones hold encrypted passwords.
  r.set("Password", encrypt_string(std::string_view(*c.password)).value_or(""));
  r.set("UseSsh", std::int64_t{use_ssh ? 1 : 0});
  // An SSH field that was not given becomes a default Value, which keeps it distinct from a given
  // empty text. The same holds for Database below.
  r.set("SshHost", c.ssh_host ? Value(*c.ssh_host) : Value{});
  r.set("SshPort", c.ssh_port ? Value(*c.ssh_port) : Value{});
  r.set("SshLocalMappedPort", c.ssh_local_mapped_port ? Value(*c.ssh_local_mapped_port) : Value{});
  r.set("SshUser", c.ssh_user ? Value(*c.ssh_user) : Value{});
  r.set("SshPassword", encrypt_string(c.ssh_password ? std::optional<std::string_view>(*c.ssh_password)
                                                     : std::nullopt)
                           .value_or(""));
  r.set("ConnectionName", out.name);
  // A new connection starts at version 1, the same number that add sends to the service with the
  // credential; each update then raises it by one.
  r.set("Version", std::int64_t{1});
  r.set("BackupUtil", std::string());
  r.set("Database", c.database ? Value(*c.database) : Value{});
  return out;
}

// Azure connections run two tools that are not part of the usual DBMS packages.
void check_azure_utilities(const Row& agent) {
  const UtilsPath paths = utils_path_from_json(agent.text("UtilsPath").value_or(""));
  // Looks for a path in two steps: the agent's own UtilsPath wins unless its entry is blank, then
  // the default from AGENT_UTILS_PATH applies. A key found in neither gives an empty path, which
  // file_exists reports as missing.
  auto path_of = [&](std::string_view key) {
    auto it = paths.find(std::string(key));
    if (it != paths.end() && !trim_white_space(it->second).empty()) return it->second;
    for (const auto& [default_key, default_path] : AGENT_UTILS_PATH) {
      if (default_key == key) return std::string(default_path);
    }
    return std::string();
  };
  std::string missing;
  const std::string prefix = command_prefix();
  if (!file_exists(path_of("sqlpackage-path"))) missing += app_output("MISSED_SQLPACKAGE_UTIL", prefix);
  if (!file_exists(path_of("sqlcmd-path"))) {
    // Both tools are checked before anything is raised, so a user who lacks both learns it from
    // one message with a line for each.
    if (!missing.empty()) missing += "\n";
    missing += app_output("MISSED_SQLCMD_UTIL", prefix);
  }
  // The leading line break puts the list on its own line below the failure text that
  // add_dbms_connection places in front.
  if (!missing.empty()) throw Error("\n" + missing);
}

std::string connection_line(const Row& record) {
  return app_output("CONNECTION_LINE", record.text("ConnectionId").value_or("None"),
                    record.text("ServerType").value_or("None"), record.text("ConnectionName").value_or("None"));
}

}  // namespace

std::string get_error_description(std::string_view error_text, std::optional<std::string_view> kind) {
  std::string text(error_text);
  // The hint is added only when the text holds "not found" in exactly this case and a kind was
  // given; otherwise the error text comes back unchanged.
  if (!kind || text.find("not found") == std::string::npos) return text;
  const DbmsKind* row = find_dbms_kind(to_lower_ascii(*kind));
  if (!row) return text;
  return text + "\n" +
         app_output("MISSED_DBMS_UTIL", row->client_utility, row->default_utility_path, row->utility_path_key,
                    command_prefix());
}

std::string dashboard_address() {
  // "dashboard" is appended directly, so a configured base address has to end with a slash.
  if (std::optional<std::string> base = service_base_address()) return *base + "dashboard";
  return "https://" + service_domain() + "/dashboard";
}

Connection::Connection(std::ostream& out) : out_(out) {}
Connection::~Connection() = default;

void Connection::print(std::string_view text, bool red) {
  print_color_text(text, red ? ConsoleColor::RED : ConsoleColor::NONE, out_);
}

// The gate in front of the operations that need a registered agent. Besides finding the agent it
// guarantees a non-empty AgentKey, which is why add, update and remove can dereference
// agent.text("AgentKey") without testing it again.
Row Connection::registered_agent() {
  LocalDB db;
  // Reading must not create the database file on a server where nothing was ever registered.
  struct stat info {};
  std::optional<Row> agent;
  if (::stat(db.path().c_str(), &info) == 0) agent = db.get_current_agent();
  if (!agent || is_empty(agent->text("AgentKey"))) throw Error(std::string(app_output("UNREGISTERED_COMP")));
  return *agent;
}

// Creates or changes the service's credential and returns its id. add passes version 1 and no id;
// update passes the raised version and the stored id, if there is one. A refused request and a
// reply without a usable id both raise FAILED_SEND_CONNECTION, so the caller never goes on to
// store a connection without a credential id.
std::int64_t Connection::save_credential(const Row& agent, std::string_view kind, std::string_view connection_type,
                                         std::string_view name, std::int64_t version,
                                         std::optional<std::int64_t> id) {
  const int server_type = get_dbms_type_by_name(kind, connection_type);
  RemoteServerRequest service;
  ReplyEnvelope reply = service.save_job_credentials(*agent.text("AgentKey"), server_type, name, version, id);
  if (!reply.is_success) throw Error(app_output("FAILED_SEND_CONNECTION", reply.error_message));
  const json& data = reply.data();
  std::optional<std::int64_t> credential_id;
  // The id is accepted both as a JSON integer and as text made of digits, so 17 and "17" give the
  // same result. Other types, such as null or a fraction, leave credential_id empty and are
  // reported with the dumped data.
  if (data.is_number_integer()) credential_id = data.get<std::int64_t>();
  if (data.is_string()) credential_id = id_number(data.get<std::string>());
  if (!credential_id) throw Error(app_output("FAILED_SEND_CONNECTION", app_output("BAD_CREDENTIAL_ID", data.dump())));
  return *credential_id;
}

// --- Adding -------------------------------------------------------------------------------

std::int64_t Connection::add_dbms_connection(const ConnectionParams& params) {
  return log_call(kMethod, "Connection.add_dbms_connection", [&] {
    try {
      return add(params);
    } catch (const std::exception& error) {
      // The whole failure, whichever step it came from, is wrapped once here;
      // get_error_description may append the hint about the client utility for the kind that was
      // asked for.
      throw Error(app_output("FAILED_ADD_CONNECTION",
                             get_error_description(error.what(), connection_param(params, "db-type"))));
    }
  });
}

// Runs the steps from the cheapest to undo to the hardest: local checks, the database test, the
// credential at the service, the local row. A failure up to the test leaves nothing behind, and a
// failure of the last step is undone by deleting the credential again.
std::int64_t Connection::add(const ConnectionParams& params) {
  const Row agent = registered_agent();
  NewRecord record = build_new_record(params);
  // Checked before the test so that a missing tool is reported with the command prefix for
  // installing it and not as a failed connection.
  if (record.kind == AZURESQL_CONST) check_azure_utilities(agent);

  const ConnectionTestResult test = test_agent_connection(get_connection_params_to_test(record.record, agent));
  if (!test.is_success) throw Error(test.error);

  const std::int64_t credential_id =
      save_credential(agent, record.kind, record.connection_type, record.name, 1, std::nullopt);
  record.fields.credential_id = credential_id;
  std::int64_t connection_id = 0;
  try {
    connection_id = LocalDB().add_connection(record.fields);
  } catch (...) {
    // The service must not keep a credential that no local connection stands behind.
    log_call_without_raising(LogContract::WithoutRaising, "Connection.add_dbms_connection.rollback", [&] {
      RemoteServerRequest().delete_job_credentials(*agent.text("AgentKey"), credential_id);
    });
    throw;
  }
  if (should_print(params)) {
    // The printed line carries the local connection id, which the other commands take as
    // connection-id, while the return value is the service's credential id. The two numbers are
    // unrelated.
    print(std::string(app_output("CONNECTION_ADDED")) + " " +
          app_output("CONNECTION_LINE", connection_id, record.kind, record.name) + " " +
          app_output("LEAD_TO_THE_SITE_AFTER_CONNECTION", dashboard_address()));
  }
  return credential_id;
}

// --- Updating -----------------------------------------------------------------------------

std::int64_t Connection::update_dbms_connection(const ConnectionParams& params) {
  return log_call(
      kMethod, "Connection.update_dbms_connection",
      [&] {
        try {
          return update(params);
        } catch (const std::exception& error) {
          throw Error(app_output("FAILED_UPDATE_CONNECTION",
                                 get_error_description(error.what(), connection_param(params, "db-type"))));
        }
      },
      connection_param(params, "connection-id"));
}

// An id that is absent, not a number or not in the database ends in the same CONNECTION_NOT_FOUND
// error, which quotes the text as it was given.
Row Connection::stored_connection(const ConnectionParams& params) {
  const std::optional<std::string> id_text = connection_param(params, "connection-id");
  const std::optional<std::int64_t> id = id_number(id_text);
  std::optional<Row> record = id ? get_connection_data_by_id(*id) : std::nullopt;
  if (!record) throw Error(app_output("CONNECTION_NOT_FOUND", blank_if_absent(id_text)));
  return *record;
}

// Works on a merged copy of the stored row, so nothing given by the caller reaches the database
// until the kind, the ports and the live test have passed. If the name changes, the service is
// told before the local row is written.
std::int64_t Connection::update(const ConnectionParams& params) {
  const Row agent = registered_agent();
  const Row stored = stored_connection(params);
  const std::int64_t id = stored.integer("ConnectionId").value();

  MergedConnection merged = parse_connection_params(stored, params);
  Row& record = merged.record;
  // Raised on every update, even when no field differs: a stored 3 becomes 4, and a row without a
  // version counts as 1 and becomes 2.
  record.set("Version", stored.integer("Version").value_or(1) + 1);

  const std::string kind = record.text("ServerType").value_or("");
  bool known = false;
  // The stored kind is compared exactly, with no trimming or change of case; build_new_record
  // already stores it in lower case.
  for (std::string_view name : AVAILABLE_SERVER_TYPES) known = known || name == kind;
  if (!known) throw wrong_dbms_type(kind);
  const std::string port = std::to_string(checked_port(record.text("Port").value_or("")));
  const bool use_ssh = record.flag("UseSsh");
  std::string ssh_port = record.text("SshPort").value_or("");
  // The SSH port must be valid only when the tunnel is on. Otherwise the stored text is left
  // alone, and connection_name ignores it.
  if (use_ssh) ssh_port = std::to_string(checked_port(ssh_port));

  const ConnectionTestResult test = test_agent_connection(get_connection_params_to_test(record, agent));
  if (!test.is_success) throw Error(test.error);

  // The name always follows the record's address, whatever name the caller gave.
  const std::string name =
      connection_name(use_ssh, record.text("SshHost").value_or(""), ssh_port, record.text("Host").value_or(""), port);
  const std::optional<std::int64_t> stored_credential = stored.integer("ConnCredentialId");
  // The name is built from the host, the port and the tunnel's end, so moving from db1 to db2
  // calls the service, while a new user or password changes only the local row. Without a name
  // change the credential id stays as it was.
  if (name != stored.text("ConnectionName").value_or("")) {
    const std::int64_t credential_id =
        save_credential(agent, kind, record.text("ConnectionType").value_or(std::string(TCP_IP_CONNECTION)), name,
                        *record.integer("Version"), stored_credential);
    record.set("ConnCredentialId", credential_id);
  }
  record.set("ConnectionName", name);

  Row values;
  for (const auto& [column, value] : record.columns()) {
    // The id selects the row to update and is not itself a column to write.
    if (column != "ConnectionId") values.set(column, value);
  }
  LocalDB().update_connection_params(id, values);

  if (should_print(params)) {
    print(std::string(app_output("CONNECTION_UPDATED")) + " " + app_output("CONNECTION_LINE", id, kind, name));
  }
  // This is the id from before the update, even if the service has just answered with another one;
  // 0 means that the row had none.
  return stored_credential.value_or(0);
}

// --- Showing and testing ------------------------------------------------------------------

void Connection::get_agent_connection(const ConnectionParams& params) {
  log_call(kMethod, "Connection.get_agent_connection", [&] {
    try {
      // Called only for its check: an unregistered agent raises here, before any lookup.
      registered_agent();
      const std::optional<std::string> id_text = connection_param(params, "connection-id");
      if (id_text && !trim_white_space(*id_text).empty()) {
        const std::optional<std::int64_t> id = id_number(id_text);
        std::optional<Row> record = id ? get_connection_data_by_id(*id) : std::nullopt;
        if (!record) {
          // An unknown id is printed in red and the call ends normally, unlike stored_connection,
          // which raises for the same case.
          print(app_output("CONNECTION_NOT_FOUND", *id_text), true);
          return;
        }
        auto field = [&](std::string_view name) { return record->text(name).value_or("None"); };
        // The order has to match the numbered places in the CONNECTION_DETAILS text, so a new
        // field must be added in both and in the call below. Passwords are deliberately not among
        // these texts, and an empty field shows as "None".
        const std::string texts[] = {field("ConnectionId"),       field("ServerType"), field("ConnectionName"),
                                     field("Host"),               field("Port"),       field("User"),
                                     record->flag("UseSsh") ? "True" : "False",
                                     field("SshHost"),            field("SshPort"),    field("SshLocalMappedPort"),
                                     field("SshUser"),            field("BackupUtil")};
        print(format_positional(app_output("CONNECTION_DETAILS"),
                                {texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7],
                                 texts[8], texts[9], texts[10], texts[11]}));
        return;
      }
      std::string kind = connection_param(params, "db-type").value_or("all");
      if (trim_white_space(kind).empty()) kind = "all";
      // The kind is trimmed and lowered here because the method below compares it as given: "
      // MySQL " is looked up as "mysql", and "ALL" works like "all".
      get_connections_by_dbms_type(to_lower_ascii(trim_white_space(kind)));
    } catch (const std::exception& error) {
      throw Error(app_output("FAILED_GET_CONNECTIONS", error.what()));
    }
  });
}

std::optional<std::vector<Row>> Connection::get_connections_by_dbms_type(std::string_view kind) {
  return log_call(
      kMethod, "Connection.get_connections_by_dbms_type",
      [&]() -> std::optional<std::vector<Row>> {
        if (kind != "all" && !find_dbms_kind(kind)) {
          std::vector<std::string_view> kinds;
          for (const DbmsKind& row : dbms_kinds()) kinds.push_back(row.server_type);
          print(app_output("WRONG_DBMS_TYPE", kind, joined(kinds, ", ")), true);
          return std::nullopt;
        }
        std::optional<std::vector<Row>> rows = LocalDB().get_connections_by_server_type(kind);
        if (!rows) {
          // The text names the kind only when one was asked for: "mysql" fills in "to mysql",
          // while "all" fills in nothing.
          print(app_output("NO_CONNECTIONS_YET", kind == "all" ? std::string() : "to " + std::string(kind)));
          return std::nullopt;
        }
        std::string lines;
        for (const Row& row : *rows) {
          if (!lines.empty()) lines += "\n";
          lines += connection_line(row);
        }
        print(lines);
        return rows;
      },
      kind);
}

// A database that cannot be reached is a normal outcome here: it is printed in red and nothing is
// raised. Only trouble before the test, such as an unregistered agent or an unknown id, leaves as
// an Error, with its text passed through get_knowledge_base_error.
void Connection::check_agent_connection(const ConnectionParams& params) {
  log_call(
      kMethod, "Connection.check_agent_connection",
      [&] {
        try {
          const Row agent = registered_agent();
          const Row record = stored_connection(params);
          const ConnectionTestResult test = test_agent_connection(get_connection_params_to_test(record, agent));
          if (test.is_success) {
            print(connection_line(record) + std::string(app_output("CONNECTION_TEST_SUCCEEDED")));
          } else {
            print(connection_line(record) + app_output("CONNECTION_TEST_FAILED", test.error), true);
          }
        } catch (const std::exception& error) {
          throw Error(app_output("FAILED_TEST_CONNECTION", get_knowledge_base_error(error.what(), false)));
        }
      },
      connection_param(params, "connection-id"));
}

// --- Removing -----------------------------------------------------------------------------

void Connection::remove_agent_connection(const ConnectionParams& params, bool print_result, bool force) {
  log_call(
      kMethod, "Connection.remove_agent_connection",
      [&] {
        try {
          const Row agent = registered_agent();
          const Row record = stored_connection(params);
          const std::int64_t id = record.integer("ConnectionId").value();
          const std::optional<std::int64_t> credential_id = record.integer("ConnCredentialId");
          LocalDB db;
          // Jobs point to a connection through its credential id, so a row without one has no jobs
          // to look for. With force the question is not asked at all.
          if (!force && credential_id) {
            std::optional<std::vector<Row>> jobs = db.get_jobs_by_credentials_id(*credential_id);
            if (jobs && !jobs->empty()) throw Error(app_output("CONNECTION_USED_IN_JOBS", jobs->size()));
          }
          if (credential_id) {
            // The service goes first because its refusal must leave the local row in place: the
            // row holds the credential id, and without it the removal could not be repeated.
            ReplyEnvelope reply = RemoteServerRequest().delete_job_credentials(*agent.text("AgentKey"), *credential_id);
            if (!reply.is_success) throw Error(app_output("FAILED_REMOVE_JOB_CREDENTIAL", reply.error_message));
          }
          db.delete_connection_by_id(id);
          db.delete_dbms_connection_state_by_connection_id(id);
          if (print_result) print(app_output("CONNECTION_REMOVED", id));
        } catch (const std::exception& error) {
          throw Error(app_output("FAILED_REMOVE_CONNECTION", error.what()));
        }
      },
      connection_param(params, "connection-id"), print_result, force);
}

// --- The service's settings ---------------------------------------------------------------

void Connection::test_dbms_connection(std::string_view data_text, const Row& agent) {
  log_call(kMethod, "Connection.test_dbms_connection", [&] {
    // With exceptions switched off, the parser marks bad input as discarded, which the next line
    // turns into the settings error.
    const json data = json::parse(data_text, nullptr, false);
    if (data.is_discarded()) throw Error(app_output("CONNECTION_SETTINGS_BAD_DATA", "not JSON"));
    ConnectionParams params = get_dbms_connection_settings(data);
    for (const char* name : {"password", "ssh-password"}) {
      // The passwords must be in the clear before build_new_record, because it encrypts them for
      // the record. The lookup with [] adds a missing name without a value, which connection_param
      // treats as not given.
      if (params[name]) params[name] = plain_password(*params[name]);
    }
    NewRecord record = build_new_record(params);
    const ConnectionTestResult test = test_agent_connection(get_connection_params_to_test(record.record, agent));
    if (!test.is_success) throw Error(test.error);
  });
}

std::string Connection::get_dbms_connection_settings_as_xml(const Row& record) {
  return log_call(kMethod, "Connection.get_dbms_connection_settings_as_xml",
                  [&] { return DBMS(read_dbms_settings(row_to_json(record))).get_dbms_settings_as_xml(); });
}

// --- Records and tests --------------------------------------------------------------------

std::optional<Row> Connection::get_connection_data_by_id(std::int64_t connection_id) {
  return LocalDB().get_connection_by_id(connection_id);
}

// A field missing from the row stays without a value and so reads as not given, but the two
// passwords fall back to an empty text and use-ssh is always "1" or "0". The name, the credential
// id and the version are left out.
ConnectionParams Connection::extract_connection_params(const Row& record) {
  ConnectionParams params;
  params["connection-id"] = record.text("ConnectionId");
  params["db-type"] = record.text("ServerType");
  params["connection-type"] = record.text("ConnectionType");
  params["host"] = record.text("Host");
  params["port"] = record.text("Port");
  params["user"] = record.text("User");
  params["password"] = decrypt_string(record.text("Password")).value_or("");
  params["use-ssh"] = record.flag("UseSsh") ? "1" : "0";
  params["ssh-host"] = record.text("SshHost");
  params["ssh-port"] = record.text("SshPort");
  params["ssh-local-mapped-port"] = record.text("SshLocalMappedPort");
  params["ssh-user"] = record.text("SshUser");
  params["ssh-password"] = decrypt_string(record.text("SshPassword")).value_or("");
  params["backup-util"] = record.text("BackupUtil");
  params["database"] = record.text("Database");
  return params;
}

std::vector<Row> Connection::get_jobs_by_connection_id(std::int64_t connection_id) {
  std::optional<Row> record = get_connection_data_by_id(connection_id);
  if (!record) throw Error(app_output("CONNECTION_NOT_FOUND", connection_id));
  std::optional<std::int64_t> credential_id = record->integer("ConnCredentialId");
  // A connection without a credential cannot be named by any job, so the answer is an empty list
  // and not an error.
  if (!credential_id) return {};
  return LocalDB().get_jobs_by_credentials_id(*credential_id).value_or(std::vector<Row>{});
}

json Connection::get_connection_params_to_test(const Row& record, const Row& agent) {
  json params = json::object();
  params["UtilsPath"] = agent.text("UtilsPath").value_or("");
  params["My_PasswordInEnv"] = true;
  // The record's columns are written last, so a column with the same name as one of the two
  // entries above would replace it. Passwords stay in their stored form.
  for (const auto& [column, value] : record.columns()) params[column] = value_to_json(value);
  return params;
}

// Turns standard exceptions into a failed result, so callers handle unreadable settings and a
// refused login in the same way, through is_success and error.
ConnectionTestResult Connection::test_agent_connection(const json& test_params) {
  try {
    DbConnectionTest test = DBMS(read_dbms_settings(test_params)).test_db_connection();
    return {test.is_success, test.error};
  } catch (const std::exception& error) {
    return {false, error.what()};
  }
}

}  // namespace dorvex
