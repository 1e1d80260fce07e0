/*
 * Checks generated identifiers, random names, a time-stamped file name and the clean-up of a
 * working directory path. Random output is tested by its pattern and by not repeating, while the
 * file name reads a clock that stands still, so its digits are exact.
 */
#include "util/names.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/fake_clock.h"

namespace dorvex {
namespace {

TEST(NamesTest, UuidsAreRandomVersion4InBothForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string uuid = get_uuid();
    std::string guid = get_guid();
    // Digit 13 is the version, 4, and digit 17 the variant, one of 8, 9, a or b: 12+1+3+1+15 makes
    // 32 digits.
    EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << uuid;
    EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << guid;
    seen.insert(uuid);
    seen.insert(guid);
  }
  // Two strings from each of 50 rounds: 100 entries mean that none repeated.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(NamesTest, RandomNamesAreLowerCaseLettersOfTheAskedLength) {
  EXPECT_EQ(get_random_name(0), "");
  std::string name = get_random_name(2000);
  ASSERT_EQ(name.size(), 2000u);
  std::set<char> letters(name.begin(), name.end());
  for (char c : letters) EXPECT_TRUE(c >= 'a' && c <= 'z') << c;
  // 2000 draws from 26 letters miss one with a chance of about 1e-32.
  EXPECT_EQ(letters.size(), 26u);
  EXPECT_NE(get_random_name(16), get_random_name(16));
}

TEST(NamesTest, ProbeFileNameCarriesNowInMilliseconds) {
  testing::RecordingClock clock(testing::wall_at(1700000000123));
  EXPECT_EQ(get_file_name_for_test(clock), "test_file_1700000000123.txt");
}

TEST(NamesTest, WorkingDirectoryIsNormalised) {
  struct Case {
    std::optional<std::string_view> text;
    const char* expected;
  };
  // Text with nothing but slashes counts as no directory and gets the same default as empty or
  // absent text.
  const Case cases[] = {
      {"tmp//x/", "/tmp/x/"},      {"/var/backups", "/var/backups/"}, {"a", "/a/"},
      {"//srv///dorvex//", "/srv/dorvex/"}, {"", "/tmp/dorvex/"},    {std::nullopt, "/tmp/dorvex/"},
      {"///", "/tmp/dorvex/"},     {"/", "/tmp/dorvex/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_working_dir(c.text), c.expected) << (c.text ? *c.text : "<none>");
  }
}

}  // namespace
}  // namespace dorvex
