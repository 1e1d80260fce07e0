// Streaming a file in fixed-size pieces, so that memory stays flat however large the file is.
//
//   for (const std::string& chunk : read_file_by_chunks(path)) upload(chunk);
//
// Every piece but the last has exactly chunk_size bytes; an empty file yields no piece.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "core/units_and_limits.h"
#include "core/unique_fd.h"

namespace dorvex {

class FileChunkReader {
 public:
  // Opens the file; throws Error when it cannot be opened. A chunk_size of 0 counts as 1.
  FileChunkReader(std::string_view path, std::size_t chunk_size = CHUNK_SIZE);

  // The next piece into chunk; false at the end of the file. Throws Error on a read failure.
  bool next(std::string& chunk);

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    Iterator() = default;
    explicit Iterator(FileChunkReader* reader) : reader_(reader) { advance(); }
    reference operator*() const { return chunk_; }
    pointer operator->() const { return &chunk_; }
    Iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(const Iterator& other) const { return reader_ == other.reader_; }

   private:
    void advance() {
      if (reader_ && !reader_->next(chunk_)) reader_ = nullptr;
    }
    FileChunkReader* reader_ = nullptr;
    std::string chunk_;
  };

  // Single pass: begin() continues from wherever the reader stands.
  Iterator begin() { return Iterator(this); }
  Iterator end() { return Iterator(); }

 private:
  std::string path_;
  std::size_t chunk_size_;
  UniqueFd fd_;
};

// read_file_by_chunks: a reader over path in pieces of chunk_size (CHUNK_SIZE = 6400 by default).
FileChunkReader read_file_by_chunks(std::string_view path, std::size_t chunk_size = CHUNK_SIZE);

}  // namespace dorvex
