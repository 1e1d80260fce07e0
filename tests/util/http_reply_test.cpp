/*
 * Checks the step that turns an HTTP status and body into either silence or an HttpStatusError.
 * The error carries the status and the untouched body for code, and a shortened one-line text for
 * people.
 */
#include "util/http_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"

namespace dorvex {
namespace {

TEST(HttpReplyTest, StatusesBelow400PassQuietly) {
  // 399 is the last status that passes; the next test starts at 400.
  for (int status : {100, 200, 204, 302, 399}) {
    EXPECT_NO_THROW(is_correct_response(status, "whatever")) << status;
  }
}

TEST(HttpReplyTest, ErrorStatusCarriesStatusBodyAndReadableText) {
  for (int status : {400, 404, 500, 503, 599}) {
    try {
      // The line break in the body stays in body() but turns into a space in what().
      is_correct_response(status, "{\"ErrorMessage\":\n\"no such agent\"}");
      FAIL() << "no error for " << status;
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), status);
      EXPECT_EQ(e.body(), "{\"ErrorMessage\":\n\"no such agent\"}");
      EXPECT_EQ(std::string(e.what()), "The remote server replied with HTTP status " + std::to_string(status) +
                                           ": \"{\"ErrorMessage\": \"no such agent\"}\". ");
    }
  }
}

TEST(HttpReplyTest, LongBodyIsCutInItsTextButKeptWhole) {
  // 199 ASCII bytes, then a two-byte character across the 200-byte limit.
  std::string body = std::string(199, 'a') + "\xC3\xA9" + std::string(1000, 'b');
  try {
    is_correct_response(502, body);
    FAIL() << "no error";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.body(), body);
    // Cutting at 200 bytes would split the two-byte character, so it is dropped whole and 199
    // bytes remain before the dots.
    EXPECT_EQ(std::string(e.what()),
              "The remote server replied with HTTP status 502: \"" + std::string(199, 'a') + "...\". ");
  }
}

}  // namespace
}  // namespace dorvex
