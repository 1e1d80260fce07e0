// Multipart upload of one file to an S3 bucket: CreateMultipartUpload, the parts side by side
// in one thread (libcurl's multi interface), CompleteMultipartUpload, then a size check.
//
// Parts are part_bytes long (the last one shorter) and read from the file as they are sent, so
// memory does not grow with part size, part count or file size; each carries a Content-MD5 the
// store checks, hashed ahead between the loop's turns (s3_part_digests.h) so that hashing never
// holds up the parts on the wire. At most parts_in_flight parts are on the wire at once. A part whose connection
// drops, whose store answers 5xx, or whose digest the store refuses is sent again, up to
// part_attempts tries with a growing pause, while the other parts go on.
//
// The upload is complete only when CompleteMultipartUpload answered success (S3 can answer 200
// with an error document: that is a failure) and the stored object has the file's size; an
// object of another size is deleted again. Any failure before completion aborts the upload
// (AbortMultipartUpload), so no invisible parts stay behind; a failing abort is logged and the
// original error is thrown.
#pragma once

#include <cstdint>
#include <string>

namespace dorvex {

class S3Client;
struct S3TransferSettings;

void upload_in_parts(S3Client& client, const std::string& key, int fd, std::int64_t size,
                     const S3TransferSettings& transfer);

}  // namespace dorvex
