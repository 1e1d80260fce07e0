// Paths built from names that come from a job (database names, backup names, folder entries,
// archive parts): a name is one path element, so the path it makes stays inside its folder.
#pragma once

#include <cstdint>
#include <string>

namespace dorvex {

// folder + name, where folder ends in "/". Throws Error (BACKUP_NAME_ESCAPES_FOLDER) for an empty
// name, ".", "..", or a name holding "/" or a NUL character.
std::string path_inside(const std::string& folder, const std::string& name);

// Throws the same Error unless path, made lexically normal, lies inside folder.
void check_path_inside(const std::string& folder, const std::string& path);

// Size in bytes of a file, or of every regular file under a folder (symbolic links not followed).
// Throws Error when the path does not exist.
std::int64_t size_on_disk(const std::string& path);

}  // namespace dorvex
