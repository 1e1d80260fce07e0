/*
 * Files and texts go through one small wrapper over OpenSSL's EVP interface: set up a context,
 * feed it bytes, then finish it into hexadecimal. The file path reads through a 64 KiB buffer,
 * while texts are fed in a single update. Failures of OpenSSL or of reading surface as Error, and
 * the owning handles release the context and the descriptor on those paths too.
 */
#include "util/digests.h"
#include "core/unique_fd.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class Digest {
 public:
  explicit Digest(const EVP_MD* kind) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), kind, nullptr) != 1) throw Error("a digest could not be set up");
  }
  void update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw Error("a digest failed");
  }
  // Finishes the context, so it may be called once per Digest and no update may follow.
  std::string hex() {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), value, &size) != 1) throw Error("a digest failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
      // The high four bits come first, so the byte 0x3f becomes "3f" and a small byte keeps its
      // leading zero.
      out += kHex[value[i] >> 4];
      out += kHex[value[i] & 15];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
};

[[noreturn]] void fail_read(const std::string& path, int error) {
  throw Error(app_output("FAILED_READ_FILE_DIGEST", path, std::strerror(error)));
}

std::string file_digest(const EVP_MD* kind, const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) fail_read(path, errno);
  Digest digest(kind);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      // A signal that interrupts the read has consumed nothing, so the same read is simply
      // repeated.
      if (errno == EINTR) continue;
      fail_read(path, errno);
    }
    // An empty file arrives here at once and yields the digest of zero bytes.
    if (got == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(got));
  }
  return digest.hex();
}

std::string text_digest(const EVP_MD* kind, std::string_view text) {
  Digest digest(kind);
  digest.update(text.data(), text.size());
  return digest.hex();
}

}  // namespace

std::optional<std::string> get_checksum_for_file(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to a regular file is accepted.
  if (path.find('\\') != std::string::npos || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return file_digest(EVP_md5(), path);
}

std::string get_sha256_for_file(const std::string& path) { return file_digest(EVP_sha256(), path); }

std::string get_sha256_for_text(std::string_view text) { return text_digest(EVP_sha256(), text); }

std::string get_md5_for_text(std::string_view text) { return text_digest(EVP_md5(), text); }

}  // namespace dorvex
