// In-place edits of dump files, done line by line in the agent (no editor process, so names and
// texts placed into an edit are always literal). Each edit streams the file into a sibling
// temporary file and renames it over the original, so a failed edit leaves the dump as it was.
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

void add_lines_to_beginning_of_file(const std::string& path, const std::vector<std::string>& lines);
void remove_lines_containing(const std::string& path, const std::vector<std::string>& texts);
void remove_lines_beginning_with(const std::string& path, const std::vector<std::string>& prefixes);
// Deletes every run of lines that spells one of the statements: a one-line statement deletes each
// line beginning with it; a statement holding line breaks (a name with a line break in it) deletes
// the lines equal to its first pieces followed by a line beginning with its last piece.
void remove_statement_lines(const std::string& path, const std::vector<std::string>& statements);
// The dump as a restore feeds it to the client, written to out: first_lines, then every line
// that contains none of removed_texts and does not spell one of statements (as
// remove_statement_lines). A dump of many gigabytes is thus edited on its way, not rewritten
// once per edit; only a statement holding a line break (a name with one in it) is removed from
// the file itself first, as it needs a look at several lines.
void stream_dump_for_restore(const std::string& path, int out, const std::vector<std::string>& first_lines,
                             const std::vector<std::string>& removed_texts, const std::vector<std::string>& statements);
// "CREATE TABLE" at the start of a line (any letter case) becomes "CREATE TABLE IF NOT EXISTS".
void add_if_not_exists_to_create_table(const std::string& path);
// Removes every " AUTO_INCREMENT=<digits>" (any letter case).
void remove_auto_increment_from_dump(const std::string& path);

// The last non-empty line of a file (a dump's trailer, a binary log index's newest entry); empty
// when the file is empty or missing. Reads only the file's tail.
std::string last_line_of_file(const std::string& path);

}  // namespace dorvex
