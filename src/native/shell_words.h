// Splits a user's free-text options (extra mysqldump parameters, pg_dump custom arguments, 7-Zip
// options) into argv words the way a POSIX shell separates words, but without any expansion:
// blanks separate words, single quotes keep everything literally, double quotes keep everything
// but let a backslash escape " \ $ ` and a line break, a backslash outside quotes escapes the next
// character. "$", "`", "*", "~" and the like are ordinary characters: nothing is ever run or
// globbed. Throws Error for an unclosed quote or a trailing lone backslash.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

std::vector<std::string> split_shell_words(std::string_view text);

}  // namespace dorvex
