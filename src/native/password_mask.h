// Masking of passwords in the texts the command runner logs or raises: every occurrence of each
// non-empty password becomes PASSWORD_MASK. Longer passwords are replaced first, so a password
// that contains another one is not left half visible.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

inline constexpr std::string_view PASSWORD_MASK = "xz_rwvj";

std::string mask_passwords(std::string_view text, const std::vector<std::string>& passwords);

}  // namespace dorvex
