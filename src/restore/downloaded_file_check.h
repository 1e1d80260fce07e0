// The check of a file just fetched back from a destination against the digest the agent recorded
// when it uploaded that file (store: BackupFileDigest). A file altered at the destination must
// never be restored, nor left where it could be taken for the backup.
#pragma once

#include <string>

#include "store/local_db.h"

namespace dorvex {

// Compares the regular file at local_path with the digest recorded for key:
//  - recorded, same size and SHA-256: returns true;
//  - recorded, anything else (another size, another digest, not a regular file): removes
//    local_path and raises DOWNLOAD_DIGEST_MISMATCH with the file's name;
//  - nothing recorded (a backup made by another agent, or before digests were kept): writes that
//    to the diagnostic log and returns false; the caller goes on as without a check.
// The file is read once, in bounded pieces, and only when its size matches.
bool check_downloaded_file(LocalDB& db, const StoredFileKey& key, const std::string& local_path);

}  // namespace dorvex
