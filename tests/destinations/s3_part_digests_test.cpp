// The parts' Content-MD5 values made ahead a slice at a time: whatever the order in which the
// transfer loop hashes ahead and asks, each part's value is the MD5 of exactly its bytes, and a
// file shorter than its announced size is an error, never a digest of fewer bytes.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/errors.h"
#include "core/unique_fd.h"
#include "destinations/s3/s3_part_digests.h"
#include "support/temp_app_dir.h"
#include "util/base64.h"
#include "util/digests.h"

namespace dorvex {
namespace {

// Content-MD5 from the hexadecimal MD5 of util/digests.h.
std::string expected_md5(const std::string& bytes) {
  const std::string hex = get_md5_for_text(bytes);
  std::string raw;
  for (std::size_t i = 0; i < hex.size(); i += 2) raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return base64_encode(raw);
}

class S3PartDigestsTest : public ::testing::Test {
 protected:
  // Parts of 1.25 MiB, several slices each; the last part 100 bytes.
  static constexpr std::int64_t kPart = 1280 * 1024;
  static constexpr std::int64_t kSize = 3 * kPart + 100;

  void SetUp() override {
    content_.resize(kSize);
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(dir_.path() + "/file", std::ios::binary) << content_;
    file_ = UniqueFd(::open((dir_.path() + "/file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file_.valid());
  }
  std::string part(int number) const { return content_.substr(static_cast<std::size_t>((number - 1) * kPart), kPart); }

  testing::TempDir dir_;
  std::string content_;
  UniqueFd file_;
};

TEST_F(S3PartDigestsTest, EveryPartGetsTheDigestOfItsOwnBytesHoweverItIsAskedFor) {
  S3PartDigests digests(file_.get(), kSize, kPart);
  // Half a part hashed ahead, then no further than part 1 allows.
  EXPECT_TRUE(digests.advance(1));
  EXPECT_FALSE(digests.ready(1));
  while (digests.advance(1)) {
  }
  EXPECT_TRUE(digests.ready(1));
  EXPECT_FALSE(digests.ready(2));
  EXPECT_TRUE(digests.advance(2));  // part 2 begun
  // Asking for part 3 finishes part 2 on the way; earlier parts keep their values.
  EXPECT_EQ(expected_md5(part(3)), digests.of(3));
  EXPECT_EQ(expected_md5(part(1)), digests.of(1));
  EXPECT_EQ(expected_md5(part(2)), digests.of(2));
  EXPECT_EQ(expected_md5(part(4)), digests.of(4));
  EXPECT_FALSE(digests.advance(100)) << "nothing is left to hash";
  EXPECT_EQ(expected_md5(content_), content_md5(file_.get(), 0, kSize));
}

TEST_F(S3PartDigestsTest, AFileShorterThanItsSizeIsAnError) {
  S3PartDigests digests(file_.get(), kSize + 1, kPart);
  EXPECT_EQ(expected_md5(part(3)), digests.of(3));
  EXPECT_THROW(digests.of(4), Error);
  EXPECT_THROW(content_md5(file_.get(), kPart, kSize), Error);
}

}  // namespace
}  // namespace dorvex
