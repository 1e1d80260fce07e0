#include "destinations/ftp/putty_key.h"

#include <argon2.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/app_output.h"
#include "core/errors.h"
#include "util/base64.h"

namespace dorvex {

namespace {

constexpr std::string_view kPpkPrefix = "PuTTY-User-Key-File-";
constexpr std::uint32_t kMaxArgon2MemoryKib = 1024 * 1024;  // PuTTY writes 8192
constexpr std::uint32_t kMaxArgon2Passes = 10000;
constexpr std::uint32_t kMaxArgon2Lanes = 64;

[[noreturn]] void malformed(const std::string& reason) { throw Error(app_output("PPK_MALFORMED", reason)); }

std::string trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\r')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> trimmed_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(trim(std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Length-prefixed fields of the SSH wire format (RFC 4251), read from a blob.
class WireReader {
 public:
  explicit WireReader(std::string_view blob) : rest_(blob) {}
  std::string_view string(const char* what) {
    if (rest_.size() < 4) malformed(std::string("the key blob ends before its ") + what);
    std::uint32_t length = (std::uint32_t(std::uint8_t(rest_[0])) << 24) | (std::uint32_t(std::uint8_t(rest_[1])) << 16) |
                           (std::uint32_t(std::uint8_t(rest_[2])) << 8) | std::uint32_t(std::uint8_t(rest_[3]));
    if (rest_.size() - 4 < length) malformed(std::string("the key blob ends inside its ") + what);
    std::string_view value = rest_.substr(4, length);
    rest_.remove_prefix(4 + length);
    return value;
  }

 private:
  std::string_view rest_;
};

void put_uint32(std::string& out, std::uint32_t value) {
  out.push_back(char(value >> 24));
  out.push_back(char(value >> 16));
  out.push_back(char(value >> 8));
  out.push_back(char(value));
}

void put_string(std::string& out, std::string_view value) {
  put_uint32(out, static_cast<std::uint32_t>(value.size()));
  out.append(value);
}

// The fields of a PuTTY key file, with the Base64 blocks decoded.
struct PpkFile {
  int version = 0;
  std::string key_type;
  std::map<std::string, std::string> headers;
  std::string public_blob;
  SecretText private_blob;  // encrypted as stored
};

std::optional<std::uint32_t> small_number(const std::string& text) {
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(text));
}

// Joins and decodes count Base64 lines following index; advances index past them.
std::string decode_block(const std::vector<std::string>& lines, std::size_t& index, const std::string& count_text,
                         const char* what) {
  auto count = small_number(count_text);
  if (!count) malformed(std::string("the line count of ") + what + " is not a number");
  if (lines.size() - index < *count) malformed(std::string("the file ends inside ") + what);
  std::string joined;
  for (std::uint32_t i = 0; i < *count; ++i) joined += lines[index++];
  auto decoded = base64_decode(joined);
  OPENSSL_cleanse(joined.data(), joined.size());
  if (!decoded) malformed(std::string(what) + " are not valid Base64");
  return std::move(*decoded);
}

PpkFile parse_ppk(const std::string& text) {
  auto lines = trimmed_lines(text);
  PpkFile file;
  if (lines.empty() || lines[0].rfind(kPpkPrefix, 0) != 0) malformed("the first line is not a PuTTY key file header");
  std::string first = lines[0].substr(kPpkPrefix.size());
  std::size_t colon = first.find(':');
  if (colon == std::string::npos) malformed("the first line has no key type");
  std::string version = first.substr(0, colon);
  if (version == "2") {
    file.version = 2;
  } else if (version == "3") {
    file.version = 3;
  } else {
    throw Error(app_output("PPK_UNSUPPORTED", "version " + version));
  }
  file.key_type = trim(first.substr(colon + 1));
  bool have_public = false, have_private = false;
  for (std::size_t i = 1; i < lines.size();) {
    const std::string& line = lines[i++];
    if (line.empty()) continue;
    std::size_t sep = line.find(':');
    if (sep == std::string::npos) continue;  // stray text; the blocks and the MAC decide
    std::string name = line.substr(0, sep);
    std::string value = trim(std::string_view(line).substr(sep + 1));
    if (name == "Public-Lines") {
      file.public_blob = decode_block(lines, i, value, "Public-Lines");
      have_public = true;
    } else if (name == "Private-Lines") {
      file.private_blob = SecretText(decode_block(lines, i, value, "Private-Lines"));
      have_private = true;
    } else {
      file.headers[name] = value;
    }
  }
  if (!have_public || !have_private) throw Error(std::string(app_output("PPK_MISSING_LINES")));
  return file;
}

std::string header(const PpkFile& file, const std::string& name) {
  auto it = file.headers.find(name);
  return it == file.headers.end() ? std::string() : it->second;
}

std::optional<std::string> from_hex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(char(high * 16 + low));
  }
  return out;
}

SecretText sha1(std::string_view data) {
  SecretText out(std::string(20, '\0'));
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.mutable_str().data()), &length,
                 EVP_sha1(), nullptr) != 1) {
    throw Error(app_output("PPK_MALFORMED", "SHA-1 failed"));
  }
  return out;
}

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty key still needs a valid pointer.
  static const unsigned char kNoKey = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  if (HMAC(md, key_bytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out, &length) == nullptr) {
    throw Error(app_output("PPK_MALFORMED", "HMAC failed"));
  }
  return std::string(reinterpret_cast<char*>(out), length);
}

// Decrypts the private blob in place (AES-256-CBC, no padding).
void decrypt_private(SecretText& blob, std::string_view key, std::string_view iv) {
  if (blob.size() % 16 != 0) malformed("the encrypted private block is not a whole number of AES blocks");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  SecretText plain(std::string(blob.size() + 16, '\0'));
  int written = 0, final_written = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.mutable_str().data());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(blob.str().data()),
                        static_cast<int>(blob.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + written, &final_written) != 1) {
    malformed("the private block cannot be decrypted");
  }
  plain.mutable_str().resize(static_cast<std::size_t>(written + final_written));
  blob = std::move(plain);
}

// The MAC key (version 2: SHA-1 of a fixed text and the passphrase) and, when encrypted, the
// AES key (two SHA-1 of a counter and the passphrase, first 32 bytes; zero IV).
struct DerivedKeys {
  SecretText cipher_key;
  SecretText iv;
  SecretText mac_key;
};

DerivedKeys derive_v2(bool encrypted, const std::string& passphrase) {
  DerivedKeys keys;
  SecretText input;
  input.mutable_str().reserve(64 + passphrase.size());
  input.mutable_str() = "putty-private-key-file-mac-key";
  input.mutable_str() += encrypted ? passphrase : std::string();
  keys.mac_key = sha1(input.view());
  if (encrypted) {
    SecretText key;
    key.mutable_str().reserve(40);
    for (std::uint32_t counter = 0; counter < 2; ++counter) {
      input.mutable_str().clear();
      put_uint32(input.mutable_str(), counter);
      input.mutable_str() += passphrase;
      key.mutable_str() += sha1(input.view()).str();
    }
    key.mutable_str().resize(32);
    keys.cipher_key = std::move(key);
    keys.iv = SecretText(std::string(16, '\0'));
  }
  return keys;
}

// Version 3: Argon2 gives 80 bytes: AES key (32), IV (16), MAC key (32). Unencrypted files use an
// empty MAC key.
DerivedKeys derive_v3(const PpkFile& file, bool encrypted, const std::string& passphrase) {
  DerivedKeys keys;
  if (!encrypted) return keys;
  std::string kdf = header(file, "Key-Derivation");
  argon2_type type;
  if (kdf == "Argon2id") {
    type = Argon2_id;
  } else if (kdf == "Argon2i") {
    type = Argon2_i;
  } else if (kdf == "Argon2d") {
    type = Argon2_d;
  } else {
    throw Error(app_output("PPK_UNSUPPORTED", "key derivation \"" + kdf + "\""));
  }
  auto memory = small_number(header(file, "Argon2-Memory"));
  auto passes = small_number(header(file, "Argon2-Passes"));
  auto lanes = small_number(header(file, "Argon2-Parallelism"));
  auto salt = from_hex(header(file, "Argon2-Salt"));
  if (!memory || !passes || !lanes || !salt) malformed("the Argon2 parameters are missing or not numbers");
  if (*memory > kMaxArgon2MemoryKib || *passes > kMaxArgon2Passes || *lanes > kMaxArgon2Lanes) {
    throw Error(app_output("PPK_UNSUPPORTED", "Argon2 parameters beyond the agent's limits"));
  }
  SecretText out(std::string(80, '\0'));
  int rc = argon2_hash(*passes, *memory, *lanes, passphrase.data(), passphrase.size(), salt->data(), salt->size(),
                       out.mutable_str().data(), out.size(), nullptr, 0, type, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) malformed(std::string("Argon2: ") + argon2_error_message(rc));
  keys.cipher_key = SecretText(out.str().substr(0, 32));
  keys.iv = SecretText(out.str().substr(32, 16));
  keys.mac_key = SecretText(out.str().substr(48, 32));
  return keys;
}

// Decrypts the private blob when needed and checks the MAC; afterwards file.private_blob is plain.
void unlock(PpkFile& file, const std::string& passphrase) {
  std::string encryption = header(file, "Encryption");
  bool encrypted = encryption == "aes256-cbc";
  if (!encrypted && encryption != "none") {
    throw Error(app_output("PPK_UNSUPPORTED", "encryption \"" + encryption + "\""));
  }
  auto mac = from_hex(header(file, "Private-MAC"));
  if (!mac || mac->empty()) malformed("it has no valid Private-MAC");
  DerivedKeys keys = file.version == 2 ? derive_v2(encrypted, passphrase) : derive_v3(file, encrypted, passphrase);
  if (encrypted) decrypt_private(file.private_blob, keys.cipher_key.view(), keys.iv.view());
  SecretText data;
  data.mutable_str().reserve(64 + file.key_type.size() + encryption.size() + header(file, "Comment").size() +
                             file.public_blob.size() + file.private_blob.size());
  put_string(data.mutable_str(), file.key_type);
  put_string(data.mutable_str(), encryption);
  put_string(data.mutable_str(), header(file, "Comment"));
  put_string(data.mutable_str(), file.public_blob);
  put_string(data.mutable_str(), file.private_blob.view());
  std::string expected = hmac(file.version == 2 ? EVP_sha1() : EVP_sha256(), keys.mac_key.view(), data.view());
  if (expected.size() != mac->size() || CRYPTO_memcmp(expected.data(), mac->data(), expected.size()) != 0) {
    throw Error(std::string(app_output("PPK_HMAC_MISMATCH")));
  }
}

// DER: a length, and an INTEGER from a big-endian unsigned magnitude.
void der_length(std::string& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(char(length));
    return;
  }
  std::string bytes;
  for (; length > 0; length >>= 8) bytes.insert(bytes.begin(), char(length & 0xff));
  out.push_back(char(0x80 | bytes.size()));
  out += bytes;
}

void der_integer(std::string& out, std::string_view magnitude) {
  while (magnitude.size() > 1 && magnitude[0] == '\0') magnitude.remove_prefix(1);
  bool pad = magnitude.empty() || (std::uint8_t(magnitude[0]) & 0x80);
  out.push_back(0x02);
  der_length(out, magnitude.size() + (pad ? 1 : 0));
  if (pad) out.push_back('\0');
  out.append(magnitude);
}

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bignum = std::unique_ptr<BIGNUM, BnFree>;

Bignum bignum(std::string_view mpint) {
  Bignum bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(mpint.data()), static_cast<int>(mpint.size()), nullptr));
  if (!bn) malformed("an RSA number cannot be read");
  return bn;
}

SecretText bignum_bytes(const BIGNUM* bn) {
  SecretText out(std::string(static_cast<std::size_t>(BN_num_bytes(bn)), '\0'));
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.mutable_str().data()));
  return out;
}

// d mod (m - 1).
SecretText crt_exponent(std::string_view d, std::string_view m) {
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_secure_new(), &BN_CTX_free);
  Bignum d_bn = bignum(d), m_bn = bignum(m), result(BN_new());
  if (!ctx || !result || BN_is_zero(m_bn.get()) || !BN_sub_word(m_bn.get(), 1) ||
      !BN_mod(result.get(), d_bn.get(), m_bn.get(), ctx.get())) {
    malformed("the RSA numbers are not consistent");
  }
  return bignum_bytes(result.get());
}

SecretText armour(std::string_view label, std::string_view der, std::size_t width) {
  SecretText encoded(base64_encode(der));
  SecretText out;
  out.mutable_str().reserve(encoded.size() + encoded.size() / width + 2 * label.size() + 64);
  out.mutable_str() += "-----BEGIN " + std::string(label) + "-----\n";
  for (std::size_t i = 0; i < encoded.size(); i += width) {
    out.mutable_str().append(encoded.view().substr(i, width));
    out.mutable_str() += '\n';
  }
  out.mutable_str() += "-----END " + std::string(label) + "-----\n";
  return out;
}

SecretText rsa_pem(const PpkFile& file) {
  WireReader pub(file.public_blob);
  pub.string("key type");
  std::string_view e = pub.string("RSA exponent"), n = pub.string("RSA modulus");
  WireReader priv(file.private_blob.view());
  std::string_view d = priv.string("RSA private exponent"), p = priv.string("RSA prime p"),
                   q = priv.string("RSA prime q"), iqmp = priv.string("RSA coefficient");
  SecretText dmp1 = crt_exponent(d, p), dmq1 = crt_exponent(d, q);
  SecretText body;
  body.mutable_str().reserve(file.public_blob.size() + file.private_blob.size() + dmp1.size() + dmq1.size() + 64);
  der_integer(body.mutable_str(), std::string_view("\0", 1));
  for (std::string_view part : {n, e, d, p, q, dmp1.view(), dmq1.view(), iqmp}) der_integer(body.mutable_str(), part);
  SecretText der;
  der.mutable_str().reserve(body.size() + 8);
  der.mutable_str().push_back(0x30);
  der_length(der.mutable_str(), body.size());
  der.mutable_str() += body.str();
  return armour("RSA PRIVATE KEY", der.view(), 64);
}

SecretText ed25519_openssh(const PpkFile& file) {
  WireReader pub(file.public_blob);
  pub.string("key type");
  std::string_view public_key = pub.string("Ed25519 public key");
  if (public_key.size() != 32) malformed("the Ed25519 public key is not 32 bytes");
  WireReader priv(file.private_blob.view());
  std::string_view secret = priv.string("Ed25519 private key");  // little-endian, leading zeros dropped
  if (secret.size() > 32) malformed("the Ed25519 private key is longer than 32 bytes");

  SecretText section;
  section.mutable_str().reserve(256 + header(file, "Comment").size());
  std::string& s = section.mutable_str();
  put_uint32(s, 1);  // check integers
  put_uint32(s, 1);
  put_string(s, "ssh-ed25519");
  put_string(s, public_key);
  put_uint32(s, 64);
  s.append(secret);
  s.append(32 - secret.size(), '\0');
  s.append(public_key);
  put_string(s, header(file, "Comment"));
  for (char pad = 1; s.size() % 8 != 0; ++pad) s.push_back(pad);

  SecretText key;
  key.mutable_str().reserve(section.size() + file.public_blob.size() + 128);
  std::string& k = key.mutable_str();
  k.append("openssh-key-v1", 15);  // with its terminating NUL
  put_string(k, "none");
  put_string(k, "none");
  put_string(k, "");
  put_uint32(k, 1);
  put_string(k, file.public_blob);
  put_string(k, section.view());
  return armour("OPENSSH PRIVATE KEY", key.view(), 70);
}

bool starts_with_armour(const std::string& text, std::string_view label) {
  std::size_t start = text.find_first_not_of(" \t\r\n");
  return start != std::string::npos && text.compare(start, label.size(), label) == 0;
}

}  // namespace

bool is_ppk_text(const std::string& key_text) { return starts_with_armour(key_text, kPpkPrefix); }

SecretText ppkraw_to_openssh(const std::string& key_text, const std::string& passphrase) {
  PpkFile file = parse_ppk(key_text);
  WireReader pub(file.public_blob);
  std::string blob_type(pub.string("key type"));
  if (blob_type != file.key_type) malformed("the header's key type differs from the public key's");
  if (file.key_type != "ssh-rsa" && file.key_type != "ssh-ed25519") {
    throw Error(app_output("PPK_UNSUPPORTED", "key type \"" + file.key_type + "\""));
  }
  unlock(file, passphrase);
  return file.key_type == "ssh-rsa" ? rsa_pem(file) : ed25519_openssh(file);
}

SecretText private_key_for_login(const std::string& key_text, const std::string& passphrase) {
  if (is_ppk_text(key_text)) return ppkraw_to_openssh(key_text, passphrase);
  for (std::string_view armour : {"-----BEGIN OPENSSH PRIVATE KEY-----", "-----BEGIN RSA PRIVATE KEY-----",
                                  "-----BEGIN PRIVATE KEY-----", "-----BEGIN ENCRYPTED PRIVATE KEY-----",
                                  "-----BEGIN EC PRIVATE KEY-----"}) {
    if (starts_with_armour(key_text, armour)) return SecretText(std::string(key_text));
  }
  throw Error(std::string(app_output("PRIVATE_KEY_NOT_RECOGNISED")));
}

}  // namespace dorvex
