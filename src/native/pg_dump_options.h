// Which pg_dump options each PostgreSQL client version accepts, so that a job configured once
// works against old and new clients. The version comes from "psql -V"; versions newer than the
// table's last row ("13") take that row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

// The last word of the "psql -V" output that looks like a version (d.d.d, d.d or d, with one or
// two digits each). Throws Error "Failed to find psql version" when there is none.
std::string parse_psql_version(std::string_view output);

// The table key of a version: "14.5" -> "14", "9.6.24" -> "9.6", "10" -> "10".
std::string psql_version_key(std::string_view version);

// The option names (short and long forms) pg_dump of that version key accepts.
std::vector<std::string> allowed_pg_dump_options(std::string_view version_key);

}  // namespace dorvex
