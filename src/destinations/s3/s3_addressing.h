// Where an S3 request goes: the store's endpoint, the bucket's addressing style, the signing
// region and the object keys of a destination.
//
// Endpoints are written by administrators: "host", "host:port", "https://host/", "http://ip:port".
// A text without scheme means https; trailing slashes are dropped; anything after the host (a
// path, a query, user information) is refused, as is a scheme other than http and https.
//
// Addressing: virtual-hosted ("https://bucket.s3.amazonaws.com/key") on Amazon's own hosts when
// the bucket name is a DNS label (lower-case letters, digits and "-", 3 to 63 characters; no
// dots, which would break the certificate's wildcard); path style ("https://host/bucket/key")
// everywhere else, which every S3-compatible store understands.
#pragma once

#include <string>
#include <string_view>

namespace dorvex {

struct S3Endpoint {
  std::string scheme;  // "http" or "https"
  std::string host;    // without port; IPv6 without brackets
  int port = 0;        // 0: the scheme's default
};

// Throws Error (S3_BAD_ENDPOINT) for an empty or malformed endpoint.
S3Endpoint parse_s3_endpoint(std::string_view text);

// "scheme://host[:port]" (brackets around IPv6, the port only when not the default).
std::string s3_origin(const S3Endpoint& endpoint);
// The Host header for that origin: host[:port].
std::string s3_host_header(const S3Endpoint& endpoint);

struct S3Location {
  std::string origin;       // "https://bucket.s3.amazonaws.com"
  std::string host_header;  // "bucket.s3.amazonaws.com"
  std::string path;         // encoded path: "/key" or "/bucket/key"; "/" or "/bucket/" for the bucket
};

bool s3_virtual_hosted(const S3Endpoint& endpoint, std::string_view bucket);

// The location of key in bucket ("" for requests on the bucket itself).
S3Location s3_location(const S3Endpoint& endpoint, std::string_view bucket, std::string_view key);

// The signing region of an S3-compatible store: authentication_region when it is not "";
// otherwise the fixed region of the two providers that need one (recognised by a part of the
// endpoint text); otherwise "" (no region: s3_signing_region decides).
std::string s3_compatible_region(std::string_view end_point, std::string_view authentication_region);

// The region requests are signed for: region when it is not ""; else the region named by an
// Amazon-style host ("s3.eu-west-1.amazonaws.com", "s3.us-west-004.backblazeb2.com" give
// "eu-west-1", "us-west-004"); else "us-east-1", which stores without regions accept.
std::string s3_signing_region(const S3Endpoint& endpoint, std::string_view region);

// The key prefix of a destination folder: "" for the bucket's root, else the folder's levels
// joined with "/" and ending in "/" ("backups" and "/backups/" give "backups/").
std::string s3_key_prefix(std::string_view destination_path);

// name without leading and trailing slashes.
std::string s3_trimmed_name(std::string_view name);

}  // namespace dorvex
