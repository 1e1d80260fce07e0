// The definitions of a database's base tables, kept inside each physical backup folder so that a
// restore can make again a table the server does not know (a fresh server, a table dropped since
// the backup) before importing its tablespace. Read with SHOW CREATE TABLE in one client session;
// stored as a JSON array of {"name", "create"} in TABLE_DEFINITIONS_FILE.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dbms/db_client.h"

namespace dorvex {

inline constexpr std::string_view TABLE_DEFINITIONS_FILE = "dorvex_table_definitions.json";

// name -> CREATE TABLE statement (the name unqualified).
using TableDefinitions = std::map<std::string, std::string>;

// The base tables of database, by name (read hex-encoded: any name survives).
std::vector<std::string> list_base_tables(DbClient& client, const std::string& client_path, const std::string& database);

TableDefinitions read_table_definitions(DbClient& client, const std::string& client_path, const std::string& database,
                                        const std::vector<std::string>& tables);

// Written as a new file (O_EXCL, 0600); read back, a missing file gives no definitions.
void write_table_definitions(const std::string& path, const TableDefinitions& definitions);
TableDefinitions load_table_definitions(const std::string& path);

// A field of the client's batch output with its escapes (\n, \t, \0, \\) undone.
std::string decode_batch_field(std::string_view field);

}  // namespace dorvex
