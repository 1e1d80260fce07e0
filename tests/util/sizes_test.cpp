/*
 * Checks that byte counts are shown in the right unit, from KB to YB, and that sizes outside that
 * range raise an error.
 */
#include "util/sizes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"

namespace dorvex {
namespace {

TEST(SizesTest, PicksTheFirstUnitBelow1024WithThreeDecimals) {
  struct Case {
    double bytes;
    const char* expected;
  };
  // Even sizes below 1024 bytes are shown in KB: 500 / 1024 = 0.488.
  const Case cases[] = {
      {0, "0.000KB"},
      {500, "0.488KB"},
      {1024, "1.000KB"},
      {1048575, "1023.999KB"},
      {1048576, "1.000MB"},
      {1.5 * 1024 * 1024 * 1024, "1.500GB"},
      {std::ldexp(1.0, 40), "1.000TB"},
      {std::ldexp(1.0, 80), "1.000YB"},
      {std::ldexp(1023.0, 80), "1023.000YB"},
  };
  for (const auto& c : cases) EXPECT_EQ(approximate_size(c.bytes), c.expected) << c.bytes;
}

TEST(SizesTest, RefusesNegativeAndTooLargeSizes) {
  try {
    approximate_size(-1);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "File size can not be less than zero. ");
  }
  try {
    // 2 to the power 90 is 1024 YB, and no larger unit is left.
    approximate_size(std::ldexp(1.0, 90));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "The file size is too large. ");
  }
  // Every ordered comparison with NaN is false, so simple range checks could let it through.
  EXPECT_THROW(approximate_size(std::nan("")), Error);
}

}  // namespace
}  // namespace dorvex
