/*
 * Computes a file's size and SHA-256 when its first destination is recorded and keeps them by
 * index, so further destinations only add a store entry.
 */
#include "engine/upload_digests.h"

#include <filesystem>

#include "util/digests.h"

namespace dorvex {

void UploadDigests::record(std::size_t index, const std::string& local_path, const StoredFileKey& key) {
  // at throws for an index beyond the file count given at construction.
  std::optional<StoredFileDigest>& digest = digests_.at(index);
  if (!digest) {
    StoredFileDigest computed;
    computed.size = static_cast<std::int64_t>(std::filesystem::file_size(local_path));
    computed.sha256 = get_sha256_for_file(local_path);
    digest = std::move(computed);
  }
  db_.save_backup_file_digest(key, *digest);
}

}  // namespace dorvex
