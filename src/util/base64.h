// Standard Base64 (RFC 4648 alphabet, "=" padding), as used by the stored-secret form and by
// request signatures. Decoding is strict: anything but well-formed, padded Base64 is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or nothing when text is not valid padded Base64 (the empty text decodes to "").
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace dorvex
