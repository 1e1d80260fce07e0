/*
 * Hands the arguments to run_entry_point and exits with its result.
 */
#include "daemon/entry_point.h"

int main(int argc, char** argv) { return dorvex::run_entry_point(argc, argv); }
