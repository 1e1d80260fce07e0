/*
 * Divides a byte count by 1024 until it drops below 1024, then prints it with the unit reached.
 */
#include "util/sizes.h"

#include <cmath>
#include <cstdio>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

std::string approximate_size(double bytes) {
  // NaN needs its own test because NaN < 0 is false; infinity passes here and ends in the last
  // throw.
  if (std::isnan(bytes) || bytes < 0) throw Error(std::string(app_output("NEGATIVE_FILE_SIZE")));
  static const char* const kSuffixes[] = {"KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  double size = bytes;
  for (const char* suffix : kSuffixes) {
    size /= 1024;
    if (size < 1024) {
      char text[64];
      std::snprintf(text, sizeof text, "%.3f%s", size, suffix);
      return text;
    }
  }
  throw Error(std::string(app_output("FILE_SIZE_TOO_LARGE")));
}

}  // namespace dorvex
