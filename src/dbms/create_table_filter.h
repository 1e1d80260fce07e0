// The dump edit "CREATE TABLE at the start of a line (any letter case) becomes CREATE TABLE IF NOT
// EXISTS", as a stream filter: bytes go in in chunks of any size and come out edited, holding at
// most one line head (64 bytes) back, so a dump of any size is edited in one pass with a fixed,
// small amount of memory (no line is ever held whole: extended INSERT lines run to megabytes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

class CreateTableFilter {
 public:
  // Appends the edited form of chunk to out (possibly less than all of it: a line head is held
  // until it can be judged).
  void feed(std::string_view chunk, std::string& out);
  // Appends what is still held; call once at the end of the input.
  void finish(std::string& out);

 private:
  void judge_head(std::string& out);

  bool at_line_start_ = true;
  std::string head_;  // the start of the current line, while it is being judged
};

// Writes first_lines (each followed by a line break), then everything readable from the descriptor
// in through the filter, to the descriptor out (out_name names it in errors). Throws Error at the
// first failed read or write.
void filter_create_table(int in, int out, const std::string& out_name, const std::vector<std::string>& first_lines = {});

// filter_create_table into a new file at path (created exclusively, mode 0600, no link followed; a
// stale file of that name is unlinked first), synced and closed. Throws Error naming the failure.
void copy_through_create_table_filter(int in, const std::string& path, const std::vector<std::string>& first_lines = {});

}  // namespace dorvex
