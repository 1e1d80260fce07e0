/*
 * Reads a dump's header, lists a folder and builds argument strings; it starts no program and
 * keeps no state between calls. The name found by first_binlog_of_full_dump can serve as the lower
 * bound of binlogs_to_decode, while binlog_database_filter depends on neither.
 */
#include "dbms/binlog_replay.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace fs = std::filesystem;

std::optional<std::string> first_binlog_of_full_dump(const std::string& dump_path) {
  static const std::regex position(R"(^--\s+CHANGE\s+MASTER\s+TO\s+MASTER_LOG_FILE='([^']*)')");
  std::ifstream in(dump_path, std::ios::binary);
  std::string line;
  // A file that did not open fails the first getline, so the result is nothing rather than an
  // error.
  for (int read = 0; read < 257 && std::getline(in, line); ++read) {
    if (line.rfind("USE", 0) == 0) break;
    std::smatch match;
    if (std::regex_search(line, match, position)) return match[1].str();
  }
  return std::nullopt;
}

std::vector<std::string> binlogs_to_decode(const std::string& folder, const std::optional<std::string>& first,
                                           const std::string& skip_prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    // An empty prefix begins every name and would leave out all files, hence the first test.
    if (!skip_prefix.empty() && name.rfind(skip_prefix, 0) == 0) continue;
    // Compared as text, and first itself is kept: with "bin.000009", "bin.000008" is dropped and
    // "bin.000010" stays.
    if (first && name < *first) continue;
    names.push_back(name);
  }
  if (error) throw Error(app_output("MYSQL_BINLOG_FOLDER_UNREADABLE", folder, error.message()));
  // Directory order is unspecified, but logs must be replayed in sequence.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> binlog_database_filter(const std::string& old_name, const std::string& new_name,
                                                bool is_maria_db) {
  if (old_name == new_name) return {"--database=" + old_name};
  // mysqlbinlog reads a rule up to the first blank and silently keeps what came before it: a rule
  // "shop->shop copy" would send the rows to a database "shop". Such a name is refused instead.
  for (const std::string* name : {&old_name, &new_name}) {
    const bool blank = std::any_of(name->begin(), name->end(), [](unsigned char c) { return std::isspace(c); });
    if (blank || name->find("->") != std::string::npos) throw Error(app_output("MYSQL_BINLOG_NAME_NOT_REWRITABLE", *name));
  }
  // Renaming shop to shop2 on MySQL gives --database=shop2, --rewrite-db=shop2->db_something and
  // --rewrite-db=shop->shop2, in this order.
  return {"--database=" + (is_maria_db ? old_name : new_name), "--rewrite-db=" + new_name + "->db_something",
          "--rewrite-db=" + old_name + "->" + new_name};
}

}  // namespace dorvex
