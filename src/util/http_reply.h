// The check every web call makes on a reply before reading it.
#pragma once

#include <string_view>

namespace dorvex {

// is_correct_response: returns quietly for a status below 400; for 400 and above throws
// HttpStatusError carrying the status and the body, whose text names the status and the start of
// the body (at most 200 bytes, line breaks flattened) so that a log line says what went wrong.
void is_correct_response(int status, std::string_view body);

}  // namespace dorvex
