// File access of the dump passes: a dump is read through a descriptor opened without following a
// link, line by line in pieces of a fixed size, and every rewrite goes to a fresh sibling file that
// replaces the dump only when every read, write, fsync and close of the pass succeeded. A read
// error therefore never leaves a truncated dump in place of a whole one.
//
// Files are made with replace_with_new_file (util/working_area.h): mode 0600, O_EXCL|O_NOFOLLOW
// after the name is unlinked, so a link or a file planted under the name is never followed or reused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/unique_fd.h"
#include "util/working_area.h"  // replace_with_new_file, write_all

namespace dorvex {

// Opens an existing regular file for reading (no link followed). Throws Error naming the file.
UniqueFd open_dump_for_reading(const std::string& path);

// Lines of a descriptor, read in pieces of a fixed size; memory holds one line and one piece.
class DumpLineReader {
 public:
  DumpLineReader(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  // The next line without its line break; false at the end of the input. had_break tells whether
  // a line break ended it (the last line of a file may have none). A read error throws Error.
  bool next(std::string& line, bool& had_break);
  // Number of the line next() returned last, counted from 1.
  std::size_t line_number() const { return line_number_; }

 private:
  bool fill();

  int fd_;
  std::string name_;
  std::string buffer_;
  std::size_t at_ = 0;
  bool ended_ = false;
  std::size_t line_number_ = 0;
};

// A new version of a file, written beside it as "<path>.edit" and renamed over it by commit().
// Dropped without commit(), it removes the partial file and leaves the original untouched.
class ReplacementFile {
 public:
  explicit ReplacementFile(std::string path);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  int fd() const { return out_.get(); }
  const std::string& temp_path() const { return temp_path_; }
  void write(std::string_view data) { write_all(out_.get(), data, temp_path_); }
  // fsync, close and rename, each checked; throws Error (the original stays) on any failure.
  void commit();

 private:
  std::string path_;
  std::string temp_path_;
  UniqueFd out_;
  bool committed_ = false;
};

}  // namespace dorvex
