// Readable sizes for logs and reports.
#pragma once

#include <string>

namespace dorvex {

// approximate_size: bytes in the largest unit from KB to YB (powers of 1024) that leaves a
// quotient below 1024, with three decimals and no blank: 500 -> "0.488KB", 1024 -> "1.000KB",
// 1.5 GiB -> "1.500GB". Throws Error "File size can not be less than zero. " for a negative size
// and "The file size is too large. " beyond the YB range.
std::string approximate_size(double bytes);

}  // namespace dorvex
