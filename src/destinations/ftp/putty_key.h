// Private keys for SFTP logins, turned into text that libssh2 loads from memory
// (libssh2_userauth_publickey_frommemory):
//
//   PuTTY key file version 2 ("PuTTY-User-Key-File-2"), ssh-rsa or ssh-ed25519, encryption
//     "none" or "aes256-cbc" (key from SHA-1 of the passphrase, zero IV), HMAC-SHA-1 MAC checked;
//   PuTTY key file version 3 ("PuTTY-User-Key-File-3"), the same key types, encryption "none" or
//     "aes256-cbc" with an Argon2id, Argon2i or Argon2d derived key, IV and MAC key; HMAC-SHA-256;
//   OpenSSH private keys ("-----BEGIN OPENSSH PRIVATE KEY-----") and PEM keys
//     ("-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----"), passed through as they
//     are (libssh2 itself applies their passphrase).
//
// A PuTTY RSA key becomes a PKCS#1 "RSA PRIVATE KEY" PEM; a PuTTY Ed25519 key becomes an
// unencrypted "openssh-key-v1" key. Converted text, decrypted blobs and derived keys live only in
// memory, in buffers wiped when done; no key byte ever reaches an error text.
//
// Errors (class Error): PPK_MISSING_LINES, PPK_HMAC_MISMATCH (a damaged file or a wrong
// passphrase), PPK_MALFORMED (with the reason), PPK_UNSUPPORTED (key type, version, encryption or
// key derivation), PRIVATE_KEY_NOT_RECOGNISED (text that is none of the forms above).
#pragma once

#include <string>

#include "destinations/ftp/secret_text.h"

namespace dorvex {

// Whether the text is a PuTTY key file (its first line claims one, any version).
bool is_ppk_text(const std::string& key_text);

// Converts PuTTY key file text (versions 2 and 3) as described above. Throws Error.
SecretText ppkraw_to_openssh(const std::string& key_text, const std::string& passphrase);

// The text to give libssh2 for any of the accepted forms. Throws Error.
SecretText private_key_for_login(const std::string& key_text, const std::string& passphrase);

}  // namespace dorvex
