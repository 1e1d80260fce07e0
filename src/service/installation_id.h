// The installation id: a GUID kept in a small file (by default /dev/dorvex.havrel.txt, on the
// device file system, so a reboot clears it and the next event makes a new one).
#pragma once

#include <string>
#include <string_view>

namespace dorvex {

// True for 8-4-4-4-12 hexadecimal digits of either case, optionally inside one pair of braces.
bool is_guid_text(std::string_view text);

// The file's content (white space at both ends ignored) when it is a GUID text, kept as written
// (braces and case); otherwise a new random GUID, written to the file in place of whatever was
// there, and returned. A file that cannot be written is logged; the new GUID is still returned.
// Two processes that both find no id may each write one; the later write wins.
std::string get_installation_id(const std::string& path);

}  // namespace dorvex
