#include "dbms/mysql_dump_options.h"

#include "core/app_output.h"
#include "core/errors.h"
#include "native/shell_words.h"

namespace dorvex {

static std::vector<std::string> column_statistics(const MySqlJobOptions& job) {
  if (!job.my_sql_column_statistics) return {};
  return {*job.my_sql_column_statistics ? "--column-statistics=1" : "--column-statistics=0"};
}

std::vector<std::string> mysqldump_job_options(const MySqlJobOptions& job) {
  std::vector<std::string> options;
  auto add_if = [&](bool on, std::string_view option) {
    if (on) options.emplace_back(option);
  };
  add_if(job.my_sql_use_transaction, "--single-transaction");
  add_if(job.my_lock_tables, "--lock-tables");
  if (!job.my_sql_compatibility.empty()) options.push_back("--compatible=" + job.my_sql_compatibility);
  for (std::string& option : column_statistics(job)) options.push_back(std::move(option));
  add_if(job.my_sql_include_comments, "--comments");
  add_if(job.my_sql_drop_table, "--add-drop-table");
  add_if(job.my_sql_back_quotes, "--quote-names");
  add_if(job.my_sql_procedure_function, "--routines");
  add_if(job.my_events, "--events");
  add_if(job.my_no_create_database_statement, "--no-create-db");
  add_if(job.my_sql_columns, "--complete-insert");
  add_if(job.my_sql_extended, "--extended-insert");
  options.push_back("--max-allowed-packet=" + job.my_max_allowed_packet + "M");
  add_if(job.my_sql_ignore, "--insert-ignore");
  add_if(job.my_sql_hex_for_blob, "--hex-blob");
  add_if(job.my_sql_type, "--replace");
  if (job.my_sql_data && !job.my_sql_structure) options.emplace_back("--no-create-info");
  if (job.my_sql_structure && !job.my_sql_data) options.emplace_back("--no-data");
  for (std::string& word : split_shell_words(job.my_extra_command_line_parameters)) options.push_back(std::move(word));
  return options;
}

std::vector<std::string> mysql_schema_checksum_options(const MySqlJobOptions& job) {
  std::vector<std::string> options{"--no-create-db", "--no-data",   "--single-transaction", "--quick",
                                   "--routines",     "--skip-add-drop-table", "--skip-comments",
                                   "--skip-dump-date", "--triggers", "--events", "--compact", "--force",
                                   "--no-tablespaces", "--skip-add-locks", "--skip-tz-utc"};
  for (std::string& option : column_statistics(job)) options.push_back(std::move(option));
  return options;
}

}  // namespace dorvex
