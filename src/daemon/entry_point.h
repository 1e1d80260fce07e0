// The program's entry point: root check, "--start"/"--stop" to the service, everything else to the console.
#pragma once

namespace dorvex {

// Returns the process exit status.
int run_entry_point(int argc, char** argv);

}  // namespace dorvex
