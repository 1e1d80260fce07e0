// Generated names and identifiers: probe files, random names, UUIDs, and the normalised form of
// the working directory. Randomness comes from the system generator (util/random_source.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace dorvex {

// get_file_name_for_test: "test_file_" + now in milliseconds + ".txt".
std::string get_file_name_for_test(Clock& clock = system_clock_instance());

// get_random_name: length random lower-case letters a-z.
std::string get_random_name(std::size_t length);

// get_uuid: a random (version 4) UUID as 32 lower-case hexadecimal digits without dashes.
std::string get_uuid();

// get_guid: a random (version 4) UUID in the 36-character form with dashes.
std::string get_guid();

// parse_working_dir: the text split at "/", empty pieces dropped, joined with "/" and wrapped in
// one leading and one trailing "/" ("tmp//x/" -> "/tmp/x/"); DEFAULT_ROOT_WORK_DIR for an absent
// or empty text, and for a text of slashes only.
std::string parse_working_dir(std::optional<std::string_view> text);

}  // namespace dorvex
