/*
 * Ties a folder's life to an object: the constructor checks the parent and creates the folder, the
 * destructor deletes it.
 */
#include "native/scoped_temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "core/app_output.h"
#include "core/errors.h"
#include "util/files.h"
#include "util/working_area.h"

namespace dorvex {

ScopedTempFolder::ScopedTempFolder(const std::string& parent, const std::string& prefix) {
  if (auto reason = untrusted_reason(parent)) throw WorkingFolderRefused(app_output("WORKING_FOLDER_REFUSED", parent, *reason));
  std::string pattern = parent;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX";
  // mkdtemp replaces the six X characters in pattern itself, so afterwards pattern holds the real
  // name.
  if (::mkdtemp(pattern.data()) == nullptr) throw Error("mkdtemp " + pattern + ": " + std::strerror(errno));
  // Set only on success; after a throw above the destructor does not run, so it never sees an
  // empty path.
  path_ = pattern;
}

ScopedTempFolder::~ScopedTempFolder() {
  try {
    remove_path(path_);
  } catch (const std::exception&) {
    // Left behind in the private area; nothing else can reach it.
  }
}

}  // namespace dorvex
