// Encryption of the secrets the agent stores locally (database, SSH and destination passwords,
// access tokens).
//
// Stored form: the JSON text {"nonce": "<b64>", "ciphertext": "<b64>"} (nonce first, no line
// breaks). The cipher is AES-128 in counter mode under the installation's 16-byte secret key
// (core/deployment.h secret_key()); the counter block is an 8-byte random nonce followed by a
// 64-bit big-endian block counter starting at 0. Without the key both directions fail with the
// key's error: there is no built-in key. Plain texts met here are registered as log secrets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

inline constexpr std::size_t SECRET_NONCE_SIZE = 8;

// The stored form of plain; nothing for an absent or empty text.
std::optional<std::string> encrypt_string(std::optional<std::string_view> plain);

// The plain text of a stored form, trimmed of white space at both ends; nothing for an absent or
// empty text. Throws Error (FAILED_DECRYPT_SECRET) when the text is not a well-formed stored form
// or does not decrypt to UTF-8 under the current key.
std::optional<std::string> decrypt_string(std::optional<std::string_view> stored);

// AES-128-CTR of data under key (16 bytes) with the counter block nonce (8 bytes) || counter,
// the counter starting at 0. Encryption and decryption are the same operation.
std::string aes128_ctr(std::string_view key, std::string_view nonce, std::string_view data);

}  // namespace dorvex
