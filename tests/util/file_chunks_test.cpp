/*
 * Checks that a file is delivered piece by piece, through the range form and through the reader
 * that fills a caller's string. The fixture writes a file with known bytes, and the tests compare
 * piece sizes and the joined content with it.
 */
#include "core/units_and_limits.h"
#include "util/file_chunks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "core/errors.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

class FileChunksTest : public ::testing::Test {
 protected:
  std::string make_file(std::size_t bytes) {
    std::string content;
    // The byte pattern repeats after 251 bytes, so pieces that are swapped or shifted show up in
    // the comparison.
    for (std::size_t i = 0; i < bytes; ++i) content += static_cast<char>(i * 7 % 251);
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    return content;
  }
  testing::TempDir dir_;
  // Built from dir_, which therefore has to be declared first.
  std::string path_ = dir_.path() + "data.bin";
};

TEST_F(FileChunksTest, YieldsFullPiecesThenTheRest) {
  struct Case {
    std::size_t file_size;
    std::size_t chunk_size;
    std::vector<std::size_t> pieces;
  };
  // A file that is an exact multiple of the chunk size ends without an empty piece, and an empty
  // file gives none. A chunk size of 0 behaves like 1.
  const Case cases[] = {
      {2 * CHUNK_SIZE + 5, CHUNK_SIZE, {CHUNK_SIZE, CHUNK_SIZE, 5}},
      {2 * CHUNK_SIZE, CHUNK_SIZE, {CHUNK_SIZE, CHUNK_SIZE}},
      {0, CHUNK_SIZE, {}},
      {10, 3, {3, 3, 3, 1}},
      {3, 0, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    std::string content = make_file(c.file_size);
    std::string joined;
    std::vector<std::size_t> sizes;
    for (const std::string& chunk : read_file_by_chunks(path_, c.chunk_size)) {
      sizes.push_back(chunk.size());
      joined += chunk;
    }
    EXPECT_EQ(sizes, c.pieces) << c.file_size << "/" << c.chunk_size;
    EXPECT_EQ(joined, content);
  }
}

TEST_F(FileChunksTest, ReadsAsItGoesNotAllAtOnce) {
  make_file(8);
  FileChunkReader reader(path_, 4);
  std::string chunk;
  ASSERT_TRUE(reader.next(chunk));
  EXPECT_EQ(chunk.size(), 4u);
  // Data appended after the first piece was read still arrives: nothing was read ahead.
  std::ofstream(path_, std::ios::binary | std::ios::app) << "tail";
  // The appending stream was a temporary that closed at the end of its statement, so its bytes are
  // in the file before reading resumes.
  std::string rest;
  while (reader.next(chunk)) rest += chunk;
  EXPECT_EQ(rest.size(), 8u);
  EXPECT_EQ(rest.substr(4), "tail");
}

TEST_F(FileChunksTest, MissingFileFailsAtOpen) {
  EXPECT_THROW(read_file_by_chunks(dir_.path() + "missing.bin"), Error);
  // The dereferenced temporary gives next() a string it can modify, and it lives until the whole
  // expression ends.
  EXPECT_THROW(FileChunkReader(dir_.path(), 4).next(*std::make_unique<std::string>()), Error);
}

}  // namespace
}  // namespace dorvex
