// Handlers of the service's DBMS connection messages: reading, saving, deleting and testing a
// connection's settings, and the environment request that lists a connection's databases.
//
// The four settings messages always get their own answer object, also after an error (the error
// text is its Message), so they never raise; the environment request raises and gets the failure
// answer.
#include <nlohmann/json.hpp>
#include <sstream>

#include "connections/connection.h"
#include "connections/connection_settings_reader.h"
#include "core/app_output.h"
#include "core/server_kinds.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "dbms/dbms.h"
#include "listener/message_params.h"
#include "listener/server_message.h"
#include "log/log.h"
#include "util/catalog_lookup.h"
#include "util/strings.h"

namespace dorvex {

namespace {

using nlohmann::json;

// The registered agent's record, or UNREGISTERED_COMP.
Row registered_agent(LocalDB& db) {
  std::optional<Row> agent = db.get_current_agent();
  if (!agent || is_empty(agent->text("AgentKey"))) throw Error(std::string(app_output("UNREGISTERED_COMP")));
  return *agent;
}

// The message's Data parsed again (the settings record is read from it as the service sent it).
json message_data(const json& params) {
  std::optional<std::string> text = optional_document_param(params, "Data");
  json data = json::parse(text.value_or(""), nullptr, false);
  if (data.is_discarded() || !data.is_object()) {
    throw Error(app_output("CONNECTION_SETTINGS_BAD_DATA", utf8_prefix(text.value_or(""), 60)));
  }
  return data;
}

// The member as a whole number (JSON, or a text of digits), else null.
json integer_or_null(const json& data, std::string_view key) {
  std::optional<std::int64_t> value = integer_or_digits_text(data, key);
  return value ? json(*value) : json(nullptr);
}

std::string plain_if_stored(const std::optional<std::string>& value) {
  return value ? plain_password(*value) : std::string();
}

}  // namespace

void ServerMessage::get_dbms_connection_settings(const json& params) {
  json answer{{"JobCredentialsId", nullptr}, {"ServerType", 1}, {"Settings", ""},
              {"IsSuccess", false},          {"Message", ""},   {"Error", json::object()}};
  log_call_without_raising(LogContract::WithoutRaising, "ServerMessage.get_dbms_connection_settings", [&] {
    try {
      const std::int64_t credential_id = required_integer_param(params, "JobCredentialsId");
      answer["JobCredentialsId"] = credential_id;
      std::optional<Row> connection = db_.get_connection_by_job_cred_id(credential_id);
      if (!connection) throw Error(app_output("CONNECTION_NOT_FOUND", credential_id));
      const int server_type = get_dbms_type_by_name(connection->text("ServerType").value_or(""), TCP_IP_CONNECTION);
      std::ostringstream quiet;
      const std::string settings = Connection(quiet).get_dbms_connection_settings_as_xml(*connection);
      answer["ServerType"] = server_type;
      answer["Settings"] = settings;
      answer["IsSuccess"] = true;
    } catch (const std::exception& error) {
      answer["Message"] = error.what();
      throw;
    }
  });
  mark_message_as_read(params, answer);
}

void ServerMessage::save_dbms_connection_settings(const json& params) {
  json answer{{"JobCredentialsId", nullptr}, {"ServerType", nullptr}, {"Settings", nullptr},
              {"IsSuccess", false},          {"Message", ""},         {"Error", json::object()}};
  log_call_without_raising(LogContract::WithoutRaising, "ServerMessage.save_dbms_connection_settings", [&] {
    try {
      const json data = message_data(params);
      answer["ServerType"] = integer_or_null(data, "ServerType");
      answer["Settings"] = data.value("Settings", json());
      ConnectionParams settings = dorvex::get_dbms_connection_settings(data);
      // The service hands back passwords in the stored form it was given; they are kept in the clear
      // here only until the connection stores them again.
      settings["password"] = plain_if_stored(settings["password"]);
      settings["ssh-password"] = plain_if_stored(settings["ssh-password"]);

      std::ostringstream quiet;
      Connection connection(quiet);
      const json credential = integer_or_null(data, "JobCredentialsId");
      std::int64_t credential_id = 0;
      if (credential.is_null()) {
        credential_id = connection.add_dbms_connection(settings);
      } else {
        std::optional<Row> stored = db_.get_connection_by_job_cred_id(credential.get<std::int64_t>());
        if (!stored) throw Error(app_output("CONNECTION_NOT_FOUND", credential.get<std::int64_t>()));
        settings["connection-id"] = stored->text("ConnectionId");
        credential_id = connection.update_dbms_connection(settings);
      }
      answer["JobCredentialsId"] = credential_id;
      answer["IsSuccess"] = true;
    } catch (const std::exception& error) {
      answer["Message"] = error.what();
      throw;
    }
  });
  mark_message_as_read(params, answer);
}

void ServerMessage::delete_dbms_connection_settings(const json& params) {
  json answer{{"IsSuccess", false}, {"Message", ""}, {"Error", json::object()}};
  log_call_without_raising(LogContract::WithoutRaising, "ServerMessage.delete_dbms_connection_settings", [&] {
    try {
      const std::int64_t credential_id = required_integer_param(params, "JobCredentialsId");
      std::optional<Row> stored = db_.get_connection_by_job_cred_id(credential_id);
      if (!stored) throw Error(app_output("FAILED_GET_CONNECTION", credential_id));
      std::ostringstream quiet;
      Connection(quiet).remove_agent_connection({{"connection-id", stored->text("ConnectionId")}}, false, false);
      answer["IsSuccess"] = true;
    } catch (const std::exception& error) {
      answer["Message"] = error.what();
      throw;
    }
  });
  mark_message_as_read(params, answer);
}

void ServerMessage::test_dbms_connection(const json& params) {
  json answer{{"IsSuccess", false}, {"Message", ""}, {"Error", json::object()}};
  log_call_without_raising(LogContract::WithoutRaising, "ServerMessage.test_dbms_connection", [&] {
    try {
      const Row agent = registered_agent(db_);
      std::ostringstream quiet;
      Connection(quiet).test_dbms_connection(optional_document_param(params, "Data").value_or(""), agent);
      answer["IsSuccess"] = true;
    } catch (const std::exception& error) {
      answer["Message"] = error.what();
      throw;
    }
  });
  mark_message_as_read(params, answer);
}

void ServerMessage::save_credential_and_get_db_names(const json& params) {
  log_call(LogContract::Method, "ServerMessage.save_credential_and_get_db_names", [&] {
    const Row agent = registered_agent(db_);
    const std::int64_t credential_id = required_integer_param(params, "JobCredentialsId");
    std::optional<Row> connection = db_.get_connection_by_job_cred_id(credential_id);
    if (!connection) throw Error(app_output("FAILED_GET_CONNECTION", credential_id));
    const std::string kind = connection->text("ServerType").value_or("");
    const std::string name = connection->text("ConnectionName").value_or("");
    std::string connection_type = connection->text("ConnectionType").value_or("");
    if (connection_type.empty()) connection_type = TCP_IP_CONNECTION;
    db_.save_job_credential(credential_id, name, get_dbms_type_by_name(kind, connection_type));

    const json record = Connection::get_connection_params_to_test(*connection, agent);
    json databases = json::array();
    for (const std::string& database : DBMS(read_dbms_settings(record)).get_databases_names()) {
      if (!database.empty()) databases.push_back(json{{"Name", database}, {"State", 0}});
    }
    if (kind == MSSQL_CONST) throw Error(app_output("NOT_AVAILABLE_YET", "The SQL Server database details"));

    json answer{{"SqlServers", nullptr}, {"IsSuccess", true}, {"Message", ""}, {"Error", nullptr},
                {"SqlServersInfo", json{{name, databases}}}, {"LocalSqlServerInfos", nullptr}};
    mark_message_as_read(params, answer);
  });
}

}  // namespace dorvex
