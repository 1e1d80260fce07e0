/*
 * Finds the client's version in the psql output, reduces it to a table key and derives the option
 * list for that key. The three public functions are steps of one path: the result of
 * parse_psql_version goes into psql_version_key, and that key into allowed_pg_dump_options. The
 * table stores only differences between versions, so a list is built by replaying the rows from
 * the oldest up to the wanted one.
 */
#include "native/pg_dump_options.h"

#include <algorithm>
#include <cctype>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

// One or two digits, then up to two more groups of a point and one or two digits.
bool looks_like_version(std::string_view word) {
  int groups = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
    // An empty group refuses words such as "14." and ".5"; the length limit refuses a year such as
    // 2023.
    if (i == start || i - start > 2) return false;
    ++groups;
    if (i == word.size()) return groups <= 3;
    if (word[i] != '.') return false;
    ++i;
  }
}

// The views point at string literals, so they stay valid for the life of the program.
struct VersionDelta {
  std::string_view key;
  std::vector<std::string_view> added;
  std::vector<std::string_view> removed;
};

// The starting set that the rows of deltas() change; an edit here reaches every later version that
// does not remove the name again.
const std::vector<std::string_view>& first_row() {
  static const std::vector<std::string_view> row = {
      "-Ft", "-a", "--data-only", "-b", "--blobs", "-c", "--clean", "-C", "--create", "-d", "--inserts", "-D",
      "--column-inserts", "--attribute-inserts", "-f", "--file", "-F", "--format", "-i", "--ignore-version", "-n",
      "--schema", "-o", "--oids", "-O", "--no-owner", "-R", "--no-reconnect", "-s", "--schema-only", "-S",
      "--superuser", "-t", "--table", "-v", "--verbose", "-x", "--no-privileges", "--no-acl", "-X",
      "--disable-dollar-quoting", "--disable-triggers", "--use-set-session-authorization", "-Z", "--compress",
      "-h", "--host", "-p", "--port", "-U", "-W"};
  return row;
}

// Each row is the previous one with these changes; the first key is the first row itself.
const std::vector<VersionDelta>& deltas() {
  // Rows must stay in ascending version order, since each builds on the one before. An option may
  // leave and come back: "-d" goes with 8.4 and returns with 9.3.
  static const std::vector<VersionDelta> table = {
      {"7.3", {}, {}},
      {"7.4", {}, {"--disable-dollar-quoting"}},
      {"8.0", {"--disable-dollar-quoting"}, {}},
      {"8.1", {"-E", "--encoding"}, {"-b", "--blobs"}},
      {"8.2", {"-b", "--blobs", "-N", "--exclude-schema", "-T", "--exclude-table"},
       {"-X", "--use-set-session-authorization"}},
      {"8.3", {"--username", "--password"}, {}},
      {"8.4", {"--binary-upgrade", "--lock-wait-timeout", "--no-tablespaces", "--role", "-w", "--no-password"},
       {"-d", "-D"}},
      {"9.0", {"-?", "--help", "-V", "--version"}, {}},
      {"9.1",
       {"--no-security-labels", "--no-unlogged-table-data", "--quote-all-identifiers", "--serializable-deferrable"},
       {"-Ft"}},
      {"9.2", {"--exclude-table-data", "--section"}, {}},
      {"9.3",
       {"-d", "--dbname", "-j", "--jobs", "--no-synchronized-snapshots", "--use-set-session-authorization", "-Fc"},
       {}},
      {"9.4", {"--if-exists", "-Fd"}, {}},
      {"9.5", {"--enable-row-security", "--snapshot"}, {"-i", "--ignore-version"}},
      {"9.6", {"--strict-names"}, {}},
      {"10", {"-B", "--no-blobs", "--no-publications", "--no-subscriptions", "--no-sync"}, {}},
      {"11", {"--load-via-partition-root", "--no-comments"}, {}},
      {"12", {"--extra-float-digits", "--on-conflict-do-nothing", "--rows-per-insert"}, {"-o", "--oids"}},
      {"13", {"--include-foreign-data"}, {"-Fc", "-Fd"}},
  };
  return table;
}

}  // namespace

std::string parse_psql_version(std::string_view output) {
  std::string found;
  std::size_t i = 0;
  while (i < output.size()) {
    while (i < output.size() && std::isspace(static_cast<unsigned char>(output[i]))) ++i;
    std::size_t start = i;
    while (i < output.size() && !std::isspace(static_cast<unsigned char>(output[i]))) ++i;
    if (i > start) {
      std::string_view word = output.substr(start, i - start);
      // A later match overwrites an earlier one. In "psql (PostgreSQL) 14.5 (Ubuntu 14.5-1)" only
      // the bare 14.5 passes, as brackets and hyphens are refused.
      if (looks_like_version(word)) found = std::string(word);
    }
  }
  if (found.empty()) throw Error(std::string(app_output("PSQL_VERSION_NOT_FOUND")));
  return found;
}

std::string psql_version_key(std::string_view version) {
  std::size_t dot = version.find('.');
  if (dot == std::string_view::npos) return std::string(version);
  std::string_view major = version.substr(0, dot);
  // From 10 on the major number alone is the key; up to 9 the first two groups are. Text before
  // the point that does not start with a number makes stoi throw.
  if (std::stoi(std::string(major)) > 9) return std::string(major);
  std::size_t second = version.find('.', dot + 1);
  // With no second point the position is npos and substr keeps the whole text, so 9.6 stays 9.6.
  return std::string(version.substr(0, second));
}

std::vector<std::string> allowed_pg_dump_options(std::string_view version_key) {
  const auto& table = deltas();
  // A key that is not in the table never stops the loop below, so it gets the result of all rows,
  // that of the last one.
  bool known = std::any_of(table.begin(), table.end(), [&](const auto& d) { return d.key == version_key; });
  std::vector<std::string_view> row = first_row();
  for (const auto& delta : table) {
    for (auto name : delta.removed) std::erase(row, name);
    for (auto name : delta.added) row.push_back(name);
    // The break comes after the row's own changes: key 7.4 already lacks
    // "--disable-dollar-quoting", and key 8.0 has it again.
    if (known && delta.key == version_key) break;
  }
  return {row.begin(), row.end()};
}

}  // namespace dorvex
