#include "core/backup_types.h"

#include <string>

#include "core/errors.h"

namespace dorvex {

int backup_type_code(std::string_view word) {
  for (const auto& [key, code] : BACKUP_TYPES) {
    if (key == word) return code;
  }
  throw Error("Unknown backup type " + std::string(word));
}

}  // namespace dorvex
