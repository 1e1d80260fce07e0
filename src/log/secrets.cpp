// Registered secret values, masked in every log line of this process.

#include <algorithm>
#include <string>
#include <vector>

#include "log/log.h"

namespace dorvex {

namespace {

// Longest first, so that a secret containing another is masked whole.
std::vector<std::string>& registered() {
  static std::vector<std::string> secrets;
  return secrets;
}

}  // namespace

void register_secret(std::string_view value) {
  if (value.empty()) return;
  auto& secrets = registered();
  if (std::find(secrets.begin(), secrets.end(), value) != secrets.end()) return;
  auto at = std::find_if(secrets.begin(), secrets.end(), [&](const std::string& s) { return s.size() < value.size(); });
  secrets.emplace(at, value);
}

std::string mask_secrets(std::string_view text) {
  std::string out(text);
  for (const std::string& secret : registered()) {
    for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at + LOG_MASK.size())) {
      out.replace(at, secret.size(), LOG_MASK);
    }
  }
  return out;
}

}  // namespace dorvex
