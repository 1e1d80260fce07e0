// Light checks on URL texts given by the service or the user; no network access.
#pragma once

#include <string>
#include <string_view>

namespace dorvex {

// The text starts with a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool is_url_valid(std::string_view url);

// The path part: after the scheme and the "//authority" (when present), up to "?" or "#".
// "https://host/a/b?x=1" gives "/a/b"; "https://host" gives "".
std::string get_url_path(std::string_view url);

// The address is "localhost" (in any case) or "127.0.0.1".
bool is_local_host(std::string_view address);

}  // namespace dorvex
