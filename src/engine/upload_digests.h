// The digests of the files of one backup as they are sent: each file's SHA-256 and size are
// computed once (one streaming read, however large the file and however many destinations get
// it) and recorded in the local store for every destination that received the file, keyed by
// where it is stored there. A later download from that destination is checked against them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "store/local_db.h"

namespace dorvex {

class UploadDigests {
 public:
  UploadDigests(LocalDB& db, std::size_t file_count) : db_(db), digests_(file_count) {}

  // Records the digest of file number index (at local_path) as stored under key; computes it on
  // the first call for that file. Raises when the file cannot be read or the store refuses.
  void record(std::size_t index, const std::string& local_path, const StoredFileKey& key);

 private:
  LocalDB& db_;
  std::vector<std::optional<StoredFileDigest>> digests_;
};

}  // namespace dorvex
