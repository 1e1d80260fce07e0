// Message digests in lower-case hexadecimal. Files are read in bounded pieces, so memory stays
// flat whatever their size.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

// MD5 of the whole file, or nothing when the path is not valid (contains a backslash, does not
// exist, or is not a regular file). Throws Error when an existing file cannot be read to its end.
std::optional<std::string> get_checksum_for_file(const std::string& path);

// SHA-256 of the whole file. Throws Error when it cannot be read.
std::string get_sha256_for_file(const std::string& path);

std::string get_sha256_for_text(std::string_view text);
std::string get_md5_for_text(std::string_view text);

}  // namespace dorvex
