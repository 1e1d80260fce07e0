#include "daemon/entry_point.h"

#include <cstdio>

namespace dorvex {

int run_entry_point(int, char**) {
  std::fprintf(stderr, "dorvex: entry point not available yet\n");
  return 1;
}

}  // namespace dorvex
