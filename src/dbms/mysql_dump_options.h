// The mysqldump option lists: the job's full-dump options in their fixed order, the fixed options
// of the schema-only checksum dump. The user's extra parameters are split into arguments by shell
// word rules without any expansion (native/shell_words.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbms/dbms_settings.h"

namespace dorvex {

// The options of the job's dump table, in order, from its MySQL options.
std::vector<std::string> mysqldump_job_options(const MySqlJobOptions& options);

// The fixed option list of the schema checksum dump, with the column-statistics option when set.
std::vector<std::string> mysql_schema_checksum_options(const MySqlJobOptions& options);

}  // namespace dorvex
