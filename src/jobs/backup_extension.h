// The file extension of a database's dump: PostgreSQL by the dump format, the other kinds by the
// native extension of the chosen backup type ("" where the dump is a directory or has none).
#pragma once

#include <string>
#include <string_view>

namespace dorvex {

// server_type: the record's ServerType; backup_type: the chosen word; pg_format: the --format of
// PS_PARAMS ("Plain", "Tar", "Custom"). A kind or type without a native extension gives "".
std::string native_backup_extension(std::string_view server_type, std::string_view backup_type,
                                    std::string_view pg_format);

}  // namespace dorvex
