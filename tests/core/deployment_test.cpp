#include "core/deployment.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

TEST(DeploymentTest, AppDirFollowsTheSettingAndEndsInOneSlash) {
  testing::TempAppDir dir;
  EXPECT_EQ(app_dir(), dir.path());
  setenv("DORVEX_APP_DIR", "/srv/agent//", 1);
  EXPECT_EQ(app_dir(), "/srv/agent/");
  EXPECT_EQ(app_path("dorvex.db"), "/srv/agent/dorvex.db");
  unsetenv("DORVEX_APP_DIR");
  EXPECT_EQ(app_dir(), "/opt/dorvex/");
  setenv("DORVEX_APP_DIR", dir.path().c_str(), 1);
}

TEST(DeploymentTest, SecretKeyMustBeSixteenCharacters) {
  testing::TempAppDir dir;
  EXPECT_EQ(secret_key(), "k3Y-for-tests-16");
  dir.write_file("secret.key", "short\n");
  EXPECT_THROW(secret_key(), Error);
  testing::TempAppDir without(false);
  try {
    secret_key();
    FAIL() << "a missing key must fail";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("secret.key"), std::string::npos);
  }
}

TEST(DeploymentTest, ServiceAddressSettings) {
  testing::TempAppDir dir;
  EXPECT_EQ(service_domain(), "dorvexcloud.com");
  EXPECT_FALSE(service_base_address());
  dir.write_file("deployment.json", R"({"service_domain": "example.test", "service_base_address": "http://127.0.0.1:8080"})");
  EXPECT_EQ(service_domain(), "example.test");
  EXPECT_EQ(service_base_address(), "http://127.0.0.1:8080/");
  EXPECT_FALSE(azure_blob_endpoint("acct1"));
  dir.write_file("deployment.json", R"({"azure_blob_endpoint": "http://127.0.0.1:10000/{account}"})");
  EXPECT_EQ(azure_blob_endpoint("acct1"), "http://127.0.0.1:10000/acct1/");
  dir.write_file("deployment.json", "not json");
  EXPECT_EQ(service_domain(), "dorvexcloud.com");
  dir.write_file("deployment.json", R"({"mysql_service_command": "/opt/x/mysqlctl", "mysql_config_file": ""})");
  EXPECT_EQ(deployment_setting("mysql_service_command"), "/opt/x/mysqlctl");
  EXPECT_EQ(deployment_setting("mysql_config_file"), std::nullopt);
}

TEST(DeploymentTest, StorageHostSettings) {
  testing::TempAppDir dir;
  EXPECT_EQ(amazon_s3_endpoint(), "https://s3.amazonaws.com");
  EXPECT_EQ(backblaze_api_host(), "https://api.backblazeb2.com");
  dir.write_file("deployment.json",
                 R"({"amazon_s3_endpoint": "http://127.0.0.1:4569", "backblaze_api_host": "http://127.0.0.1:8181//"})");
  EXPECT_EQ(amazon_s3_endpoint(), "http://127.0.0.1:4569");
  EXPECT_EQ(backblaze_api_host(), "http://127.0.0.1:8181");
}

TEST(DeploymentTest, CloudDriveHostSettings) {
  testing::TempAppDir dir;
  EXPECT_EQ(dropbox_api_host(), "https://api.dropboxapi.com");
  EXPECT_EQ(dropbox_content_host(), "https://content.dropboxapi.com");
  EXPECT_EQ(google_drive_host(), "https://www.googleapis.com");
  EXPECT_EQ(microsoft_graph_host(), "https://graph.microsoft.com");
  dir.write_file("deployment.json", R"({"dropbox_api_host": "http://127.0.0.1:1/", "dropbox_content_host": "http://127.0.0.1:2",
                                        "google_drive_host": "http://127.0.0.1:3//", "microsoft_graph_host": "http://127.0.0.1:4"})");
  EXPECT_EQ(dropbox_api_host(), "http://127.0.0.1:1");
  EXPECT_EQ(dropbox_content_host(), "http://127.0.0.1:2");
  EXPECT_EQ(google_drive_host(), "http://127.0.0.1:3");
  EXPECT_EQ(microsoft_graph_host(), "http://127.0.0.1:4");
}

}  // namespace
}  // namespace dorvex
