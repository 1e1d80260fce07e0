// The environment handed to the system programs the agent runs. Installers may wrap the agent so
// that LD_LIBRARY_PATH points at bundled libraries and keep the user's own value in
// LD_LIBRARY_PATH_ORIG; the programs the agent starts must see the user's value, not the bundle's.
#pragma once

#include <string>
#include <vector>

namespace dorvex {

using Environment = std::vector<std::string>;  // "NAME=value" entries

// A copy of this process's environment with LD_LIBRARY_PATH set to LD_LIBRARY_PATH_ORIG when that
// exists, removed otherwise. If building the copy fails, "Can't get env" is logged and the
// unchanged environment is returned. Never throws.
Environment get_env_for_invoke_system_command();

// Pure form of the rule above, over a given environment.
Environment restore_library_path(const Environment& environment);

}  // namespace dorvex
