#include "dbms/table_definitions.h"

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "dbms/sql_quoting.h"
#include "util/strings.h"
#include "util/working_area.h"

namespace dorvex {

std::vector<std::string> list_base_tables(DbClient& client, const std::string& client_path, const std::string& database) {
  const std::string listing = "SELECT HEX(TABLE_NAME) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                              mysql_string(database) + " AND TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_NAME;";
  const std::string output = client.run(client_path, {"--batch", "--skip-column-names"}, CommandInput::text(listing));
  std::vector<std::string> tables;
  for (const std::string& line : split_lines(output)) {
    if (trim_white_space(line).empty()) continue;
    std::optional<std::string> table = hex_decode(trim_white_space(line));
    if (!table) throw Error(app_output("DBMS_UNEXPECTED_OUTPUT", "mysql", line));
    tables.push_back(std::move(*table));
  }
  return tables;
}

TableDefinitions read_table_definitions(DbClient& client, const std::string& client_path, const std::string& database,
                                        const std::vector<std::string>& tables) {
  TableDefinitions definitions;
  if (tables.empty()) return definitions;
  std::string statements;
  for (const std::string& table : tables)
    statements += "SHOW CREATE TABLE " + mysql_identifier(database) + "." + mysql_identifier(table) + ";\n";
  const std::string output = client.run(client_path, {"--batch", "--skip-column-names"}, CommandInput::text(statements));
  std::size_t index = 0;
  for (const std::string& line : split_lines(output)) {
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || index >= tables.size()) throw Error(app_output("DBMS_UNEXPECTED_OUTPUT", "mysql", line));
    // The rows come in the order asked; the name column is the table's own.
    definitions[tables[index++]] = decode_batch_field(std::string_view(line).substr(tab + 1));
  }
  if (index != tables.size()) throw Error(app_output("DBMS_UNEXPECTED_OUTPUT", "mysql", output));
  return definitions;
}

void write_table_definitions(const std::string& path, const TableDefinitions& definitions) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, create] : definitions) list.push_back({{"name", name}, {"create", create}});
  UniqueFd fd = create_new_file(path, 0600);
  write_all(fd.get(), list.dump(), path);
}

TableDefinitions load_table_definitions(const std::string& path) {
  TableDefinitions definitions;
  std::ifstream in(path, std::ios::binary);
  if (!in) return definitions;
  const nlohmann::json list = nlohmann::json::parse(in, nullptr, false);
  if (!list.is_array()) return definitions;
  for (const nlohmann::json& item : list) {
    if (item.is_object() && item.contains("name") && item["name"].is_string() && item.contains("create") &&
        item["create"].is_string())
      definitions[item["name"].get<std::string>()] = item["create"].get<std::string>();
  }
  return definitions;
}

std::string decode_batch_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char next = field[++i];
    out += next == 'n' ? '\n' : next == 't' ? '\t' : next == '0' ? '\0' : next;
  }
  return out;
}

}  // namespace dorvex
