/*
 * Splits URL texts by looking for delimiters, without decoding or checking the remaining parts.
 * The scheme scan serves both the validity test and the path extraction, which removes the scheme,
 * then the authority, then the query or fragment.
 */
#include "util/url.h"

#include "util/strings.h"

namespace dorvex {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the scheme before its ":", or 0 when the text has none.
std::size_t scheme_length(std::string_view url) {
  // An empty text or one such as ":8080" has no scheme, as the first character must be a letter.
  if (url.empty() || !is_alpha(url[0])) return 0;
  for (std::size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return i;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

bool is_url_valid(std::string_view url) { return scheme_length(url) > 0; }

std::string get_url_path(std::string_view url) {
  if (std::size_t scheme = scheme_length(url); scheme > 0) url.remove_prefix(scheme + 1);
  if (url.starts_with("//")) {
    // The search starts behind the two slashes; "//host?x=1" is cut at "?" and so has an empty
    // path.
    std::size_t authority_end = url.find_first_of("/?#", 2);
    url.remove_prefix(authority_end == std::string_view::npos ? url.size() : authority_end);
  }
  return std::string(url.substr(0, url.find_first_of("?#")));
}

bool is_local_host(std::string_view address) {
  return to_lower_ascii(address) == "localhost" || address == "127.0.0.1";
}

}  // namespace dorvex
