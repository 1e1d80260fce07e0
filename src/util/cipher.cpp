/*
 * Turns secrets into a small JSON text and back with AES-128 in counter mode. Encryption draws a
 * nonce, runs the cipher and writes both parts as Base64; decryption parses that text, checks its
 * members, runs the same cipher and accepts only UTF-8. A wrong key gives other bytes rather than
 * a cipher error, which is why the UTF-8 check is there. Both directions run inside log_call with
 * their argument wrapped as Secret.
 */
#include "util/cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "log/log.h"
#include "util/base64.h"
#include "util/strings.h"

namespace dorvex {

namespace {

// Lets unique_ptr free the OpenSSL context on every way out of aes128_ctr, including its throws.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The key lives in a std::string only as long as one call; wipe it on the way out.
class KeyHolder {
 public:
  KeyHolder() : key_(secret_key()) {}
  ~KeyHolder() { OPENSSL_cleanse(key_.data(), key_.size()); }
  // A copy would be a second key buffer with its own lifetime. The view from key() holds only
  // while this object lives.
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  std::string_view key() const { return key_; }

 private:
  std::string key_;
};

// Since this does not return, callers can go straight on after a failed check: member_text
// dereferences its iterator and its decoded bytes without an else branch.
[[noreturn]] void fail_decrypt(std::string_view reason) { throw Error(app_output("FAILED_DECRYPT_SECRET", reason)); }

// The lead byte gives the sequence length and the first bits, each continuation byte adds six
// more, and the assembled code point is then range-checked. C3 A9 gives 3, then 3 * 64 + 0x29 =
// 0xE9.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop below, which would otherwise read past a sequence cut off by the
    // end of the text.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMinimum is indexed by sequence length: C0 80 assembles to 0, below the 0x80 that a two-byte
    // form must reach.
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string member_text(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) fail_decrypt(std::string("the member \"") + name + "\" is missing");
  auto bytes = base64_decode(it->get_ref<const std::string&>());
  if (!bytes) fail_decrypt(std::string("the member \"") + name + "\" is not Base64");
  return *bytes;
}

}  // namespace

std::string aes128_ctr(std::string_view key, std::string_view nonce, std::string_view data) {
  if (key.size() != 16 || nonce.size() != SECRET_NONCE_SIZE) {
    throw Error("AES-128-CTR needs a 16-byte key and an 8-byte nonce");
  }
  unsigned char counter_block[16] = {};
  std::copy(nonce.begin(), nonce.end(), counter_block);  // the counter half stays 0

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The encrypt setup serves both directions, because counter mode XORs the data with a key stream
  // and a second XOR restores it.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), counter_block) != 1) {
    throw Error("AES-128-CTR could not be set up");
  }
  std::string out(data.size(), '\0');
  constexpr std::size_t kPiece = 1 << 20;  // EVP takes int lengths
  std::size_t done = 0;
  while (done < data.size()) {
    // The context keeps its place in the key stream between updates, so the pieces join without a
    // seam. A stream mode writes as many bytes as it reads, hence the check on written and the
    // absence of a final block.
    int piece = static_cast<int>(std::min(kPiece, data.size() - done));
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + done), &written,
                          reinterpret_cast<const unsigned char*>(data.data() + done), piece) != 1 ||
        written != piece) {
      throw Error("AES-128-CTR failed");
    }
    done += static_cast<std::size_t>(piece);
  }
  return out;
}

std::optional<std::string> encrypt_string(std::optional<std::string_view> plain) {
  if (!plain || plain->empty()) return std::nullopt;
  // Comes before log_call, so the text is already registered if anything inside throws.
  register_secret(*plain);
  return log_call(LogContract::OnlyException, "encrypt_string", [&] {
    KeyHolder key;
    unsigned char nonce[SECRET_NONCE_SIZE];
    // A nonce used twice under one key would repeat the key stream, so each call draws new bytes
    // and gives up when it cannot get them.
    if (RAND_bytes(nonce, sizeof nonce) != 1) throw Error("no random bytes for a nonce");
    std::string_view nonce_bytes(reinterpret_cast<const char*>(nonce), sizeof nonce);
    std::string ciphertext = aes128_ctr(key.key(), nonce_bytes, *plain);
    // Written by hand: the stored form's spacing is fixed and other readers match on it.
    return std::string("{\"nonce\": \"") + base64_encode(nonce_bytes) + "\", \"ciphertext\": \"" +
           base64_encode(ciphertext) + "\"}";
  }, Secret{*plain});
}

std::optional<std::string> decrypt_string(std::optional<std::string_view> stored) {
  if (!stored || stored->empty()) return std::nullopt;
  return log_call(LogContract::OnlyException, "decrypt_string", [&] {
    // With exceptions off, malformed text becomes a discarded value, which is_object() rejects
    // along with arrays and plain values.
    auto object = nlohmann::json::parse(*stored, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) fail_decrypt("it is not a JSON object");
    std::string nonce = member_text(object, "nonce");
    std::string ciphertext = member_text(object, "ciphertext");
    if (nonce.size() != SECRET_NONCE_SIZE) fail_decrypt("the nonce is not 8 bytes long");
    KeyHolder key;
    std::string plain = aes128_ctr(key.key(), nonce, ciphertext);
    if (!is_valid_utf8(plain)) {
      // Wiped here because fail_decrypt leaves by throwing and the wipe further down would not be
      // reached.
      OPENSSL_cleanse(plain.data(), plain.size());
      fail_decrypt("the value does not decrypt under this installation's key");
    }
    std::string trimmed = trim_white_space(plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    register_secret(trimmed);
    return trimmed;
  }, Secret{*stored});
}

}  // namespace dorvex
