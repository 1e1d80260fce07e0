// The database list of a job that backs up all of a server's non-system databases: the databases
// the job lists, then the server's ones that are not listed yet and that no exclusion pattern
// matches (a regular-expression search anywhere in the name), in the server's order.
#pragma once

#include <string>
#include <vector>

namespace dorvex {

// Throws Error (JOB_BAD_EXCLUDE_PATTERN) for a pattern that is not a valid regular expression or
// that cannot be searched.
std::vector<std::string> add_server_databases(std::vector<std::string> listed, const std::vector<std::string>& server,
                                              const std::vector<std::string>& exclude_patterns);

}  // namespace dorvex
