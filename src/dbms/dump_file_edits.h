// In-place edits of dump files, done line by line in the agent (no editor process, so names and
// texts placed into an edit are always literal). Each edit streams the file into a fresh sibling
// file (dump_io.h: created exclusively, no link followed) and renames it over the original only
// when every read, write, fsync and close succeeded, so a failed edit leaves the dump as it was.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

// Rewrites every line (without its line break) through edit: nothing deletes the line.
// first_lines are written before the first line. Throws Error when the file cannot be read or written.
void rewrite_dump_file(const std::string& path, const std::function<std::optional<std::string>(std::string_view)>& edit,
                       const std::vector<std::string>& first_lines = {});
// As rewrite_dump_file, reading from in (already open) instead of opening path.
void rewrite_dump_file_from(int in, const std::string& path,
                            const std::function<std::optional<std::string>(std::string_view)>& edit,
                            const std::vector<std::string>& first_lines = {});

void add_lines_to_beginning_of_file(const std::string& path, const std::vector<std::string>& lines);
void remove_lines_beginning_with(const std::string& path, const std::vector<std::string>& prefixes);
// Deletes every run of lines that spells one of the statements: a one-line statement deletes each
// line beginning with it; a statement holding line breaks (a name with a line break in it) deletes
// the lines equal to its first pieces followed by a line beginning with its last piece.
void remove_statement_lines(const std::string& path, const std::vector<std::string>& statements);
// What a MySQL restore changes in the dump on its way to the client.
struct RestoreStreamEdits {
  std::vector<std::string> first_lines;  // written before the dump
  // Drops mysqldump's statements that set the session's binary logging or the GTID history
  // (is_mysqldump_binlog_statement, with the lines a long GTID set continues on).
  bool drop_binlog_statements = false;
  std::vector<std::string> statements;  // removed as remove_statement_lines does
  // Fails the stream at the first line mysql_client_command_in() refuses, before passing it on.
  bool refuse_client_commands = false;
};

// Whether a line is one of the statements mysqldump writes to switch the binary log off for the
// restore or to set the GTID history: "SET @@SESSION.SQL_LOG_BIN" or "SET @@GLOBAL.GTID_PURGED"
// and "=", at the start of the line or of a versioned comment ("/*!50717 SET ..."). A line of data
// never starts so: mysqldump escapes line breaks inside values.
bool is_mysqldump_binlog_statement(std::string_view line);

// The dump as a restore feeds it to the client, written to out with the edits made on the way. A
// dump of many gigabytes is thus edited in one pass, not rewritten once per edit; only a statement
// holding a line break (a name with one in it) is removed from the file itself first, as it needs
// a look at several lines.
void stream_dump_for_restore(const std::string& path, int out, const RestoreStreamEdits& edits);
// "CREATE TABLE" at the start of a line (any letter case) becomes "CREATE TABLE IF NOT EXISTS".
void add_if_not_exists_to_create_table(const std::string& path);
// Removes every " AUTO_INCREMENT=<digits>" (any letter case).
void remove_auto_increment_from_dump(const std::string& path);

// The last non-empty line of a file (a dump's trailer, a binary log index's newest entry); empty
// when the file is empty or missing. Reads only the file's tail.
std::string last_line_of_file(const std::string& path);

}  // namespace dorvex
