#include "util/cipher.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/errors.h"
#include "log/log.h"
#include "support/temp_app_dir.h"
#include "util/base64.h"

extern char** environ;

namespace dorvex {
namespace {

// Runs argv without a shell, feeds input on stdin and returns stdout; fails the test on a
// non-zero exit.
std::string run_filter(const std::vector<std::string>& argv, const std::string& input) {
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (spawned != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return {};
  }
  // The inputs are small (well under a pipe's buffer), so writing first cannot block for good.
  EXPECT_EQ(::write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(to_child[1]);
  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(from_child[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(from_child[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " failed";
  return output;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string stored_form(std::string_view nonce, std::string_view ciphertext) {
  return "{\"nonce\": \"" + base64_encode(nonce) + "\", \"ciphertext\": \"" + base64_encode(ciphertext) + "\"}";
}

constexpr std::string_view kKey = "0123456789abcdef";
const std::string kNonce("\x01\x02\x03\x04\xA5\xB6\xC7\xD8", 8);
// 44 bytes: three counter blocks, the last one partial.
constexpr std::string_view kPlain = "postgres:S3cr\xC3\xA9t p\xC3\xA4ssword with three blocks";

std::string openssl_ctr(std::string_view key, std::string_view nonce, const std::string& data) {
  return run_filter({"openssl", "enc", "-aes-128-ctr", "-K", to_hex(key), "-iv", to_hex(nonce) + "0000000000000000",
                     "-nosalt"},
                    data);
}

TEST(Cipher, MatchesOpensslCounterModeOnFixedVector) {
  std::string expected = openssl_ctr(kKey, kNonce, std::string(kPlain));
  ASSERT_EQ(expected.size(), kPlain.size());
  EXPECT_EQ(aes128_ctr(kKey, kNonce, kPlain), expected);

  // The stored form of that vector decrypts under the installation's key.
  testing::TempAppDir app;
  app.write_file("secret.key", std::string(kKey));
  EXPECT_EQ(decrypt_string(stored_form(kNonce, expected)), std::string(kPlain));
}

TEST(Cipher, EncryptedFormIsTheExactJsonShapeAndOpensslDecryptsIt) {
  testing::TempAppDir app;
  app.write_file("secret.key", std::string(kKey));
  auto stored = encrypt_string(kPlain);
  ASSERT_TRUE(stored.has_value());
  // {"nonce": "<12 Base64 characters>", "ciphertext": "<Base64>"}, nothing else.
  const std::string head = "{\"nonce\": \"";
  const std::string middle = "\", \"ciphertext\": \"";
  ASSERT_TRUE(stored->starts_with(head) && stored->ends_with("\"}")) << *stored;
  ASSERT_EQ(stored->substr(head.size() + 12, middle.size()), middle) << *stored;
  std::string nonce_text = stored->substr(head.size(), 12);
  std::string ciphertext_text =
      stored->substr(head.size() + 12 + middle.size(), stored->size() - head.size() - 12 - middle.size() - 2);
  auto nonce = base64_decode(nonce_text);
  auto ciphertext = base64_decode(ciphertext_text);
  ASSERT_TRUE(nonce && ciphertext);
  EXPECT_EQ(nonce->size(), 8u);
  EXPECT_EQ(openssl_ctr(kKey, *nonce, *ciphertext), std::string(kPlain));
}

TEST(Cipher, RoundTripTrimsAndUsesAFreshNonceEachTime) {
  testing::TempAppDir app;
  auto first = encrypt_string("  p\xC3\xA4ss word\t\n");
  auto second = encrypt_string("  p\xC3\xA4ss word\t\n");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(decrypt_string(*first), "p\xC3\xA4ss word");
  EXPECT_EQ(decrypt_string(*second), "p\xC3\xA4ss word");
}

TEST(Cipher, EmptyOrAbsentTextGivesNothing) {
  testing::TempAppDir app(/*with_secret_key=*/false);  // nothing to encrypt needs no key
  EXPECT_EQ(encrypt_string(""), std::nullopt);
  EXPECT_EQ(encrypt_string(std::nullopt), std::nullopt);
  EXPECT_EQ(decrypt_string(""), std::nullopt);
  EXPECT_EQ(decrypt_string(std::nullopt), std::nullopt);
}

TEST(Cipher, WithoutTheInstalledKeyBothDirectionsFail) {
  testing::TempAppDir app(/*with_secret_key=*/false);
  for (auto run : {+[] { encrypt_string("secret"); }, +[] { decrypt_string(stored_form(kNonce, "abc")); }}) {
    try {
      run();
      ADD_FAILURE() << "no error without a key";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find("The key for stored secrets is missing"), std::string::npos)
          << error.what();
    }
  }
}

TEST(Cipher, MalformedStoredFormsAreRefusedClearly) {
  testing::TempAppDir app;
  app.write_file("secret.key", std::string(kKey));
  const std::string seven_byte_nonce = base64_encode("1234567");
  const std::string under_other_key = stored_form(kNonce, aes128_ctr("fedcba9876543210", kNonce, kPlain));
  const std::string cases[] = {
      "not json",
      "[\"nonce\", \"ciphertext\"]",
      "{\"nonce\": \"AQIDBKW2x9g=\"}",
      "{\"nonce\": 5, \"ciphertext\": \"AAAA\"}",
      "{\"nonce\": \"AQIDBKW2x9g=\", \"ciphertext\": \"@@@@\"}",
      "{\"nonce\": \"" + seven_byte_nonce + "\", \"ciphertext\": \"AAAA\"}",
      under_other_key,
  };
  for (const auto& stored : cases) {
    try {
      decrypt_string(stored);
      ADD_FAILURE() << "accepted: " << stored;
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()).rfind("Failed to decrypt a stored secret: ", 0), 0u) << error.what();
    }
  }
}

TEST(Cipher, PlainTextsAreMaskedInLogLines) {
  testing::TempAppDir app;
  auto stored = encrypt_string("hunter2-encrypted");
  ASSERT_TRUE(stored);
  EXPECT_EQ(mask_secrets("password=hunter2-encrypted;"), "password=*****;");

  std::string other = stored_form(kNonce, aes128_ctr(app.read_file("secret.key"), kNonce, "decrypted-only-42"));
  EXPECT_EQ(decrypt_string(other), "decrypted-only-42");
  EXPECT_EQ(mask_secrets("pw decrypted-only-42"), "pw *****");
}

TEST(Base64, EncodesAndDecodesStandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
}

TEST(Base64, RefusesMalformedText) {
  for (std::string_view text : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm=v", "Zm9v\n", "Zm9v====", "Zm 9"}) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace dorvex
