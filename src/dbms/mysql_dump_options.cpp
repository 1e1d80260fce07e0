#include "dbms/mysql_dump_options.h"

#include "core/app_output.h"
#include "core/errors.h"
#include "native/shell_words.h"

namespace dorvex {

static std::vector<std::string> column_statistics(const DbmsRecord& record) {
  std::optional<bool> value = record.optional_flag("My_SqlColumnStatistics");
  if (!value) return {};
  return {*value ? "--column-statistics=1" : "--column-statistics=0"};
}

std::vector<std::string> mysqldump_job_options(const DbmsRecord& record) {
  std::vector<std::string> options;
  auto add_if = [&](std::string_view key, bool fallback, std::string_view option) {
    if (record.flag(key, fallback)) options.emplace_back(option);
  };
  add_if("My_SqlUseTransaction", false, "--single-transaction");
  add_if("My_LockTables", true, "--lock-tables");
  if (std::string compat = record.text("My_SQLCompatibility"); !compat.empty())
    options.push_back("--compatible=" + compat);
  for (std::string& option : column_statistics(record)) options.push_back(std::move(option));
  add_if("My_SQLIncludeComments", true, "--comments");
  add_if("My_SqlDropTable", false, "--add-drop-table");
  add_if("My_SqlBackQuotes", true, "--quote-names");
  add_if("My_SqlProcedureFunction", false, "--routines");
  add_if("My_Events", false, "--events");
  add_if("My_NoCreateDatabaseStatement", true, "--no-create-db");
  add_if("My_SqlColumns", true, "--complete-insert");
  add_if("My_SqlExtended", true, "--extended-insert");
  std::string packet = record.text("My_MaxAllowedPacket", "1024");
  if (packet.empty()) packet = "1024";
  options.push_back("--max-allowed-packet=" + packet + "M");
  add_if("My_SqlIgnore", false, "--insert-ignore");
  add_if("My_SqlHexForBlob", true, "--hex-blob");
  add_if("My_SqlType", false, "--replace");
  const bool data = record.flag("My_SqlData", true);
  const bool structure = record.flag("My_SqlStructure", true);
  if (data && !structure) options.emplace_back("--no-create-info");
  if (structure && !data) options.emplace_back("--no-data");
  for (std::string& word : split_shell_words(record.text("My_ExtraCommandLineParameters")))
    options.push_back(std::move(word));
  return options;
}

std::vector<std::string> mysql_schema_checksum_options(const DbmsRecord& record) {
  std::vector<std::string> options{"--no-create-db", "--no-data",   "--single-transaction", "--quick",
                                   "--routines",     "--skip-add-drop-table", "--skip-comments",
                                   "--skip-dump-date", "--triggers", "--events", "--compact", "--force",
                                   "--no-tablespaces", "--skip-add-locks", "--skip-tz-utc"};
  for (std::string& option : column_statistics(record)) options.push_back(std::move(option));
  return options;
}

}  // namespace dorvex
