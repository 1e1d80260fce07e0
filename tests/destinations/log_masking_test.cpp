// With debug logging on, reading destinations and fetching tokens names the calls in the log but
// never writes the credentials they carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "destinations/destination.h"
#include "support/debug_log.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

using nlohmann::json;

class DestinationLogMasking : public ::testing::Test {
 protected:
  std::string log_text() const { return log.text(); }

  testing::TempAppDir app;
  testing::DebugLog log{app};
};

TEST_F(DestinationLogMasking, CredentialsNeverReachTheLog) {
  Destination destination;
  // "-----BEGIN KEY-----\nPRIVATE-line-2\n" in Base64: a key of several lines.
  json ftp = {{"DestinationType", 2},
              {"DestinationSettings", "<S HostName='h'/>"},
              {"AccessInfo", "<A UserName='u' Password='PASS-ftp-1' SshPrivateKey='"
                             "LS0tLS1CRUdJTiBLRVktLS0tLQpQUklWQVRFLWxpbmUtMgo='/>"}};
  json s3 = {{"DestinationType", 3},
             {"DestinationSettings", "<S UseSsl='true' BucketName='b'/>"},
             {"AccessInfo", "<A AccessKey='a' SecretKey='SECRET-s3-2'/>"}};
  json drive = {{"DestinationType", 5}, {"AccessInfo", "<A><TokenInfo AccessToken='TOKEN-drive-3'/></A>"}};
  for (const json& record : {ftp, s3, drive}) {
    EXPECT_NO_THROW(destination.get_destination_instance(record));
  }
  std::string text = log_text();
  EXPECT_NE(text.find("Destination.get_destination_settings"), std::string::npos) << "logging was off";
  for (const char* secret : {"PASS-ftp-1", "PRIVATE-line-2", "SECRET-s3-2", "TOKEN-drive-3"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace dorvex
