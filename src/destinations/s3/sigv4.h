// AWS Signature Version 4 for S3 requests, computed with OpenSSL (HMAC-SHA256, SHA-256).
//
// sign_s3_request turns a request description into the three headers that authorise it:
// "x-amz-date", "x-amz-content-sha256" and "Authorization". Every header given in the request
// is signed together with "host", "x-amz-date" and "x-amz-content-sha256"; the caller must send
// exactly those headers with exactly those values, or the store refuses the signature.
//
// Encoding follows S3's rules: the path is the object key URI-encoded byte by byte (unreserved
// characters A-Z a-z 0-9 - . _ ~ stay, "/" stays between levels, everything else becomes %XX in
// upper case) and is never normalised ("a/../b" is signed and sent as is); query names and
// values are encoded the same way with "/" encoded too, and sorted by name, then value. The
// payload hash is the hex SHA-256 of the body, or "UNSIGNED-PAYLOAD" for bodies streamed from a
// file (those carry a Content-MD5 the store checks instead).
//
// The secret key is used only to derive the signing key; it never appears in any output.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvex {

inline constexpr std::string_view S3_UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD";
// The SHA-256 of an empty body.
inline constexpr std::string_view S3_EMPTY_PAYLOAD_HASH =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct S3Credentials {
  std::string access_key;
  std::string secret_key;
};

using S3Pairs = std::vector<std::pair<std::string, std::string>>;

struct SigV4Request {
  std::string method;        // "GET", "PUT", ...
  std::string host;          // the Host header as sent: "bucket.s3.amazonaws.com", "127.0.0.1:4569"
  std::string path;          // already encoded with s3_uri_encode (begins with "/")
  S3Pairs query;             // names and values as they are, not encoded
  S3Pairs headers;           // further headers to sign ("content-md5", "range", ...), any case
  std::string payload_hash;  // hex SHA-256 of the body, or S3_UNSIGNED_PAYLOAD
};

// URI-encodes text by S3's rules; keep_slash leaves "/" as it is (for paths).
std::string s3_uri_encode(std::string_view text, bool keep_slash);

// The canonical query string: encoded pairs sorted, joined with "&" ("uploads" gives "uploads=").
std::string s3_canonical_query(const S3Pairs& query);

// The headers that authorise the request at time now, as "Name: value" lines, in the order
// x-amz-date, x-amz-content-sha256, Authorization. region must not be empty.
std::vector<std::string> sign_s3_request(const SigV4Request& request, const S3Credentials& credentials,
                                         std::string_view region, std::chrono::system_clock::time_point now);

// Lower-case hex SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace dorvex
