// PuTTY key files made by the real puttygen, converted without a server: the RSA result must be
// the very PEM puttygen itself exports, the Ed25519 result a key OpenSSH's ssh-keygen reads back
// to the same public key; damaged or mismatched files give their own errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/errors.h"
#include "destinations/ftp/putty_key.h"
#include "support/real_servers.h"
#include "support/ssh_keys.h"

namespace dorvex {
namespace {

using testing::KeyFolder;
using testing::read_text;
using testing::write_text;

// Generates real keys with command-line tools and compares what the converter makes of them with
// what those same tools say about the key. The first two tests call ppkraw_to_openssh directly,
// once per format version and passphrase. The last two go through private_key_for_login, which
// also takes keys that are not in PuTTY's format. The key files live in keys_, which googletest
// builds anew with the fixture for each test, so no test sees another's files.
class PuttyKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, so the helpers below can count on both
    // programs being present.
    if (auto reason = testing::skip_reason_without({"puttygen", "ssh-keygen"}); !reason.empty()) GTEST_SKIP() << reason;
  }
  KeyFolder keys_;
};

// Produces the reference text for the RSA test by having puttygen do the same conversion. A failed
// run is reported with the program's output, but the function still goes on to read the result
// file.
std::string export_openssh(const std::string& ppk, const std::string& passphrase, KeyFolder& keys) {
  // The passphrase travels in a file, so puttygen has no reason to prompt for it; a key without
  // one gets an empty file.
  write_text(keys.dir() + "/old", passphrase.empty() ? "" : passphrase + "\n");
  std::string out_path = keys.dir() + "/exported";
  std::string out;
  // Reading the new passphrase from /dev/null yields an empty one, so the export is unencrypted
  // even when the source key was locked.
  EXPECT_EQ(testing::run_program({"puttygen", ppk, "-O", "private-openssh", "-o", out_path, "--old-passphrase",
                                  keys.dir() + "/old", "--new-passphrase", "/dev/null"},
                                 &out),
            0)
      << out;
  return read_text(out_path);
}

TEST_F(PuttyKeyTest, RsaKeysOfBothVersionsBecomePuttygensOwnPem) {
  struct Case {
    int version;
    std::string passphrase;
    std::string param;
  };
  // An empty param leaves the key derivation unspecified; the last case asks for argon2d by name.
  for (const Case& c : {Case{2, "", ""}, Case{2, "pass phrase", ""}, Case{3, "", ""}, Case{3, "v3 pw", ""},
                        Case{3, "v3 pw", "kdf=argon2d"}}) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " passphrase '" + c.passphrase + "' " + c.param);
    std::string ppk = keys_.putty_key("rsa", "rsa", c.version, c.passphrase, c.param);
    std::string expected = export_openssh(ppk, c.passphrase, keys_);
    // Byte comparison only makes sense against the traditional RSA PEM layout, so another export
    // format stops the test here and shows the text.
    ASSERT_NE(expected.find("BEGIN RSA PRIVATE KEY"), std::string::npos) << expected;
    // Exact equality is possible because an unencrypted RSA PEM holds only the key's numbers, with
    // no salt or random field.
    EXPECT_EQ(ppkraw_to_openssh(read_text(ppk), c.passphrase).str(), expected);
  }
}

// Compares public keys instead of file text: the OpenSSH private key format carries a check number
// that is normally random, so two correct files for one key can differ.
TEST_F(PuttyKeyTest, Ed25519KeysBecomeOpensshKeysOfTheSamePublicKey) {
  struct Case {
    int version;
    std::string passphrase;
    std::string param;
  };
  for (const Case& c : {Case{2, "", ""}, Case{2, "ed pw", ""}, Case{3, "ed v3", "kdf=argon2i"}}) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " " + c.param);
    std::string ppk = keys_.putty_key("ed", "ed25519", c.version, c.passphrase, c.param);
    std::string converted_path = keys_.dir() + "/converted";
    // The mode is narrowed to 0600 before the file is used, since ssh-keygen refuses a private key
    // that others can read.
    write_text(converted_path, ppkraw_to_openssh(read_text(ppk), c.passphrase).str());
    ::chmod(converted_path.c_str(), 0600);
    // The passphrase is empty here even for locked source keys, as the converted key comes out
    // unencrypted.
    std::string from_converted = keys_.public_line(converted_path, "");
    std::string from_putty = keys_.public_line(ppk, c.passphrase);
    // Same key type and key; the comment may differ in form.
    EXPECT_EQ(from_converted.substr(0, from_converted.rfind(' ')), from_putty.substr(0, from_putty.rfind(' ')));
  }
}

// Replaces the text from the first occurrence of start up to, but not including, the next newline,
// so the line count stays the same. start must occur in the text; otherwise replace throws
// std::out_of_range.
std::string replace_line_starting(std::string text, const std::string& start, const std::string& line) {
  std::size_t at = text.find(start);
  std::size_t end = text.find('\n', at);
  return text.replace(at, end - at, line);
}

TEST_F(PuttyKeyTest, BadFilesGiveTheirOwnErrors) {
  const std::string plain = read_text(keys_.putty_key("plain", "rsa", 2, ""));
  const std::string locked = read_text(keys_.putty_key("locked", "rsa", 2, "right"));
  const std::string locked3 = read_text(keys_.putty_key("locked3", "ed25519", 3, "right"));
  const std::string pem = read_text(keys_.openssh_key("pem", "rsa", "", true));

  std::string damaged_mac = plain;
  // "Private-MAC: " is 13 characters long, so mac is the index of the first hex digit.
  std::size_t mac = damaged_mac.find("Private-MAC: ") + 13;
  // Swapping one hex digit for another keeps the line well formed, so only the comparison of the
  // MAC can fail.
  damaged_mac[mac] = damaged_mac[mac] == '0' ? '1' : '0';
  std::string damaged_private = plain;
  // One past the newline is the first character of the base64 data, so adding 5 lands on the
  // fifth.
  std::size_t priv = damaged_private.find('\n', damaged_private.find("Private-Lines:")) + 5;
  // The replacement is also a base64 letter, so the data still decodes to the same length and the
  // MAC has to catch the change.
  damaged_private[priv] = damaged_private[priv] == 'A' ? 'B' : 'A';
  // Joins the text before the Private-Lines header to the text from the MAC line on, which drops
  // the header together with its data.
  std::string no_private = plain.substr(0, plain.find("Private-Lines:")) + plain.substr(plain.find("Private-MAC:"));
  std::string pem_claiming_ppk = "PuTTY-User-Key-File-2: ssh-rsa\n" + pem;

  struct Case {
    const char* name;
    std::string text;
    std::string passphrase;
    std::string error;
  };
  // Each error is a fragment that must occur in the message. Damage and a wrong passphrase share
  // one message because both show up only as a MAC that does not match.
  const std::vector<Case> cases = {
      {"truncated", plain.substr(0, plain.size() / 2), "", "The PuTTY key file is malformed"},
      {"damaged MAC", damaged_mac, "", "HMAC mismatch (bad passphrase?)"},
      {"damaged private key", damaged_private, "", "HMAC mismatch (bad passphrase?)"},
      {"wrong passphrase v2", locked, "wrong", "HMAC mismatch (bad passphrase?)"},
      {"no passphrase v2", locked, "", "HMAC mismatch (bad passphrase?)"},
      {"wrong passphrase v3", locked3, "wrong", "HMAC mismatch (bad passphrase?)"},
      {"no private lines", no_private, "", "PPK missing either Public-Lines or Private-Lines"},
      {"PEM under a PPK header", pem_claiming_ppk, "", "PPK missing either Public-Lines or Private-Lines"},
      {"unknown version", replace_line_starting(plain, "PuTTY-User-Key-File-2", "PuTTY-User-Key-File-9: ssh-rsa"), "",
       "does not support: version 9"},
      {"unknown encryption", replace_line_starting(plain, "Encryption:", "Encryption: des-cbc"), "",
       "does not support: encryption \"des-cbc\""},
      {"neither PPK nor OpenSSH", "ssh-rsa AAAAB3NzaC1yc2E key", "", "neither a PuTTY key file nor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      private_key_for_login(c.text, c.passphrase);
      // This failure is not fatal, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
      // No key byte leaks into the text.
      EXPECT_EQ(std::string(error.what()).find("AAAA"), std::string::npos) << error.what();
    }
  }
}

TEST_F(PuttyKeyTest, OpensshAndPemKeysPassThroughUnchanged) {
  for (bool pem : {false, true}) {
    std::string text = read_text(keys_.openssh_key(pem ? "pem" : "new", "rsa", "", pem));
    EXPECT_EQ(private_key_for_login(text, "").str(), text);
  }
}

}  // namespace
}  // namespace dorvex
