#include "jobs/trigger_document.h"

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "jobs/job_document.h"
#include "jobs/job_xml.h"
#include "util/strings.h"

namespace dorvex {

namespace {

using nlohmann::json;

json local_sql_server_settings(const pugi::xml_node& settings) {
  json files = json::array();
  for (const auto& group : xml_elements(settings, "Files")) {
    for (const auto& file : xml_elements(group, "File")) {
      files.push_back({{"Type", parse_whole_number("Type", xml_required_attribute(file, "Type"))},
                       {"Name", xml_required_attribute(file, "Name")},
                       {"Path", xml_required_attribute(file, "Path")}});
    }
  }
  return {{"CheckAfterRestore", xml_bool_attribute(settings, "CheckAfterRestore", false)},
          {"VerifyOnly", xml_bool_attribute(settings, "VerifyOnly", false)},
          {"Files", std::move(files)}};
}

json read_databases(const pugi::xml_node& element) {
  json databases = json::array();
  for (const auto& database : xml_elements(element, "Database")) {
    auto optional_text = [](std::optional<std::string> value) { return value ? json(*value) : json(nullptr); };
    pugi::xml_node local = xml_child(database, "LocalSqlServerSettings");
    databases.push_back({{"SourceDb", optional_text(xml_attribute(database, "SourceDatabase"))},
                         {"DestinationDb", optional_text(xml_attribute(database, "DestinationDatabase"))},
                         {"LocalSqlServerSettings", local ? local_sql_server_settings(local) : json(nullptr)}});
  }
  return databases;
}

json read_scripts(const pugi::xml_node& element) {
  json out = json::object();
  for (const auto& group : xml_elements(element)) {
    std::string tag = group.name();
    if (tag != "ScriptsBefore" && tag != "ScriptsAfter") continue;
    json scripts = json::array();
    for (const auto& entry : xml_elements(group, "ScriptEntry")) {
      auto timeout = xml_attribute(entry, "Timeout");
      const std::int64_t seconds = timeout ? script_timeout_seconds(*timeout) : script_timeout_seconds(std::nullopt);
      for (const auto& command : xml_elements(entry, "CommandScript")) {
        json lines = json::array();
        for (const auto& text : xml_elements(command, "Text")) {
          for (const auto& line : xml_elements(text, "Line")) lines.push_back(xml_text(line));
        }
        scripts.push_back({{"ScriptType", xml_attribute(command, "ScriptType") == std::optional<std::string>("Sql")
                                              ? SQL_SCRIPT_TYPE
                                              : CMD_SCRIPT_TYPE},
                           {"StopOnFailed", true},
                           {"Timeout", seconds},
                           {"Text", std::move(lines)}});
      }
    }
    out[tag] = std::move(scripts);
  }
  return out;
}

}  // namespace

std::string trigger_backup_type(std::string_view service_word) {
  for (const auto& [word, backup_word] : TRIGGER_BACKUP_TYPES) {
    if (word == service_word) return std::string(backup_word);
  }
  throw Error(app_output("FAILED_TRIGGER_BACKUP_TYPE", utf8_prefix(service_word, 100)));
}

json get_trigger_settings(std::string_view document) {
  JobXml xml(document);
  pugi::xml_node root = xml.root();
  json out = json::object();
  out["agent_id"] = xml_required_attribute(root, "AgentId");
  out["credential_id"] = xml_required_attribute(root, "JobCredentialsId");
  out["wait"] = xml_required_attribute(root, "WaitForComplete");
  pugi::xml_node destination = xml_child(root, "DestitnationId");  // the service's spelling
  out["destination_id"] = destination ? json(xml_text(destination)) : json(nullptr);
  out["databases"] = read_databases(xml_child(root, "Databases"));
  json types = json::array();
  for (const auto& type : xml_elements(xml_child(root, "BackupTypes"), "BackupType")) {
    types.push_back(trigger_backup_type(xml_required_attribute(type, "BackupType")));
  }
  out["backup_types"] = std::move(types);
  json scripts = read_scripts(xml_child(root, "Scripts"));
  for (const char* group : {"ScriptsBefore", "ScriptsAfter"}) {
    if (!scripts.contains(group)) scripts[group] = json::array();
  }
  out["restore_scripts"] = std::move(scripts);
  return out;
}

}  // namespace dorvex
