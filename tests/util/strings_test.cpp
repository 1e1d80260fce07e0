/*
 * Checks text helpers and URL helpers, mostly with tables of inputs and expected results. The
 * cases centre on the edges: absent against empty text, suffixes that repeat, quotes that never
 * close, characters of several bytes, and URLs that lack a scheme or a host.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

#include "util/url.h"

namespace dorvex {
namespace {

TEST(Strings, StripEndRemovesTheSuffixOnceOrRepeatedly) {
  // Repeated removal may use up the whole text, as "abab" without "ab" shows. An empty suffix
  // matches at any end, so it must leave "name" as it is instead of being removed forever.
  struct Case {
    std::string_view text, suffix;
    bool repeated;
    std::string_view expected;
  } cases[] = {
      {"/tmp/dorvex///", "/", true, "/tmp/dorvex"},
      {"/tmp/dorvex///", "/", false, "/tmp/dorvex//"},
      {"abab", "ab", true, ""},
      {"db.sql.gz", ".zip", true, "db.sql.gz"},
      {"name", "", true, "name"},
      {"", "/", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_end(c.text, c.suffix, c.repeated), c.expected) << c.text << " - " << c.suffix;
  }
}

TEST(Strings, EmptinessAndTruth) {
  EXPECT_TRUE(is_empty(std::nullopt));
  EXPECT_TRUE(is_empty(""));
  EXPECT_FALSE(is_empty(" "));
  EXPECT_TRUE(is_not_empty(std::optional<std::string>("x")));
  EXPECT_FALSE(is_not_empty(std::optional<std::string>()));

  for (std::string_view text : {"true", "True", "TRUE", "tRuE"}) EXPECT_TRUE(is_text_true(text)) << text;
  for (std::string_view text : {"false", "1", "yes", " true", "truee", ""}) EXPECT_FALSE(is_text_true(text)) << text;
  EXPECT_FALSE(is_text_true(std::nullopt));

  EXPECT_EQ(check_none(std::nullopt), "");
  EXPECT_EQ(check_none(std::nullopt, "default"), "default");
  // Only an absent value is replaced by the default; an empty string is a value and stays.
  EXPECT_EQ(check_none(std::string(""), "default"), "");
  EXPECT_EQ(check_none(std::string("value"), "default"), "value");
}

TEST(Strings, EscapeBackticksLeavesQuotedPartsAlone) {
  // Backticks and double quotes get a backslash outside single quotes and stay untouched inside
  // them. Those already escaped do not get a second one. In "it''s" the doubled quote closes and
  // reopens at once, so `x` counts as outside, while an unterminated quote covers the rest of the
  // text.
  struct Case {
    std::string_view sql, expected;
  } cases[] = {
      {"SELECT `a` FROM `t`", R"(SELECT \`a\` FROM \`t\`)"},
      {R"(SELECT "x")", R"(SELECT \"x\")"},
      {"SELECT '`a` \"b\"', `c`", R"(SELECT '`a` "b"', \`c\`)"},
      {R"(already \`escaped\`)", R"(already \`escaped\`)"},
      {"it''s `x`", R"(it''s \`x\`)"},
      {"'unterminated `x`", "'unterminated `x`"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_backticks(c.sql), c.expected) << c.sql;
}

TEST(Strings, TrimLowerAndUtf8Prefix) {
  EXPECT_EQ(trim_white_space(" \t\r\n x y \f\v"), "x y");
  EXPECT_EQ(trim_white_space("   "), "");
  // The two bytes after the dash are a capital letter outside ASCII and must stay unchanged.
  EXPECT_EQ(to_lower_ascii("LocalHost-\xC3\x84"), "localhost-\xC3\x84");
  EXPECT_EQ(utf8_prefix("abc", 30), "abc");
  // The limit counts characters, not bytes: two letters of two bytes each make four bytes here,
  // and the four-byte character below counts as one.
  EXPECT_EQ(utf8_prefix("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\xC3\xA4\xC3\xB6");  // never half a character
  EXPECT_EQ(utf8_prefix("a\xF0\x9F\x98\x80z", 2), "a\xF0\x9F\x98\x80");
}

TEST(Url, SchemePathAndLocalHost) {
  // A valid URL needs a scheme that starts with a letter, then "://". The path is found even
  // without a scheme: after "//" the host is skipped, otherwise the whole text up to "?" or "#" is
  // the path.
  struct Case {
    std::string_view url;
    bool valid;
    std::string_view path;
  } cases[] = {
      {"https://dorvexcloud.com/Client/Service/x.svc/rest/?a=1#f", true, "/Client/Service/x.svc/rest/"},
      {"http://127.0.0.1:8080", true, ""},
      {"s3+custom://bucket/a/b", true, "/a/b"},
      {"ftp://user@host:21/dir/file.zip", true, "/dir/file.zip"},
      {"/only/a/path?q", false, "/only/a/path"},
      {"//host/path", false, "/path"},
      {"dorvexcloud.com/path", false, "dorvexcloud.com/path"},
      {"1http://host/p", false, "1http://host/p"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_url_valid(c.url), c.valid) << c.url;
    EXPECT_EQ(get_url_path(c.url), c.path) << c.url;
  }
  // Letter case is ignored, but the whole host must match, so a longer name that starts with
  // "localhost" is refused.
  for (std::string_view host : {"localhost", "LOCALHOST", "LocalHost", "127.0.0.1"}) EXPECT_TRUE(is_local_host(host));
  for (std::string_view host : {"127.0.0.2", "localhost.example", "::1x", ""}) EXPECT_FALSE(is_local_host(host));
}

}  // namespace
}  // namespace dorvex
