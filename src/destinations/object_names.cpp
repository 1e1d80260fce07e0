#include "destinations/object_names.h"

#include "core/app_output.h"
#include "core/errors.h"
#include "util/strings.h"

namespace dorvex {

bool is_safe_object_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
  while (true) {
    std::size_t slash = name.find('/');
    std::string_view component = name.substr(0, slash);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

void check_object_name(std::string_view name) {
  if (!is_safe_object_name(name)) throw Error(app_output("DESTINATION_BAD_NAME", utf8_prefix(name, 200)));
}

}  // namespace dorvex
