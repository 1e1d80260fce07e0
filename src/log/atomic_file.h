// Replacing a small file whole so that no reader ever sees it half-written: the content goes to a
// new temporary file beside it (created exclusively, mode as given), is flushed to disk, and the
// temporary file is renamed over the target. Last writer wins; a failed write leaves the old file.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace dorvex::log_detail {

// Throws Error (FAILED_SAVE_DYNAMIC_SETTINGS-style text chosen by the caller through error_key)
// naming path and the system's reason.
void replace_file_atomically(const std::string& path, std::string_view content, mode_t mode,
                             std::string_view error_key);

}  // namespace dorvex::log_detail
