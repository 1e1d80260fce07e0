#include "dbms/create_table_filter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/unique_fd.h"
#include "dbms/dump_io.h"
#include "util/strings.h"

namespace dorvex {

namespace {

constexpr std::string_view CREATE_TABLE = "create table";
constexpr std::string_view IF_NOT_EXISTS = "if not exists";
// Enough of a line to see "CREATE TABLE", blanks and "IF NOT EXISTS".
constexpr std::size_t HEAD_SIZE = 64;
constexpr std::size_t BUFFER_SIZE = 1 << 20;

}  // namespace

void CreateTableFilter::judge_head(std::string& out) {
  std::string_view head = head_;
  if (head.size() >= CREATE_TABLE.size() && to_lower_ascii(head.substr(0, CREATE_TABLE.size())) == CREATE_TABLE) {
    std::string_view rest = head.substr(CREATE_TABLE.size());
    const std::size_t words = rest.find_first_not_of(" \t");
    const bool already = words != std::string_view::npos &&
                         to_lower_ascii(rest.substr(words, IF_NOT_EXISTS.size())) == IF_NOT_EXISTS;
    if (!already) {
      out += "CREATE TABLE IF NOT EXISTS";
      out += rest;
      head_.clear();
      return;
    }
  }
  out += head;
  head_.clear();
}

void CreateTableFilter::feed(std::string_view chunk, std::string& out) {
  while (!chunk.empty()) {
    if (at_line_start_) {
      const std::size_t wanted = HEAD_SIZE - head_.size();
      const std::size_t line_end = chunk.substr(0, wanted).find('\n');
      const std::size_t take = line_end == std::string_view::npos ? std::min(wanted, chunk.size()) : line_end + 1;
      head_.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      if (line_end != std::string_view::npos) {
        judge_head(out);  // a whole short line: the next byte starts a line again
      } else if (head_.size() == HEAD_SIZE) {
        judge_head(out);
        at_line_start_ = false;
      }
      continue;
    }
    const std::size_t line_end = chunk.find('\n');
    if (line_end == std::string_view::npos) {
      out += chunk;
      return;
    }
    out += chunk.substr(0, line_end + 1);
    chunk.remove_prefix(line_end + 1);
    at_line_start_ = true;
  }
}

void CreateTableFilter::finish(std::string& out) {
  if (!head_.empty()) judge_head(out);
  at_line_start_ = true;
}

void filter_create_table(int in, int out, const std::string& out_name, const std::vector<std::string>& first_lines) {
  CreateTableFilter filter;
  std::vector<char> buffer(BUFFER_SIZE);
  std::string edited;
  edited.reserve(BUFFER_SIZE + HEAD_SIZE * 2);
  for (const std::string& line : first_lines) edited += line + '\n';
  write_all(out, edited, out_name);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("Cannot read the dump: " + std::string(std::strerror(errno)));
    edited.clear();
    if (n == 0) {
      filter.finish(edited);
      write_all(out, edited, out_name);
      break;
    }
    filter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), edited);
    write_all(out, edited, out_name);
  }
}

void copy_through_create_table_filter(int in, const std::string& path, const std::vector<std::string>& first_lines) {
  UniqueFd out = replace_with_new_file(path);
  filter_create_table(in, out.get(), path, first_lines);
  if (::fsync(out.get()) != 0 || out.reset() != 0)
    throw Error("Cannot write the file \"" + path + "\": " + std::strerror(errno));
}

}  // namespace dorvex
