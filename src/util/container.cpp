/*
 * Detects a container by testing whether a marker file exists directly under the given root.
 */
#include "util/container.h"

#include <sys/stat.h>

namespace dorvex {

bool is_app_run_in_docker_container(const std::string& root) {
  std::string path = root;
  // An empty root becomes "/", and "/tmp/x" gains the slash it lacks.
  if (path.empty() || path.back() != '/') path += '/';
  path += ".dockerenv";
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace dorvex
