#include "destinations/ftp/ssh_fingerprint.h"

#include <algorithm>

#include "core/app_output.h"

namespace dorvex {

std::string md5_fingerprint(std::string_view digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "MD5";
  for (char byte : digest) {
    out += ':';
    out += kHex[(static_cast<unsigned char>(byte) >> 4) & 0xf];
    out += kHex[static_cast<unsigned char>(byte) & 0xf];
  }
  return out;
}

std::vector<std::string> parse_finger_print(const std::string& fingerprint) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = fingerprint.find(':', start);
    parts.push_back(fingerprint.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  parts.erase(parts.begin());
  return parts;
}

void check_fingerprints(const std::vector<std::string>& parts, const std::string& stored) {
  std::string joined;
  for (const auto& part : parts) joined += part;
  if (joined == stored) return;
  bool well_formed = stored.size() == 32 && std::all_of(stored.begin(), stored.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
  std::string text(app_output("FAILED_FINGERPRINT"));
  if (!well_formed) text += " " + app_output("FINGERPRINT_SETTING_FORM", stored);
  throw FingerprintMismatch(text);
}

std::string fingerprint_for_answer(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ":") + part;
  return out;
}

}  // namespace dorvex
