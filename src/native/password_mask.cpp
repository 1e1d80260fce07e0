/*
 * Works on a copy of the text, one password at a time, in the order set by the sort.
 */
#include "native/password_mask.h"

#include <algorithm>

namespace dorvex {

std::string mask_passwords(std::string_view text, const std::vector<std::string>& passwords) {
  std::vector<std::string_view> ordered;
  for (const auto& p : passwords) {
    // An empty password would match at every position and the loop below would never end.
    if (!p.empty()) ordered.push_back(p);
  }
  std::sort(ordered.begin(), ordered.end(), [](auto a, auto b) { return a.size() > b.size(); });
  std::string out(text);
  for (auto password : ordered) {
    std::size_t at = 0;
    while ((at = out.find(password, at)) != std::string::npos) {
      out.replace(at, password.size(), PASSWORD_MASK);
      // The search resumes behind the mask, so a password that is itself part of the mask cannot
      // match there forever.
      at += PASSWORD_MASK.size();
    }
  }
  return out;
}

}  // namespace dorvex
