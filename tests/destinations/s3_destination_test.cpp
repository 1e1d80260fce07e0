// The three S3 adapters built by the destination factory, against s3rver behind the verifying
// proxy (support/s3_store.h): the round trip of every operation for each kind with a key prefix,
// a multipart upload in 25 MiB parts, deletion of a missing object, the Amazon existence test
// that falls back to listing, and Backblaze endpoint discovery against a stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "destinations/destination.h"
#include "destinations/s3/s3_destination.h"
#include "support/s3_store.h"
#include "support/server_process.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives the adapters the way a backup does: settings() fills in one destination kind, the factory
// turns it into an adapter, and the adapter sends, measures, lists, downloads and deletes files.
// SetUp writes a deployment.json that points the Amazon and Backblaze kinds at local servers, so
// it must be in place before an adapter is used. What the adapters sent is read back from the
// proxy's log, which starts empty for each test, and TearDown requires that no S3 signature was
// refused.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class S3DestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::s3_skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    store_ = &testing::shared_s3_store();
    store_->reset_verifier();
    backblaze_ = std::make_unique<testing::BackblazeStandIn>(store_->endpoint());
    // Settings of kinds 3 and 10 have no endpoint field, so theirs has to come from here; kind 12
    // carries its own.
    app_dir_.write_file("deployment.json", json{{"amazon_s3_endpoint", store_->endpoint()},
                                                {"backblaze_api_host", backblaze_->address()}}
                                               .dump());
    dir_ = testing::make_temp_dir("dorvex_s3_dest");
  }
  void TearDown() override {
    // Null after a skip, when there is no log to check.
    if (store_ != nullptr) {
      EXPECT_EQ(0, store_->signature_failures()) << store_->verifier_log();
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Builds settings for kind 3, 10 or 12, all on one bucket; another kind would leave
  // kind_settings at its default. The key parameter lets a caller supply different credentials.
  DestinationSettings settings(std::int64_t kind, const std::string& path, const std::string& key = "S3RVER") {
    DestinationSettings out;
    out.destination_type = kind;
    out.destination_path = path;
    const std::string bucket = "dorvex-kinds";
    if (kind == 3) out.kind_settings = AmazonDestinationSettings{testing::S3_ACCESS_KEY, key, true, bucket};
    if (kind == 12) {
      // The endpoint gets a trailing slash on purpose, so the adapter has to cope with one in what
      // a user enters.
      out.kind_settings = AmazonCompatibleDestinationSettings{testing::S3_ACCESS_KEY, key, bucket, store_->endpoint() + "/",
                                                              "", true, ""};
    }
    if (kind == 10) out.kind_settings = BackblazeDestinationSettings{testing::S3_ACCESS_KEY, key, bucket, false};
    return out;
  }
  // Counts by method alone, over all targets since the log was last reset.
  int requests(const std::string& method) {
    int count = 0;
    const json log = json::parse(store_->verifier_log());
    for (const auto& entry : log["requests"]) count += entry["method"] == method ? 1 : 0;
    return count;
  }

  testing::TempAppDir app_dir_;
  testing::S3Store* store_ = nullptr;
  std::unique_ptr<testing::BackblazeStandIn> backblaze_;
  std::string dir_;
};

TEST_F(S3DestinationTest, EveryKindMakesTheRoundTrip) {
  struct Case {
    std::int64_t kind;
    std::string path;
    std::string prefix;
  };
  // Each path is paired with the key prefix it must produce: a missing trailing slash is added, a
  // leading one is dropped, and an empty path gives no prefix at all.
  const Case cases[] = {{3, "backups", "backups/"}, {12, "", ""}, {10, "/b2/daily/", "b2/daily/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto adapter = Destination().get_destination_instance(settings(c.kind, c.path));
    ASSERT_NE(nullptr, dynamic_cast<S3Destination*>(adapter.get()));
    adapter->connect();
    const std::string name = "db " + std::to_string(c.kind) + ".zip";
    // The size depends on the kind, 1003, 1012 or 1010 bytes, so an object left by another round
    // would not pass for this one.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << std::string(1000 + c.kind, 'x');
    adapter->send_backup_to_destination(dir_, name);
    // The slash before the name here and the one after it in the next check must both be ignored
    // when the key is built.
    EXPECT_EQ(1000 + c.kind, adapter->get_uploaded_file_size("/" + name, std::nullopt));
    EXPECT_TRUE(adapter->is_file_exist(name + "/", std::nullopt));
    const auto names = adapter->get_file_names_placed_at_destination();
    // The listing returns whole keys, such as "backups/db 3.zip", whereas the other calls take the
    // name without the prefix.
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), c.prefix + name));
    fs::create_directory(dir_ + "/down");
    adapter->download_file(name, dir_ + "/down", std::nullopt);
    EXPECT_EQ(std::string(1000 + c.kind, 'x'), read_file(dir_ + "/down/" + name));
    fs::remove_all(dir_ + "/down");
    adapter->delete_file(name, std::nullopt);
    EXPECT_FALSE(adapter->is_file_exist(name, std::nullopt));
    // S3 answers the deletion of a missing key with success, so the adapter has to find out
    // beforehand that the object is absent. An unchanged count proves it stopped before sending
    // the request.
    const int deletes = requests("DELETE");
    EXPECT_THROW(adapter->delete_file(name, std::nullopt), DestinationFileDoesNotExist);
    EXPECT_EQ(deletes, requests("DELETE")) << "a delete was sent for a missing object";
    // The test file is sent and removed again.
    std::ofstream(dir_ + "/test.txt") << "test";
    adapter->test_destination(dir_, "test.txt");
    EXPECT_FALSE(adapter->is_file_exist("test.txt", std::nullopt));
  }
}

TEST_F(S3DestinationTest, LargeBackupGoesInPartsOf25MiB) {
  auto adapter = Destination().get_destination_instance(settings(12, "big"));
  // Just over one part: the file splits into 25 MiB and a second part of 4096 bytes.
  const std::int64_t size = 25LL * 1024 * 1024 + 4096;
  {
    // The enclosing block closes the stream, so the file is complete on disk before the upload
    // reads it.
    std::ofstream out(dir_ + "/big.zip", std::ios::binary);
    std::string block(1024 * 1024, '\0');
    for (std::int64_t written = 0; written < size; written += static_cast<std::int64_t>(block.size())) {
      // Shifting by 20 bits turns the offset into its MiB number, so the blocks start with 0, 1, 2
      // and so on up to 25 and are not all alike.
      block[0] = static_cast<char>(written >> 20);
      // The last write is cut to what remains: at offset 25 MiB that is 4096 bytes.
      out.write(block.data(), std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size())));
    }
  }
  adapter->connect();
  // The folder is passed with a trailing slash here and without one in the round trip; both forms
  // must work.
  adapter->send_backup_to_destination(dir_ + "/", "big.zip");
  EXPECT_EQ(size, adapter->get_uploaded_file_size("big.zip", std::nullopt));
  const json log = json::parse(store_->verifier_log());
  int parts = 0;
  for (const auto& entry : log["requests"]) {
    // Counts every request that names a part, so a part sent twice would also make the total
    // differ from 2.
    parts += entry["target"].get<std::string>().find("partNumber=") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(2, parts);
  adapter->delete_file("big.zip", std::nullopt);
}

TEST_F(S3DestinationTest, AmazonCountsAnObjectWhoseHeadFailsWhenTheListingHoldsIt) {
  auto adapter = Destination().get_destination_instance(settings(3, "head"));
  std::ofstream(dir_ + "/a.zip") << "a";
  adapter->send_backup_to_destination(dir_, "a.zip");
  // Injected after the upload, so that the single failure falls on the existence check.
  store_->inject_fault("HEAD", "/head/a.zip", 1, "500");
  EXPECT_TRUE(adapter->is_file_exist("a.zip", std::nullopt));
  // One HEAD in the whole test means the failed request was not repeated, so the positive answer
  // cannot have come from a second try.
  EXPECT_EQ(1, requests("HEAD"));
  // The fault is used up by now, so this clean-up call meets a store that answers normally.
  adapter->delete_file("a.zip", std::nullopt);
}

TEST_F(S3DestinationTest, BackblazeDiscoveryFailures) {
  struct Case {
    std::string account;
    std::string key;
    std::string reason;
  };
  // The first case is turned away with HTTP 401. In the second the login itself is not what fails:
  // the message has to name s3ApiUrl, the reply field the endpoint is taken from.
  const Case cases[] = {
      {"S3RVER", "wrong key", "HTTP 401"},
      {"malformed", "S3RVER", "s3ApiUrl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    DestinationSettings s = settings(10, "");
    s.kind_settings = BackblazeDestinationSettings{c.account, c.key, "dorvex-kinds", false};
    auto adapter = Destination().get_destination_instance(s);
    try {
      adapter->connect();
      ADD_FAILURE() << "connected";
    } catch (const Error& error) {
      const std::string text = error.what();
      // rfind with position 0 can match only at the very start, so this tests that the message
      // begins with the text.
      EXPECT_EQ(0u, text.rfind("Failed to get S3 endpoint from Backblaze: ", 0)) << text;
      EXPECT_NE(std::string::npos, text.find(c.reason)) << text;
      // The rejected key must not be repeated in the message.
      EXPECT_EQ(std::string::npos, text.find("wrong key")) << text;
    }
  }
  // No Backblaze API at all.
  app_dir_.write_file("deployment.json", json{{"backblaze_api_host", "http://127.0.0.1:1"}}.dump());
  // Built after the file was rewritten to an address where nothing is expected to listen. The
  // lookup then fails without any HTTP reply, and that failure must carry the same opening words
  // as the others.
  auto adapter = Destination().get_destination_instance(settings(10, ""));
  try {
    adapter->connect();
    ADD_FAILURE() << "connected";
  } catch (const Error& error) {
    EXPECT_EQ(0u, std::string(error.what()).rfind("Failed to get S3 endpoint from Backblaze: ", 0)) << error.what();
  }
}

}  // namespace
}  // namespace dorvex
