#include "dbms/dump_file_edits.h"

#include <fstream>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "dbms/client_command_check.h"
#include "dbms/create_table_filter.h"
#include "dbms/dump_io.h"
#include "util/strings.h"

namespace dorvex {

namespace {

// Edited text is passed on in pieces of about this size.
constexpr std::size_t FLUSH_AT = 1 << 20;

}  // namespace

void rewrite_dump_file_from(int in, const std::string& path,
                            const std::function<std::optional<std::string>(std::string_view)>& edit,
                            const std::vector<std::string>& first_lines) {
  ReplacementFile out(path);
  std::string pending;
  for (const std::string& line : first_lines) pending.append(line).push_back('\n');
  DumpLineReader reader(in, path);
  std::string line;
  bool had_break = false;
  while (reader.next(line, had_break)) {
    std::optional<std::string> kept = edit(line);
    if (!kept) continue;
    pending += *kept;
    if (had_break) pending.push_back('\n');
    if (pending.size() >= FLUSH_AT) {
      out.write(pending);
      pending.clear();
    }
  }
  out.write(pending);
  out.commit();
}

void rewrite_dump_file(const std::string& path, const std::function<std::optional<std::string>(std::string_view)>& edit,
                       const std::vector<std::string>& first_lines) {
  UniqueFd in = open_dump_for_reading(path);
  rewrite_dump_file_from(in.get(), path, edit, first_lines);
}

void add_lines_to_beginning_of_file(const std::string& path, const std::vector<std::string>& lines) {
  rewrite_dump_file(path, [](std::string_view line) { return std::string(line); }, lines);
}

void remove_lines_beginning_with(const std::string& path, const std::vector<std::string>& prefixes) {
  rewrite_dump_file(path, [&](std::string_view line) -> std::optional<std::string> {
    for (const std::string& prefix : prefixes)
      if (line.substr(0, prefix.size()) == prefix) return std::nullopt;
    return std::string(line);
  });
}

static std::vector<std::string> pieces_of(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

void remove_statement_lines(const std::string& path, const std::vector<std::string>& statements) {
  for (const std::string& statement : statements) {
    const std::vector<std::string> pieces = pieces_of(statement);
    if (pieces.size() == 1) {
      remove_lines_beginning_with(path, pieces);
      continue;
    }
    // Lines that may start a match are held back until the match completes or fails.
    std::vector<std::string> held;
    UniqueFd in = open_dump_for_reading(path);
    ReplacementFile out(path);
    bool last_had_break = true;
    auto flush_first_held = [&] {
      out.write(held.front());
      if (held.size() > 1 || last_had_break) out.write("\n");
      held.erase(held.begin());
    };
    DumpLineReader reader(in.get(), path);
    std::string line;
    while (reader.next(line, last_had_break)) {
      held.push_back(line);
      while (!held.empty()) {
        bool matching = true;
        for (std::size_t i = 0; i < held.size() && matching; ++i) {
          if (i + 1 < pieces.size()) matching = held[i] == pieces[i];
          else matching = held[i].rfind(pieces.back(), 0) == 0;
        }
        if (matching && held.size() == pieces.size()) held.clear();
        if (matching) break;
        flush_first_held();
      }
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
      out.write(held[i]);
      if (i + 1 < held.size() || last_had_break) out.write("\n");
    }
    out.commit();
  }
}

bool is_mysqldump_binlog_statement(std::string_view line) {
  // mysqldump writes them at the start of their own line, some inside a versioned comment.
  if (line.starts_with("/*!")) {
    std::size_t at = 3;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    if (at == 3 || at >= line.size() || line[at] != ' ') return false;
    line.remove_prefix(at + 1);
  }
  for (std::string_view variable : {std::string_view("SET @@SESSION.SQL_LOG_BIN"), std::string_view("SET @@GLOBAL.GTID_PURGED")}) {
    if (!line.starts_with(variable)) continue;
    std::string_view rest = line.substr(variable.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '=') return true;
  }
  return false;
}

void stream_dump_for_restore(const std::string& path, int out, const RestoreStreamEdits& edits) {
  std::vector<std::string> one_line;
  std::vector<std::string> several_lines;
  for (const std::string& statement : edits.statements) {
    (statement.find('\n') == std::string::npos ? one_line : several_lines).push_back(statement);
  }
  // Statements that span lines go first: a one-line removal (a bare "CREATE DATABASE") could
  // otherwise take the first line of such a statement and leave the rest of it in the dump.
  if (!several_lines.empty()) remove_statement_lines(path, several_lines);
  // A GTID set of several servers continues on the next lines up to the statement's ";".
  bool in_binlog_statement = false;
  auto kept = [&](std::string_view line) {
    if (in_binlog_statement || (edits.drop_binlog_statements && is_mysqldump_binlog_statement(line))) {
      std::string_view text = line;
      while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
      in_binlog_statement = !(text.ends_with(";"));
      return false;
    }
    for (const std::string& prefix : one_line)
      if (line.substr(0, prefix.size()) == prefix) return false;
    return true;
  };

  UniqueFd in = open_dump_for_reading(path);
  DumpLineReader reader(in.get(), path);
  std::string pending;
  pending.reserve(FLUSH_AT * 2);
  auto flush = [&] {
    write_all(out, pending, "the restore's pipe");
    pending.clear();
  };
  for (const std::string& line : edits.first_lines) pending.append(line).push_back('\n');
  std::string line;
  bool had_break = false;
  while (reader.next(line, had_break)) {
    if (edits.refuse_client_commands) {
      if (std::optional<std::string> command = mysql_client_command_in(line))
        throw Error(app_output("RESTORE_DUMP_CLIENT_COMMAND", path, reader.line_number(), *command, line.substr(0, 80)));
    }
    if (!kept(line)) continue;
    pending += line;
    if (had_break) pending.push_back('\n');
    if (pending.size() >= FLUSH_AT) flush();
  }
  flush();
}

void add_if_not_exists_to_create_table(const std::string& path) {
  UniqueFd in = open_dump_for_reading(path);
  ReplacementFile out(path);
  filter_create_table(in.get(), out.fd(), out.temp_path());
  out.commit();
}

void remove_auto_increment_from_dump(const std::string& path) {
  static constexpr std::string_view key = " auto_increment=";
  rewrite_dump_file(path, [](std::string_view line) {
    std::string out;
    const std::string lower = to_lower_ascii(line);
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t found = lower.find(key, at);
      if (found == std::string::npos) break;
      std::size_t end = found + key.size();
      std::size_t digits = end;
      while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
      if (digits == end) {
        out.append(line.substr(at, end - at));
        at = end;
        continue;
      }
      out.append(line.substr(at, found - at));
      at = digits;
    }
    out.append(line.substr(at));
    return out;
  });
}

std::string last_line_of_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  const std::streamoff size = in.tellg();
  const std::streamoff tail = std::min<std::streamoff>(size, 64 * 1024);
  in.seekg(size - tail);
  std::string text(static_cast<std::size_t>(tail), '\0');
  in.read(text.data(), tail);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace dorvex
