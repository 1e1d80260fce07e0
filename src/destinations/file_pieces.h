// Reading a local file piece by piece for an upload, so memory holds one piece at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/unique_fd.h"

namespace dorvex {

// Opens path for reading, never through a link; size gets its length. Throws Error
// (DESTINATION_FILE_OPERATION_FAILED) when it cannot be opened or is not a regular file.
UniqueFd open_file_to_send(const std::string& path, std::int64_t& size);

// Reads up to wanted bytes of fd from offset into data; fewer only at the end of the file.
// Throws Error (DESTINATION_FILE_OPERATION_FAILED) naming path when the read fails.
std::size_t read_file_piece(int fd, char* data, std::size_t wanted, std::int64_t offset, const std::string& path);

// Throws Error (DESTINATION_FILE_OPERATION_FAILED) for a file that cannot be read.
[[noreturn]] void file_read_failed(const std::string& path, int error);

}  // namespace dorvex
