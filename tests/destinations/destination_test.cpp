// Destination as a factory: the kinds table, adapters for every kind (loud placeholders for the
// kinds still to come), job destinations from the local database and the destination test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "destinations/destination.h"
#include "destinations/destination_kinds.h"
#include "destinations/folder_destination.h"
#include "store/local_db.h"
#include "support/loopback_port.h"
#include "support/temp_app_dir.h"
#include "test_clock.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(DestinationKinds, TableMatchesTheServicesNumbers) {
  struct Row {
    int number;
    const char* key;
    const char* name;
    bool adapter;
  };
  const Row expected[] = {{0, "UNKNOWN", "", false},
                          {1, "FOLDER", "Folder", true},
                          {2, "FTP", "FTP", true},
                          {3, "AMAZON", "Amazon S3", true},
                          {4, "DROPBOX", "Dropbox", true},
                          {5, "GOOGLE", "Google Drive", true},
                          {6, "ONEDRIVE", "One Drive", true},
                          {7, "BOX", "Box", false},
                          {8, "AZURE", "Azure Blob", true},
                          {9, "ONEDRIVE_BUSINESS", "One Drive for Business", true},
                          {10, "BACKBLAZE", "Backblaze B2", true},
                          {11, "YANDEX", "Yandex Disk", false},
                          {12, "AMAZON_S3_COMP", "Amazon S3 Compatible", true}};
  ASSERT_EQ(std::size(expected), destination_kinds().size());
  for (const Row& row : expected) {
    auto info = find_destination_kind(row.number);
    ASSERT_TRUE(info) << row.number;
    EXPECT_EQ(row.key, info->key);
    EXPECT_EQ(row.name, info->display_name);
    EXPECT_EQ(row.adapter, info->has_adapter);
  }
  EXPECT_FALSE(find_destination_kind(13));
  EXPECT_FALSE(find_destination_kind(-1));
  for (int number = 0; number <= 12; ++number) {
    EXPECT_EQ(number == 5 || number == 6 || number == 9, is_destination_with_access_token(number)) << number;
  }
}

json minimal_record(int kind) {
  switch (kind) {
    case 1: return {{"DestinationType", 1}, {"DestinationSettings", "<S Path='/tmp/x'/>"}};
    case 2: return {{"DestinationType", 2}, {"DestinationSettings", "<S HostName='h'/>"}, {"AccessInfo", "<A UserName='u'/>"}};
    case 3: return {{"DestinationType", 3}, {"DestinationSettings", "<S UseSsl='true' BucketName='b'/>"},
                    {"AccessInfo", "<A AccessKey='a' SecretKey='s'/>"}};
    case 8: return {{"DestinationType", 8}, {"DestinationSettings", "<S ContainerName='c'/>"},
                    {"AccessInfo", "<A AccountName='n' AccountKey='k'/>"}};
    case 10: return {{"DestinationType", 10}, {"DestinationSettings", "<S BucketName='b'/>"},
                     {"AccessInfo", "<A AccountId='i' ApplicationKey='k'/>"}};
    case 12: return {{"DestinationType", 12},
                     {"DestinationSettings", "<S BucketName='b' EndPoint='e' PresetType='p' SupportConcurrentUpload='1'/>"},
                     {"AccessInfo", "<A AccessKey='a' SecretKey='s'/>"}};
    default: return {{"DestinationType", kind}, {"DestinationSettings", "<S/>"}, {"AccessInfo", "<A/>"}};
  }
}

TEST(DestinationFactory, KindsWithoutAdapterAreRefused) {
  for (int kind : {0, 7, 11, 13, -4}) {
    SCOPED_TRACE(kind);
    try {
      Destination().get_destination_instance(minimal_record(kind));
      FAIL() << "built an adapter";
    } catch (const Error& error) {
      EXPECT_EQ("There is no an appropriate destination for " + std::to_string(kind) + " a destination type",
                std::string(error.what()));
    }
  }
  // Box and Yandex Disk still have (empty) settings readers.
  EXPECT_NO_THROW(Destination().get_destination_settings(minimal_record(7)));
  EXPECT_NO_THROW(Destination().get_destination_settings(minimal_record(11)));
}

TEST(DestinationFactory, FolderKindGivesAFolderAdapter) {
  auto adapter = Destination().get_destination_instance(
      {{"DestinationType", 1}, {"DestinationSettings", "<S Path='srv/backups'/>"},
       {"DestinationConfiguration", "<JobDestination Path='ignored'/>"}});
  auto* folder = dynamic_cast<FolderDestination*>(adapter.get());
  ASSERT_NE(nullptr, folder);
  EXPECT_EQ("/srv/backups/", folder->folder());
}

// The typed settings: the generic part, the job's own settings when it has a document, and the
// kind's part; the folder the adapter works in comes from the folder kind's own Path, else the job
// document, else the record (a test's or a download's folder).
TEST(DestinationSettingsReader, ReadsTheGenericTheJobsAndTheKindsParts) {
  json record = minimal_record(3);
  record["DestinationId"] = 6;
  record["DestinationName"] = "s3";
  record["DestinationPath"] = "from/test";
  DestinationSettings plain = Destination().read_destination_settings(record);
  EXPECT_EQ(3, plain.destination_type);
  EXPECT_EQ(6, plain.destination_id);
  EXPECT_EQ("s3", plain.destination_name);
  EXPECT_EQ("from/test", plain.destination_path);
  EXPECT_FALSE(plain.job_destination);
  const auto* s3 = std::get_if<AmazonDestinationSettings>(&plain.kind_settings);
  ASSERT_NE(nullptr, s3);
  EXPECT_EQ("a", s3->access_key);
  EXPECT_EQ("s", s3->secret_key);
  EXPECT_TRUE(s3->use_ssl);
  EXPECT_EQ("b", s3->bucket_name);

  record["DestinationConfiguration"] =
      "<JobDestination Path='daily' JobDestinationType='Emergency'><KeepInfo KeepDays='7'/></JobDestination>";
  DestinationSettings job = Destination().read_destination_settings(record);
  EXPECT_EQ("daily", job.destination_path);
  ASSERT_TRUE(job.job_destination);
  EXPECT_EQ(1, job.job_destination->is_extreme);
  EXPECT_EQ(std::optional<std::int64_t>(7), job.job_destination->keep_days);
  EXPECT_EQ(std::optional<std::int64_t>(0), job.job_destination->keep_months);
  EXPECT_FALSE(job.job_destination->inc_keep_days);
  EXPECT_FALSE(job.job_destination->verify_file);

  json folder = minimal_record(1);
  folder["DestinationConfiguration"] = "<JobDestination Path='daily'/>";
  folder["DestinationId"] = "6";  // an id that is not a number is no id
  DestinationSettings own = Destination().read_destination_settings(folder);
  EXPECT_EQ("/tmp/x", own.destination_path);
  EXPECT_EQ("daily", own.job_destination->destination_path);
  EXPECT_EQ(0, own.destination_id);
}

TEST(DestinationFactory, JobDestinationsComeFromTheLocalDatabase) {
  testing::TempAppDir app;
  LocalDB db;
  db.create_db_tables_and_update_db_version();
  db.add_destination({{"DestinationId", 5}, {"DestinationType", 1}, {"DestinationName", "nas"},
                      {"DestinationSettings", "<S Path='/mnt/nas'/>"}, {"AccessInfo", nullptr}});
  db.add_destination({{"DestinationId", 6}, {"DestinationType", 3}, {"DestinationName", "s3"},
                      {"DestinationSettings", "<S UseSsl='true' BucketName='b'/>"},
                      {"AccessInfo", "<A AccessKey='a' SecretKey='s'/>"}});
  db.add_job_destination(40, 5, "<JobDestination Path='x'/>", 1);
  db.add_job_destination(40, 6, "<JobDestination Path='y' JobDestinationType='Emergency'/>", 2);
  db.add_job_destination(41, 6, std::nullopt, 1);

  auto adapters = Destination().get_job_destination_instances(40, db);
  ASSERT_EQ(2u, adapters.size());
  int folders = 0;
  for (const auto& adapter : adapters) {
    if (auto* folder = dynamic_cast<FolderDestination*>(adapter.get())) {
      ++folders;
      EXPECT_EQ("/mnt/nas/", folder->folder());
    }
  }
  EXPECT_EQ(1, folders);
  EXPECT_EQ(1u, Destination().get_job_destination_instances(41).size());
  EXPECT_TRUE(Destination().get_job_destination_instances(42).empty());
}

class DestinationTestMessage : public ::testing::Test {
 protected:
  DestinationTestMessage() {
    fs::create_directories(work.path() + "work");
    std::ofstream(work.path() + "work/test_file_1.txt") << "Test string";
  }
  json message(const std::string& settings_path) {
    return {{"DestinationInfo",
             {{"DestinationId", 3}, {"DestinationType", 1}, {"DestinationName", "nas"},
              {"DestinationSettings", "<S Path='" + settings_path + "'/>"}}},
            {"Parameters", {{"Path", "sub"}, {"SkipTransferringTest", "false"}}}};
  }

  testing::TempDir work;
  testing::ShiftedClock clock;
};

TEST_F(DestinationTestMessage, FolderTestSendsAndRemovesTheFile) {
  std::string target = work.path() + "nas/";
  Destination(clock).test_destination(message(target), work.path() + "work/", "test_file_1.txt");
  ASSERT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_EQ(0, clock.sleeps);
}

TEST_F(DestinationTestMessage, FailingTestIsTriedFourTimesThenRaises) {
  // The destination folder's place is taken by a file: every attempt fails.
  std::ofstream(work.path() + "blocked") << "x";
  EXPECT_THROW(Destination(clock).test_destination(message(work.path() + "blocked/inner"), work.path() + "work/",
                                                   "test_file_1.txt"),
               Error);
  EXPECT_EQ(3, clock.sleeps);
}

TEST_F(DestinationTestMessage, MalformedMessagesRaise) {
  EXPECT_THROW(Destination(clock).test_destination(json::object(), work.path() + "work/", "t.txt"), Error);
  EXPECT_THROW(Destination(clock).test_destination(json{{"DestinationInfo", "text"}}, work.path() + "work/", "t.txt"),
               Error);
  json without_parameters = message(work.path() + "nas");
  without_parameters.erase("Parameters");
  EXPECT_NO_THROW(Destination(clock).test_destination(without_parameters, work.path() + "work/", "test_file_1.txt"));
}

TEST_F(DestinationTestMessage, FingerprintTestIsOnlyForFtp) {
  EXPECT_THROW(Destination(clock).test_sftp_destination(message(work.path() + "nas")), Error);
  // An FTP-kind destination asks the SSH server at its host and port, four times when nothing answers.
  const std::string port = std::to_string(testing::free_loopback_port());
  const int sleeps_before = clock.sleeps;
  json ftp = {{"DestinationInfo",
               {{"DestinationType", 2},
                {"DestinationSettings", "<S HostName='127.0.0.1' Protocol='sftp' Port='" + port + "'/>"},
                {"AccessInfo", "<A UserName='u'/>"}}}};
  try {
    Destination(clock).test_sftp_destination(ftp);
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("Failed to connect to the SFTP server 127.0.0.1:" + port),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(3, clock.sleeps - sleeps_before);
}

}  // namespace
}  // namespace dorvex
