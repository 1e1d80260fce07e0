// The destination documents read into a settings record: every kind's reader, the job
// destination document, and documents that are incomplete or hostile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/errors.h"
#include "destinations/destination.h"
#include "support/temp_app_dir.h"
#include "util/cipher.h"

namespace dorvex {
namespace {

using nlohmann::json;

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-16\"?>";

json record(int kind, std::string settings, std::string access = "") {
  return {{"DestinationId", 7},       {"DestinationType", kind},       {"DestinationName", "d"},
          {"DestinationSettings", settings}, {"AccessInfo", access}};
}

struct ReaderCase {
  const char* title;
  int kind;
  std::string settings;
  std::string access;
  json expected;  // keys that must hold these values
};

class SettingsReaders : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(SettingsReaders, ProduceTheKindsKeys) {
  const ReaderCase& c = GetParam();
  json settings = Destination().get_destination_settings(record(c.kind, c.settings, c.access));
  for (const auto& [key, value] : c.expected.items()) {
    ASSERT_TRUE(settings.contains(key)) << key;
    EXPECT_EQ(value, settings[key]) << key;
  }
  EXPECT_EQ(7, settings["DestinationId"]);  // the input record stays in the result
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, SettingsReaders,
    ::testing::Values(
        ReaderCase{"folder", 1, std::string(kDeclaration) + "<FolderSettings Path='/mnt/backups' Other='x'/>", "",
                   {{"DestinationPath", "/mnt/backups"}}},
        ReaderCase{"ftp_defaults", 2, "<FtpDestination HostName='ftp.example.com'/>", "<A UserName='bob'/>",
                   {{"DestinationHost", "ftp.example.com"},
                    {"DestinationFtpProtocol", "ftp"},
                    {"DestinationPort", 21},
                    {"SslMode", nullptr},
                    {"VerifyServerFingerprint", false},
                    {"ServerFingerprint", ""},
                    {"DestinationUser", "bob"},
                    {"DestinationPassword", ""},
                    {"SFtpAuthenticationMethod", "Password"},
                    {"SshPrivateKey", ""}}},
        ReaderCase{"ftp_full", 2,
                   "<F HostName='h' Protocol='SFTP' Port='2222' SslMode='Explicit'>"
                   "<FtpSettings VerifyServerFingerprint='TRUE' ServerFingerprint='3q2+7w=='/></F>",
                   "<A UserName='u' Password='p&amp;w' SFtpAuthenticationMethod='PrivateKey' "
                   "SshPrivateKey='LS0tLS1CRUdJTiBLRVktLS0tLQo='/>",
                   {{"DestinationFtpProtocol", "sftp"},
                    {"DestinationPort", 2222},
                    {"SslMode", "Explicit"},
                    {"VerifyServerFingerprint", true},
                    {"ServerFingerprint", "deadbeef"},
                    {"DestinationPassword", "p&w"},
                    {"SFtpAuthenticationMethod", "PrivateKey"},
                    {"SshPrivateKey", "-----BEGIN KEY-----\n"}}},
        ReaderCase{"amazon", 3, "<S UseSsl='True' BucketName='b1'/>", "<A AccessKey='ak' SecretKey='sk'/>",
                   {{"AccessKey", "ak"}, {"SecretKey", "sk"}, {"UseSsl", true}, {"BucketName", "b1"}}},
        ReaderCase{"s3_compatible", 12,
                   "<S BucketName='b' EndPoint='https://s3.local' PresetType='Wasabi' SupportConcurrentUpload='false'/>",
                   "<A AccessKey='ak' SecretKey='sk'/>",
                   {{"EndPoint", "https://s3.local"},
                    {"PresetType", "Wasabi"},
                    {"ConcurrentUpload", false},
                    {"AuthenticationRegion", ""}}},
        ReaderCase{"backblaze", 10, "<S BucketName='b2'/>", "<A AccountId='id' ApplicationKey='key'/>",
                   {{"AccessKey", "id"}, {"SecretKey", "key"}, {"BucketName", "b2"}, {"ConcurrentUpload", false}}},
        ReaderCase{"azure", 8, "<S ContainerName='c1'/>", "<A AccountName='n' AccountKey='k'/>",
                   {{"ContainerName", "c1"}, {"AccountName", "n"}, {"AccountKey", "k"}}},
        ReaderCase{"dropbox_last_token_counts", 4, "", "<A><TokenInfo AccessToken='old'/><TokenInfo AccessToken='new'/></A>",
                   {{"AccessToken", "new"}}},
        ReaderCase{"google", 5, "not read", "<A><TokenInfo AccessToken='g'/></A>", {{"AccessToken", "g"}}},
        ReaderCase{"onedrive_business", 9, "", "<A><TokenInfo AccessToken='o'/></A>", {{"AccessToken", "o"}}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(SettingsReaders, TokenKindsWithoutATokenProduceNoKey) {
  json settings = Destination().get_destination_settings(record(6, "", "<A><Other/></A>"));
  EXPECT_FALSE(settings.contains("AccessToken"));
  settings = Destination().get_destination_settings(record(6, "", ""));
  EXPECT_FALSE(settings.contains("AccessToken"));
}

struct BadCase {
  const char* title;
  int kind;
  std::string settings;
  std::string access;
  std::string error_part;
};

class BadDocuments : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDocuments, RaiseAClearError) {
  const BadCase& c = GetParam();
  try {
    Destination().get_destination_settings(record(c.kind, c.settings, c.access));
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find(c.error_part), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    MissingAndHostile, BadDocuments,
    ::testing::Values(
        BadCase{"folder_without_path", 1, "<S/>", "", "\"Path\""},
        BadCase{"ftp_without_host", 2, "<S Port='21'/>", "<A UserName='u'/>", "\"HostName\""},
        BadCase{"ftp_without_user", 2, "<S HostName='h'/>", "<A/>", "\"UserName\""},
        BadCase{"ftp_port_not_a_number", 2, "<S HostName='h' Port='21; rm -rf /'/>", "<A UserName='u'/>", "\"Port\""},
        BadCase{"ftp_port_out_of_range", 2, "<S HostName='h' Port='70000'/>", "<A UserName='u'/>", "\"Port\""},
        BadCase{"ftp_bad_key_base64", 2, "<S HostName='h'/>", "<A UserName='u' SshPrivateKey='%%%'/>",
                "\"SshPrivateKey\""},
        BadCase{"amazon_without_secret", 3, "<S UseSsl='true' BucketName='b'/>", "<A AccessKey='a'/>", "\"SecretKey\""},
        BadCase{"azure_without_container", 8, "<S/>", "<A AccountName='n' AccountKey='k'/>", "\"ContainerName\""},
        BadCase{"s3_compatible_without_endpoint", 12, "<S BucketName='b' PresetType='p' SupportConcurrentUpload='true'/>",
                "<A AccessKey='a' SecretKey='s'/>", "\"EndPoint\""},
        BadCase{"settings_not_xml", 1, "<S Path='/x'", "", "not a well-formed XML"},
        BadCase{"settings_empty", 1, "", "", "not a well-formed XML"},
        BadCase{"access_info_undecryptable", 3, "<S UseSsl='true' BucketName='b'/>",
                "{\"nonce\": \"AAAAAAAAAAA=\", \"ciphertext\": \"@@\"}", ""},
        BadCase{"unknown_kind", 99, "<S/>", "", "There is no an appropriate destination for 99 a destination type"},
        BadCase{"unknown_zero", 0, "<S/>", "", "There is no an appropriate destination for 0"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(SettingsReaders, EncryptedAccessInfoIsDecryptedFirst) {
  testing::TempAppDir app;  // brings the secret key
  std::string stored = encrypt_string("<A AccountName='n' AccountKey='secret'/>").value();
  ASSERT_NE(stored.find("nonce"), std::string::npos);
  json settings = Destination().get_destination_settings(record(8, "<S ContainerName='c'/>", stored));
  EXPECT_EQ("secret", settings["AccountKey"]);
}

TEST(SettingsReaders, DestinationTypeAsText) {
  json input = record(1, "<S Path='p'/>");
  input["DestinationType"] = "1";
  EXPECT_EQ("p", Destination().get_destination_settings(input)["DestinationPath"]);
  input["DestinationType"] = "1x";
  EXPECT_THROW(Destination().get_destination_settings(input), Error);
  input.erase("DestinationType");
  EXPECT_THROW(Destination().get_destination_settings(input), Error);
}

// --- The job destination document -----------------------------------------------------------

json job_settings(const std::string& configuration, int kind = 3) {
  json input = record(kind, "<S UseSsl='false' BucketName='b' Path='/own'/>", "<A AccessKey='a' SecretKey='s'/>");
  input["DestinationConfiguration"] = configuration;
  return Destination().get_destination_settings(input);
}

TEST(JobDestinationDocument, ReadsEveryItem) {
  json s = job_settings(std::string(kDeclaration) +
                        "<JobDestination Path='daily/db' JobDestinationType='Emergency'>"
                        "<KeepInfo KeepDays='7'/><IncKeepInfo KeepMonths='2' KeepDays='3'/>"
                        "<VerificationAfterUploading VerifyFile='True'/>"
                        "<BackupTypes><BackupType BackupType='1'/><BackupType/><BackupType BackupType='3'/></BackupTypes>"
                        "<Unknown/></JobDestination>");
  EXPECT_EQ("daily/db", s["DestinationPath"]);
  EXPECT_EQ(1, s["IsExtreme"]);
  EXPECT_EQ(0, s["KeepMonths"]);
  EXPECT_EQ(7, s["KeepDays"]);
  EXPECT_EQ(2, s["IncKeepMonths"]);
  EXPECT_EQ(3, s["IncKeepDays"]);
  EXPECT_EQ(true, s["VerifyFile"]);
  EXPECT_EQ(json::array({1, 3}), s["SendBackupTypes"]);
}

TEST(JobDestinationDocument, AbsentItemsGiveDefaultsOrNoKeys) {
  json s = job_settings("<JobDestination JobDestinationType='Main'><VerificationAfterUploading VerifyFile='yes'/>"
                        "</JobDestination>");
  EXPECT_EQ("", s["DestinationPath"]);
  EXPECT_EQ(0, s["IsExtreme"]);
  EXPECT_EQ(false, s["VerifyFile"]);
  for (const char* key : {"KeepMonths", "KeepDays", "IncKeepMonths", "IncKeepDays", "SendBackupTypes"}) {
    EXPECT_FALSE(s.contains(key)) << key;
  }
}

TEST(JobDestinationDocument, FolderPathReplacesTheJobsPath) {
  json input = record(1, "<S Path='/srv/backups'/>");
  input["DestinationConfiguration"] = "<JobDestination Path='elsewhere'/>";
  EXPECT_EQ("/srv/backups", Destination().get_destination_settings(input)["DestinationPath"]);
}

TEST(JobDestinationDocument, BadNumbersAndBrokenDocumentsRaise) {
  EXPECT_THROW(job_settings("<JobDestination><KeepInfo KeepDays='seven'/></JobDestination>"), Error);
  EXPECT_THROW(job_settings("<JobDestination><BackupTypes><BackupType BackupType='1 OR 1'/></BackupTypes>"
                            "</JobDestination>"),
               Error);
  EXPECT_THROW(job_settings("<JobDestination"), Error);
}

}  // namespace
}  // namespace dorvex
