// The Content-MD5 values of a multipart upload's parts, computed from the file ahead of the
// parts' sending one bounded slice at a time. The part transfer loop (s3_multipart.cpp) hashes a
// slice between its turns on the wire, so the digest of the next part is ready when a place
// frees and no transfer waits while a whole part is read and hashed. Parts are hashed in order,
// each once (a part sent again keeps its digest); memory is one slice whatever the part size.
//
// Errors: Error (DESTINATION_FILE_OPERATION_FAILED) when the file cannot be read to the end of
// the part being hashed. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dorvex {

// Base64 of the MD5 of length bytes of fd from offset (a Content-MD5 header's value).
std::string content_md5(int fd, std::int64_t offset, std::int64_t length);

class S3PartDigests {
 public:
  // The parts of size bytes of fd, part_bytes each (the last one shorter).
  S3PartDigests(int fd, std::int64_t size, std::int64_t part_bytes);
  ~S3PartDigests();
  S3PartDigests(const S3PartDigests&) = delete;
  S3PartDigests& operator=(const S3PartDigests&) = delete;

  // Hashes the next slice of the first part not hashed yet, when that part's number is at most
  // up_to. Returns whether it did (false: nothing left up to there).
  bool advance(int up_to);
  // Whether part number is hashed already.
  bool ready(int number) const { return static_cast<int>(done_.size()) >= number; }
  // The Content-MD5 of part number (from 1), hashing at once what is left of it and of the
  // parts before it.
  std::string of(int number);

 private:
  struct Running;
  int fd_;
  std::int64_t size_;
  std::int64_t part_bytes_;
  std::vector<std::string> done_;  // the digests of parts 1..done_.size()
  std::unique_ptr<Running> running_;  // the part being hashed
  std::string slice_;
};

}  // namespace dorvex
