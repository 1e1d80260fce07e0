// The SSH host-key fingerprint a destination may pin: MD5 of the server's RSA host key, written
// "MD5:" and sixteen lower-case two-digit hexadecimal groups joined by colons. The destination
// settings store the groups joined without separators (32 lower-case hexadecimal digits);
// TEST_DESTINATION answers them joined by colons.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace dorvex {

// The server's key differs from the stored one; the text starts with FAILED_FINGERPRINT.
class FingerprintMismatch : public Error {
 public:
  using Error::Error;
};

// "MD5:aa:bb:..." from the sixteen raw bytes of an MD5 digest.
std::string md5_fingerprint(std::string_view digest);

// The fingerprint's colon-separated parts without the leading "MD5".
std::vector<std::string> parse_finger_print(const std::string& fingerprint);

// Throws FingerprintMismatch unless the parts joined without separators equal stored. A stored
// value that is not 32 lower-case hexadecimal digits (separators, upper case) can never match;
// its error says which form is expected.
void check_fingerprints(const std::vector<std::string>& parts, const std::string& stored);

// The parts joined with ":", as TEST_DESTINATION answers them.
std::string fingerprint_for_answer(const std::vector<std::string>& parts);

}  // namespace dorvex
