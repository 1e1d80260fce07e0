// The Azure Blob kind against a private Azurite, which checks every request's Shared Key
// signature: the signature's canonical form, names that need encoding, the adapter's operations,
// its block sequence and per-block retries (through a client put in front of the real one), and
// the failures a user meets (wrong key, a key that is not Base64, a container name refused).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "destinations/azure/azure_destination.h"
#include "destinations/azure/azure_rest_client.h"
#include "destinations/azure/azure_shared_key.h"
#include "destinations/destination.h"
#include "support/loopback_port.h"
#include "support/shared_servers.h"
#include "support/temp_app_dir.h"
#include "test_files.h"
#include "util/base64.h"
#include "util/deadline.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using testing::AzuriteServer;
using testing::shared_azurite;
constexpr std::size_t MiB = 1024 * 1024;

// --- The canonical form, checked by hand and by an independent HMAC ---------------------------

TEST(AzureSharedKey, CanonicalFormAndSignature) {
  const std::string key = *base64_decode(AzuriteServer::kKey);
  SharedKeyRequest request{"PUT",
                           {{"Content-Length", "11"},
                            {"Content-MD5", "XrY7u+Ae7tCTyyK7j1rNww=="},
                            {"Content-Type", "text/plain"},
                            {"x-ms-version", "2021-08-06"},
                            {"X-MS-Date", "Fri, 26 Jun 2015 23:39:12 GMT"},
                            {"x-ms-meta-Tag", "  two   words  "}},
                           "/devstoreaccount1/c1/a%20b%2Bc",
                           {{"comp", "block"}, {"blockid", "YWJj+/=="}, {"Marker", "z"}, {"marker", "a"}}};
  EXPECT_EQ(shared_key_string_to_sign("devstoreaccount1", request),
            "PUT\n\n\n11\nXrY7u+Ae7tCTyyK7j1rNww==\ntext/plain\n\n\n\n\n\n\n"
            "x-ms-date:Fri, 26 Jun 2015 23:39:12 GMT\nx-ms-meta-tag:two words\nx-ms-version:2021-08-06\n"
            "/devstoreaccount1/devstoreaccount1/c1/a%20b%2Bc\nblockid:YWJj+/==\ncomp:block\nmarker:a,z");
  // Python's hmac over the text above, with the development account's key.
  EXPECT_EQ(shared_key_authorization("devstoreaccount1", key, request),
            "SharedKey devstoreaccount1:W02Ncp60c760Oql3qqcrEMUuv1UceZo17h+EqIRd80Y=");

  // A zero length is an empty line; no query, no trailing line.
  SharedKeyRequest head{"HEAD",
                        {{"Content-Length", "0"},
                         {"x-ms-date", "Fri, 26 Jun 2015 23:39:12 GMT"},
                         {"x-ms-version", "2021-08-06"}},
                        "/devstoreaccount1/c1/x",
                        {}};
  EXPECT_EQ(shared_key_authorization("devstoreaccount1", key, head),
            "SharedKey devstoreaccount1:ErlAEnId4RUwOssDdp+E20l/rfYEpdZ+SaoSB7GjgNg=");
}

TEST(AzureBlobPath, EncodesEachLevel) {
  EXPECT_EQ(encode_blob_path("a b/100%/x+y#1.zip"), "a%20b/100%25/x%2By%231.zip");
  EXPECT_EQ(encode_blob_path("Grüße"), "Gr%C3%BC%C3%9Fe");
}

// --- Against Azurite --------------------------------------------------------------------------

using testing::payload;
using testing::read_file;
using testing::write_file;

// A container name no other test of any process uses.
std::string fresh_container() {
  static std::atomic<int> next{0};
  return "t" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

DestinationSettings azure_settings(const std::string& container, const std::string& path = "",
                                   const std::string& account = AzuriteServer::kAccount,
                                   const std::string& key = AzuriteServer::kKey) {
  DestinationSettings settings;
  settings.destination_type = 8;
  settings.destination_path = path;
  settings.kind_settings = AzureDestinationSettings{container, account, key};
  return settings;
}

// What a client in front of the real one saw and was told to do.
struct ClientScript {
  std::vector<std::pair<std::string, std::size_t>> puts;  // every put_block try: id, bytes
  std::vector<std::chrono::milliseconds> time_left;       // the deadline at each try
  std::vector<std::vector<std::string>> commits;
  int fail_put_tries = 0;     // the next this many put_block calls fail
  std::size_t fail_from_put = 0;  // ... once this many tries were made
  std::int64_t length_offset = 0;  // added to the lengths the properties give
};

class ScriptedClient : public AzureBlobClient {
 public:
  ScriptedClient(std::unique_ptr<AzureBlobClient> real, std::shared_ptr<ClientScript> script)
      : real_(std::move(real)), script_(std::move(script)) {}
  void create_container() override { real_->create_container(); }
  void put_block(const std::string& blob, const std::string& id, std::string_view data) override {
    script_->puts.emplace_back(id, data.size());
    script_->time_left.push_back(remaining_time().value_or(std::chrono::milliseconds::max()));
    if (script_->puts.size() > script_->fail_from_put && script_->fail_put_tries > 0) {
      --script_->fail_put_tries;
      throw Error("injected failure " + std::to_string(script_->puts.size()));
    }
    real_->put_block(blob, id, data);
  }
  void put_block_list(const std::string& blob, const std::vector<std::string>& ids) override {
    script_->commits.push_back(ids);
    real_->put_block_list(blob, ids);
  }
  std::optional<std::int64_t> blob_length(const std::string& blob) override {
    auto length = real_->blob_length(blob);
    if (length) *length += script_->length_offset;
    return length;
  }
  std::vector<std::string> list_blobs(const std::string& prefix) override { return real_->list_blobs(prefix); }
  void delete_blob(const std::string& blob) override { real_->delete_blob(blob); }
  void download_blob(const std::string& blob, const std::string& path) override { real_->download_blob(blob, path); }

 private:
  std::unique_ptr<AzureBlobClient> real_;
  std::shared_ptr<ClientScript> script_;
};

class AzureAgainstAzurite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = AzuriteServer::skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    shared_azurite().point_app_dir_here();
    fs::create_directories(local());
    fs::create_directories(downloads());
  }
  std::string local() const { return temp.path() + "/local/"; }
  std::string downloads() const { return temp.path() + "/down/"; }

  // An adapter whose client records what it does and fails when the script says so.
  std::unique_ptr<AzureDestination> scripted(const DestinationSettings& settings) {
    return std::make_unique<AzureDestination>(settings, [script = script](const AzureAccount& account) {
      return std::make_unique<ScriptedClient>(std::make_unique<AzureRestClient>(account), script);
    });
  }
  // The container's blobs, seen by a client of its own.
  std::vector<std::string> blobs_in(const std::string& container) {
    AzureRestClient client({AzuriteServer::kAccount, AzuriteServer::kKey, container});
    auto names = client.list_blobs("");
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempAppDir app;
  testing::TempDir temp;
  std::shared_ptr<ClientScript> script = std::make_shared<ClientScript>();
};

// Every operation, with names that need encoding in the path and in the listing's query: each
// request is accepted only when its signature matches what Azurite computes.
TEST_F(AzureAgainstAzurite, RoundTripOfNamesThatNeedEncoding) {
  const std::string container = fresh_container();
  AzureDestination destination(azure_settings(container, "backups/nightly run"));
  destination.connect();
  const std::vector<std::string> names = {"plain.zip",   "with space.zip", "100%.zip", "a+b.zip",
                                          "hash#1.zip",  "Grüße ünd ß.zip", "empty.zip"};
  std::set<std::string> expected;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const std::string content = name == "empty.zip" ? "" : payload(1000 + name.size()) + name;
    write_file(local() + name, content);
    destination.send_backup_to_destination(local(), name);
    EXPECT_TRUE(destination.is_file_exist(name, std::nullopt));
    EXPECT_EQ(destination.get_uploaded_file_size("/" + name + "/", std::nullopt),
              static_cast<std::int64_t>(content.size()));
    destination.download_file(name, downloads(), std::nullopt);
    EXPECT_EQ(read_file(downloads() + name), content);
    expected.insert(name);
  }
  const auto listed = destination.get_file_names_placed_at_destination();
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  // Stored below the prefix, which is the folder form of the path without its leading slash.
  EXPECT_EQ(blobs_in(container).front(), "backups/nightly run/100%.zip");

  for (const auto& name : names) destination.delete_file(name, std::nullopt);
  EXPECT_TRUE(blobs_in(container).empty());
  EXPECT_THROW(destination.delete_file("plain.zip", std::nullopt), DestinationFileDoesNotExist);
  EXPECT_FALSE(destination.is_file_exist("plain.zip", std::nullopt));
  EXPECT_EQ(destination.get_uploaded_file_size("plain.zip", std::nullopt), 0);
}

TEST_F(AzureAgainstAzurite, EmptyPathStoresAtTheRootAndExistingContainerIsKept) {
  const std::string container = fresh_container();
  write_file(local() + "db.bak", "first");
  AzureDestination first(azure_settings(container, ""));
  first.connect();
  first.send_backup_to_destination(local(), "db.bak");
  AzureDestination second(azure_settings(container, "/"));
  second.connect();  // the container exists now
  EXPECT_EQ(blobs_in(container), std::vector<std::string>{"db.bak"});
  EXPECT_EQ(second.get_file_names_placed_at_destination(), std::vector<std::string>{"db.bak"});
  // A second upload under the same name replaces the blob.
  write_file(local() + "db.bak", "second version");
  second.send_backup_to_destination(local(), "db.bak");
  EXPECT_EQ(second.get_uploaded_file_size("db.bak", std::nullopt), 14);
}

TEST_F(AzureAgainstAzurite, ListingFollowsContinuationMarkers) {
  const std::string container = fresh_container();
  AzureDestination destination(azure_settings(container, "p+q #1"), [](const AzureAccount& account) {
    auto client = std::make_unique<AzureRestClient>(account);
    client->set_page_size(2);
    return client;
  });
  destination.connect();
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back("part " + std::to_string(i) + "%.zip");
    write_file(local() + names.back(), "x");
    destination.send_backup_to_destination(local(), names.back());
  }
  EXPECT_EQ(destination.get_file_names_placed_at_destination(), names);
}

TEST_F(AzureAgainstAzurite, SecondAccountAndWrongKey) {
  const std::string container = fresh_container();
  write_file(local() + "db.bak", "data");
  AzureDestination own(azure_settings(container, "", AzuriteServer::kSecondAccount, AzuriteServer::kSecondKey));
  own.connect();
  own.send_backup_to_destination(local(), "db.bak");
  EXPECT_TRUE(own.is_file_exist("db.bak", std::nullopt));

  // The development account's key, valid Base64 but not this account's.
  AzureDestination wrong(azure_settings(container, "", AzuriteServer::kSecondAccount, AzuriteServer::kKey));
  try {
    wrong.connect();
    FAIL() << "a wrong key must be refused";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 403);
    EXPECT_NE(std::string(e.what()).find("Server failed to authenticate the request"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find(AzuriteServer::kKey), std::string::npos);
  }
  EXPECT_THROW(wrong.is_file_exist("db.bak", std::nullopt), HttpStatusError);
}

TEST_F(AzureAgainstAzurite, RefusedSettings) {
  struct Case {
    const char* what;
    DestinationSettings settings;
    const char* expected;
  };
  const Case cases[] = {
      {"key not Base64", azure_settings(fresh_container(), "", AzuriteServer::kAccount, "not*base64!"),
       "The destination attribute \"AccountKey\" is not valid Base64. "},
      {"container refused", azure_settings("Bad_Container"), "InvalidResourceName"},
      {"account not a name", azure_settings(fresh_container(), "", "dev/../x"), "is not 3 to 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AzureDestination destination(c.settings);
    try {
      destination.connect();
      ADD_FAILURE() << "connect must fail";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("not*base64!"), std::string::npos);
    }
  }
}

// 10 MiB go as blocks of 4, 4 and 2 MiB under fresh ids, committed in upload order, each try
// under its own 60-second deadline.
TEST_F(AzureAgainstAzurite, BlockSequence) {
  const std::string container = fresh_container();
  const std::string data = payload(10 * MiB);
  write_file(local() + "big.bak", data);
  auto destination = scripted(azure_settings(container));
  destination->connect();
  destination->send_backup_to_destination(local(), "big.bak");

  ASSERT_EQ(script->puts.size(), 3u);
  EXPECT_EQ(script->puts[0].second, 4 * MiB);
  EXPECT_EQ(script->puts[1].second, 4 * MiB);
  EXPECT_EQ(script->puts[2].second, 2 * MiB);
  std::vector<std::string> ids;
  for (const auto& [id, bytes] : script->puts) {
    EXPECT_EQ(id.size(), 32u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << id;
    ids.push_back(id);
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
  ASSERT_EQ(script->commits.size(), 1u);
  EXPECT_EQ(script->commits[0], ids);
  for (auto left : script->time_left) {
    EXPECT_LE(left, std::chrono::seconds(60));
    EXPECT_GT(left, std::chrono::seconds(50));
  }
  destination->download_file("big.bak", downloads(), std::nullopt);
  EXPECT_TRUE(read_file(downloads() + "big.bak") == data);
}

TEST_F(AzureAgainstAzurite, BlockRetries) {
  const std::string data = payload(9 * MiB);
  write_file(local() + "db.bak", data);

  // The second block fails twice and goes through on its third try, under a third id.
  {
    const std::string container = fresh_container();
    script->fail_from_put = 1;
    script->fail_put_tries = 2;
    auto destination = scripted(azure_settings(container));
    destination->connect();
    destination->send_backup_to_destination(local(), "db.bak");
    ASSERT_EQ(script->puts.size(), 5u);
    std::set<std::string> tried;
    for (const auto& put : script->puts) tried.insert(put.first);
    EXPECT_EQ(tried.size(), 5u);
    ASSERT_EQ(script->commits.size(), 1u);
    EXPECT_EQ(script->commits[0],
              (std::vector<std::string>{script->puts[0].first, script->puts[3].first, script->puts[4].first}));
    destination->download_file("db.bak", downloads(), std::nullopt);
    EXPECT_TRUE(read_file(downloads() + "db.bak") == data);
  }

  // The second block fails four times: the upload fails with the last error, nothing is committed.
  {
    const std::string container = fresh_container();
    *script = ClientScript{};
    script->fail_from_put = 1;
    script->fail_put_tries = 4;
    auto destination = scripted(azure_settings(container));
    destination->connect();
    try {
      destination->send_backup_to_destination(local(), "db.bak");
      FAIL() << "the upload must fail";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Failed to upload a resource to Azure Blob destination. injected failure 5");
    }
    EXPECT_EQ(script->puts.size(), 5u);
    EXPECT_TRUE(script->commits.empty());
    EXPECT_FALSE(destination->is_file_exist("db.bak", std::nullopt));
    EXPECT_TRUE(blobs_in(container).empty());
  }
}

// A committed blob whose length is not the file's is removed again and the upload fails.
TEST_F(AzureAgainstAzurite, CommittedLengthIsChecked) {
  const std::string container = fresh_container();
  write_file(local() + "db.bak", payload(1000));
  script->length_offset = -1;
  auto destination = scripted(azure_settings(container));
  destination->connect();
  try {
    destination->send_backup_to_destination(local(), "db.bak");
    FAIL() << "the upload must fail";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("999 bytes, the file 1000"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(blobs_in(container).empty());
}

TEST_F(AzureAgainstAzurite, FailedDownloadLeavesNoFile) {
  const std::string container = fresh_container();
  AzureDestination destination(azure_settings(container));
  destination.connect();
  try {
    destination.download_file("missing.bak", downloads(), std::nullopt);
    FAIL() << "the download must fail";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 404);
  }
  EXPECT_FALSE(fs::exists(downloads() + "missing.bak"));
  // An existing local file is never overwritten.
  write_file(local() + "db.bak", "stored");
  destination.send_backup_to_destination(local(), "db.bak");
  write_file(downloads() + "db.bak", "mine");
  EXPECT_THROW(destination.download_file("db.bak", downloads(), std::nullopt), Error);
  EXPECT_EQ(read_file(downloads() + "db.bak"), "mine");
}

TEST_F(AzureAgainstAzurite, FactoryBuildsTheKindAndTestLeavesNothing) {
  const std::string container = fresh_container();
  write_file(local() + "test.txt", "probe");
  auto adapter = Destination().get_destination_instance(azure_settings(container, "probe"));
  ASSERT_NE(dynamic_cast<AzureDestination*>(adapter.get()), nullptr);
  adapter->test_destination(local(), "test.txt");
  EXPECT_TRUE(blobs_in(container).empty());
  EXPECT_THROW(adapter->send_backup_to_destination(local(), "../escape.txt"), Error);
}

// A service that takes the connection and never answers: the request ends at the deadline that a
// block's try runs under.
TEST(AzureRestClientDeadline, StalledServiceEndsAtTheDeadline) {
  testing::TempAppDir app;
  const int port = testing::free_loopback_port();
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  app.write_file("deployment.json", R"({"azure_blob_endpoint": "http://127.0.0.1:)" + std::to_string(port) + R"(/{account}"})");
  AzureRestClient client({AzuriteServer::kAccount, AzuriteServer::kKey, "stalled"});
  const auto start = std::chrono::steady_clock::now();
  {
    DeadlineScope deadline{std::chrono::milliseconds(400)};
    EXPECT_THROW(client.put_block("db.bak", new_azure_block_id(), "data"), TimeoutError);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::close(listener);
}

}  // namespace
}  // namespace dorvex
