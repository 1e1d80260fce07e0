#include "util/digests.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/errors.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

void write(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

TEST(Digests, TextDigestsMatchPublishedVectors) {
  EXPECT_EQ(get_md5_for_text(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(get_md5_for_text("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(get_sha256_for_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(get_sha256_for_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Digests, FileDigestsCoverEveryChunkOfTheFile) {
  testing::TempDir dir;
  // Larger than one read and not a multiple of it, so a lost or repeated piece changes the result.
  std::string content;
  for (int i = 0; content.size() < 200'003; ++i) content += std::to_string(i * 7919) + ",";
  content.resize(200'003);
  const std::string path = dir.path() + "dump.sql";
  write(path, content);
  EXPECT_EQ(get_checksum_for_file(path), get_md5_for_text(content));
  EXPECT_EQ(get_sha256_for_file(path), get_sha256_for_text(content));

  write(path, "abc");
  EXPECT_EQ(get_checksum_for_file(path), "900150983cd24fb0d6963f7d28e17f72");
  write(path, "");
  EXPECT_EQ(get_checksum_for_file(path), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Digests, ChecksumOfAnInvalidPathIsNothing) {
  testing::TempDir dir;
  write(dir.path() + "a\\b", "abc");
  EXPECT_EQ(get_checksum_for_file(dir.path() + "a\\b"), std::nullopt);  // backslash: never valid
  EXPECT_EQ(get_checksum_for_file(dir.path() + "missing"), std::nullopt);
  EXPECT_EQ(get_checksum_for_file(dir.path()), std::nullopt);  // a directory
  EXPECT_THROW(get_sha256_for_file(dir.path() + "missing"), Error);
}

long current_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

TEST(Digests, MemoryStaysFlatForALargeFile) {
  testing::TempDir dir;
  const std::string path = dir.path() + "big.bin";
  constexpr off_t kSize = 256 << 20;  // sparse: costs no disk
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kSize), 0);
  ::close(fd);

  // The digest runs in a child so that its peak memory is measured alone: the child starts with
  // the parent's resident pages, and its high-water mark may exceed them only by the reading.
  long resident_kib = current_resident_kib();
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto digest = get_checksum_for_file(path).value_or("none");
    ssize_t ignored = ::write(result[1], digest.data(), digest.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(result[1]);
  char digest[64] = {};
  ssize_t got = ::read(result[0], digest, sizeof digest - 1);
  ::close(result[0]);
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  ASSERT_GT(got, 0);
  EXPECT_STREQ(digest, "1f5039e50bd66b290c56684d8550c6c2");  // MD5 of 256 MiB of zero bytes
  EXPECT_LT(usage.ru_maxrss - resident_kib, 32 * 1024) << "KiB of peak memory grew";
}

}  // namespace
}  // namespace dorvex
