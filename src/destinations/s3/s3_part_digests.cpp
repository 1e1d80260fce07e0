#include "destinations/s3/s3_part_digests.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/app_output.h"
#include "core/errors.h"
#include "util/base64.h"

namespace dorvex {

namespace {

// Small enough that the transfers are driven again within a millisecond, large enough that the
// hashing runs at full speed.
constexpr std::size_t kSliceBytes = 512 * 1024;

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Md5Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Md5Context new_md5() {
  Md5Context context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    throw Error(std::string(app_output("S3_SIGNING_FAILED")));
  }
  return context;
}

std::string base64_md5(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context, digest, &size) != 1) throw Error(std::string(app_output("S3_SIGNING_FAILED")));
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// Reads up to want bytes of fd at offset into buffer and adds them to the digest; the count.
std::size_t hash_piece(EVP_MD_CTX* context, int fd, std::int64_t offset, std::size_t want, char* buffer) {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, want, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "read", "the file being uploaded",
                             got == 0 ? "the file ended early" : std::strerror(errno)));
    }
    EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(got));
    return static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string content_md5(int fd, std::int64_t offset, std::int64_t length) {
  Md5Context context = new_md5();
  std::string buffer(static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(length, 1), kSliceBytes)),
                     '\0');
  for (std::int64_t done = 0; done < length;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - done, buffer.size()));
    done += static_cast<std::int64_t>(hash_piece(context.get(), fd, offset + done, want, buffer.data()));
  }
  return base64_md5(context.get());
}

struct S3PartDigests::Running {
  Md5Context context = new_md5();
  std::int64_t hashed = 0;
};

S3PartDigests::S3PartDigests(int fd, std::int64_t size, std::int64_t part_bytes)
    : fd_(fd), size_(size), part_bytes_(std::max<std::int64_t>(part_bytes, 1)) {}

S3PartDigests::~S3PartDigests() = default;

bool S3PartDigests::advance(int up_to) {
  const int number = static_cast<int>(done_.size()) + 1;
  const std::int64_t offset = static_cast<std::int64_t>(number - 1) * part_bytes_;
  if (number > up_to || offset >= size_) return false;
  if (slice_.empty()) slice_.resize(kSliceBytes);
  if (!running_) running_ = std::make_unique<Running>();
  const std::int64_t length = std::min(part_bytes_, size_ - offset);
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - running_->hashed, kSliceBytes));
  running_->hashed += static_cast<std::int64_t>(
      hash_piece(running_->context.get(), fd_, offset + running_->hashed, want, slice_.data()));
  if (running_->hashed == length) {
    done_.push_back(base64_md5(running_->context.get()));
    running_.reset();
  }
  return true;
}

std::string S3PartDigests::of(int number) {
  while (static_cast<int>(done_.size()) < number) {
    if (!advance(number)) {
      throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "read", "the file being uploaded",
                             "part " + std::to_string(number) + " lies beyond its end"));
    }
  }
  return done_[static_cast<std::size_t>(number - 1)];
}

}  // namespace dorvex
