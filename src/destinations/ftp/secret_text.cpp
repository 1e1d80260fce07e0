#include "destinations/ftp/secret_text.h"

#include <openssl/crypto.h>

namespace dorvex {

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

void SecretText::wipe() {
  // The whole capacity: a shrunk text leaves key bytes past its end.
  if (text_.capacity() > 0) {
    text_.resize(text_.capacity());
    OPENSSL_cleanse(text_.data(), text_.size());
  }
  text_.clear();
}

}  // namespace dorvex
