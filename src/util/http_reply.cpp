/*
 * Turns an HTTP error status into an exception whose message quotes a short, single-line excerpt
 * of the body, while the full body travels with it unshortened.
 */
#include "util/http_reply.h"

#include <string>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

constexpr std::size_t kExcerptBytes = 200;

std::string excerpt(std::string_view body) {
  std::size_t end = body.size();
  if (end > kExcerptBytes) {
    // body[end] is the first byte left out. If a two-byte character occupies bytes 199 and 200,
    // end moves back to 199 and the character is dropped whole.
    end = kExcerptBytes;
    // Never cut a UTF-8 sequence in two: step back over continuation bytes.
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  }
  std::string out(body.substr(0, end));
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  if (end < body.size()) out += "...";
  return out;
}

}  // namespace

void is_correct_response(int status, std::string_view body) {
  if (status < 400) return;
  throw HttpStatusError(status, app_output("HTTP_ERROR_STATUS", status, excerpt(body)), std::string(body));
}

}  // namespace dorvex
