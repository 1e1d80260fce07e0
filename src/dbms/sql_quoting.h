// Quoting of names and values placed into SQL text (PostgreSQL connection strings: native/db_commands.h), and the
// decoding of hex-encoded names read back from a client. A name is only ever a name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

std::string mysql_identifier(std::string_view name);   // `na``me`
std::string mysql_string(std::string_view value);      // 'it\'s' (backslash and quote escaped)
std::string pg_identifier(std::string_view name);      // "na""me"
// Upper- or lower-case hex digits to bytes; nothing when the text is not even-length hex.
std::optional<std::string> hex_decode(std::string_view hex);

}  // namespace dorvex
