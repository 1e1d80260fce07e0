// Names of stored objects (backup files, folders, parts) come from outside: from job documents,
// database names and the service. A name is joined to a destination folder, so it must stay
// inside it: it must be relative and must not hold "." or ".." components, empty components or
// NUL characters.
#pragma once

#include <string>
#include <string_view>

namespace dorvex {

// True when name stays inside the folder it is joined to.
bool is_safe_object_name(std::string_view name);

// Throws Error (DESTINATION_BAD_NAME) unless is_safe_object_name(name).
void check_object_name(std::string_view name);

}  // namespace dorvex
