#include "dbms/dump_file_edits.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/errors.h"
#include "core/unique_fd.h"
#include "dbms/create_table_filter.h"
#include "util/strings.h"

namespace dorvex {

void rewrite_dump_file(const std::string& path, const std::function<std::optional<std::string>(std::string_view)>& edit,
                       const std::vector<std::string>& first_lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Cannot read the file \"" + path + "\"");
  const std::string temp_path = path + ".edit";
  {
    std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("Cannot write the file \"" + temp_path + "\"");
    for (const std::string& line : first_lines) out << line << '\n';
    std::string line;
    while (std::getline(in, line)) {
      const bool had_break = !in.eof();
      std::optional<std::string> kept = edit(line);
      if (!kept) continue;
      out << *kept;
      if (had_break) out << '\n';
    }
    out.flush();
    if (!out) {
      std::remove(temp_path.c_str());
      throw Error("Cannot write the file \"" + temp_path + "\"");
    }
  }
  if (std::rename(temp_path.c_str(), path.c_str()) != 0) {
    std::remove(temp_path.c_str());
    throw Error("Cannot replace the file \"" + path + "\"");
  }
}

void add_lines_to_beginning_of_file(const std::string& path, const std::vector<std::string>& lines) {
  rewrite_dump_file(path, [](std::string_view line) { return std::string(line); }, lines);
}

void remove_lines_containing(const std::string& path, const std::vector<std::string>& texts) {
  rewrite_dump_file(path, [&](std::string_view line) -> std::optional<std::string> {
    for (const std::string& text : texts)
      if (line.find(text) != std::string_view::npos) return std::nullopt;
    return std::string(line);
  });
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
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot read the file \"" + path + "\"");
    const std::string temp_path = path + ".edit";
    {
      std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
      bool last_had_break = true;
      auto flush_first_held = [&] {
        out << held.front();
        if (held.size() > 1 || last_had_break) out << '\n';
        held.erase(held.begin());
      };
      std::string line;
      while (std::getline(in, line)) {
        last_had_break = !in.eof();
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
        out << held[i];
        if (i + 1 < held.size() || last_had_break) out << '\n';
      }
      out.flush();
      if (!out) {
        std::remove(temp_path.c_str());
        throw Error("Cannot write the file \"" + temp_path + "\"");
      }
    }
    if (std::rename(temp_path.c_str(), path.c_str()) != 0) throw Error("Cannot replace the file \"" + path + "\"");
  }
}

void stream_dump_for_restore(const std::string& path, int out, const std::vector<std::string>& first_lines,
                             const std::vector<std::string>& removed_texts, const std::vector<std::string>& statements) {
  std::vector<std::string> one_line;
  std::vector<std::string> several_lines;
  for (const std::string& statement : statements) {
    (statement.find('\n') == std::string::npos ? one_line : several_lines).push_back(statement);
  }
  // Statements that span lines go first: a one-line removal (a bare "CREATE DATABASE") could
  // otherwise take the first line of such a statement and leave the rest of it in the dump.
  if (!several_lines.empty()) remove_statement_lines(path, several_lines);
  auto kept = [&](std::string_view line) {
    for (const std::string& text : removed_texts)
      if (line.find(text) != std::string_view::npos) return false;
    for (const std::string& prefix : one_line)
      if (line.substr(0, prefix.size()) == prefix) return false;
    return true;
  };

  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Cannot read the file \"" + path + "\"");
  constexpr std::size_t FLUSH_AT = 1 << 20;
  std::string pending;
  pending.reserve(FLUSH_AT * 2);
  auto flush = [&] {
    std::size_t done = 0;
    while (done < pending.size()) {
      const ssize_t n = ::write(out, pending.data() + done, pending.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error("Cannot pass on the dump \"" + path + "\": " + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    pending.clear();
  };
  for (const std::string& line : first_lines) pending.append(line).push_back('\n');
  std::string line;
  while (std::getline(in, line)) {
    const bool had_break = !in.eof();
    if (!kept(line)) continue;
    pending += line;
    if (had_break) pending.push_back('\n');
    if (pending.size() >= FLUSH_AT) flush();
  }
  if (in.bad()) throw Error("Cannot read the file \"" + path + "\"");
  flush();
}

void add_if_not_exists_to_create_table(const std::string& path) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) throw Error("Cannot read the file \"" + path + "\"");
  const std::string temp_path = path + ".edit";
  try {
    copy_through_create_table_filter(in.get(), temp_path);
  } catch (...) {
    std::remove(temp_path.c_str());
    throw;
  }
  if (std::rename(temp_path.c_str(), path.c_str()) != 0) {
    std::remove(temp_path.c_str());
    throw Error("Cannot replace the file \"" + path + "\"");
  }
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
