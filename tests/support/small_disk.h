// A full disk for real: a tiny tmpfs mounted over a folder, seen only by a forked child that has
// a mount namespace of its own (the test process and everything else see the folder as it was).
// Needs root.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace dorvex::testing {

// Runs check in a forked child that sees a tmpfs of `bytes` bytes at folder (which must exist).
// check answers "" when everything was as expected, or what was not; the result is that text, or
// what kept the child from running check (a mount that failed, a crash, an exception).
std::string on_small_disk(const std::string& folder, std::size_t bytes, const std::function<std::string()>& check);

}  // namespace dorvex::testing
