// Text that holds key material or a passphrase: its buffer is wiped (OPENSSL_cleanse) when the
// value is destroyed, reassigned or cleared. Move-only, so no stray copy outlives it; callers
// reserve before appending when they can, because a growing std::string leaves its old buffer
// behind unwiped.
#pragma once

#include <string>
#include <string_view>

namespace dorvex {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  ~SecretText() { wipe(); }
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  const std::string& str() const { return text_; }
  std::string& mutable_str() { return text_; }
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  void wipe();

 private:
  std::string text_;
};

}  // namespace dorvex
