/*
 * Produces identifiers and brings a directory path into one standard form. Both UUID forms come
 * from hex_uuid, which prints sixteen random bytes after random_uuid_bytes has fixed their version
 * and variant bits, so they differ only in the dashes. Random names draw their letters from the
 * system random source, while the test file name depends on the clock alone.
 */
#include "util/names.h"

#include <array>

#include "core/app_names.h"
#include "util/date_time.h"
#include "util/random_source.h"

namespace dorvex {

namespace {

std::array<unsigned char, 16> random_uuid_bytes() {
  std::array<unsigned char, 16> bytes{};
  fill_random_bytes(bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  // 0xFF becomes 0x3F | 0x80 = 0xBF; the first digit of this byte is thus 8, 9, a or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

std::string hex_uuid(bool with_dashes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  auto bytes = random_uuid_bytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give digit groups of 8, 4, 4, 4 and 12.
    if (with_dashes && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string get_file_name_for_test(Clock& clock) {
  return "test_file_" + std::to_string(epoch_milliseconds_now(clock)) + ".txt";
}

std::string get_random_name(std::size_t length) {
  RandomSource& random = system_random_source();
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) out += static_cast<char>('a' + random.between(0, 25));
  return out;
}

std::string get_uuid() { return hex_uuid(false); }

std::string get_guid() { return hex_uuid(true); }

std::string parse_working_dir(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::string(config::DEFAULT_ROOT_WORK_DIR);
  std::string out = "/";
  std::size_t start = 0;
  while (start <= text->size()) {
    std::size_t slash = text->find('/', start);
    // Treating the end of the text as a slash lets the last piece take the same path as the
    // others. For "a/b" start goes 0, 2, 4, and 4 is past the size of 3, which ends the loop.
    if (slash == std::string_view::npos) slash = text->size();
    if (slash > start) {
      out.append(text->substr(start, slash - start));
      out += '/';
    }
    start = slash + 1;
  }
  if (out == "/") return std::string(config::DEFAULT_ROOT_WORK_DIR);
  return out;
}

}  // namespace dorvex
