// The Dropbox kind against the Dropbox stand-in (tests/providers), which refuses what the real API
// refuses (wrong hosts, headers, argument members, offsets, unknown sessions, non-ASCII argument
// headers, "/" as the root of a listing): the piece sequence of uploads by size, names that need
// escaping, listing pages, the operations' errors, and tokens the service issues, renews and the
// provider refuses, with busy replies waited out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/agent_settings.h"
#include "core/errors.h"
#include "destinations/destination.h"
#include "destinations/dropbox/dropbox_destination.h"
#include "destinations/token.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "support/deployment_file.h"
#include "support/loopback_port.h"
#include "support/provider_standin.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"
#include "test_files.h"
#include "util/deadline.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::payload;
using testing::ProviderStandIn;
using testing::read_file;
using testing::write_file;
constexpr std::size_t MiB = 1024 * 1024;
constexpr const char* kFixedToken = "sl.fixed-token-of-the-tests";

// The fixed token is accepted; emulator_state: also the tokens that service emulator issued.
testing::ProviderStandInOptions standin_options(std::string emulator_state = "", int page_size = 0) {
  testing::ProviderStandInOptions options;
  options.emulator_state = std::move(emulator_state);
  options.fixed_tokens = {kFixedToken};
  options.page_size = page_size;
  return options;
}

ProviderStandIn& shared_dropbox() {
  static ProviderStandIn stand_in("dropbox", standin_options());
  return stand_in;
}

void point_at(const ProviderStandIn& stand_in) {
  testing::merge_deployment_keys({{"dropbox_api_host", stand_in.url("api")},
                                  {"dropbox_content_host", stand_in.url("content")}});
}

DestinationSettings dropbox_settings(const std::string& path, std::optional<std::string> token = kFixedToken,
                                     std::int64_t destination_id = 0) {
  DestinationSettings settings;
  settings.destination_type = 4;
  settings.destination_id = destination_id;
  settings.destination_path = path;
  settings.kind_settings = TokenDestinationSettings{std::move(token)};
  return settings;
}

// A folder no other test of this process uses.
std::string fresh_folder() {
  static int next = 0;
  return "/t" + std::to_string(++next);
}

// The calls the stand-in saw: route and body size of each, in order.
std::vector<std::pair<std::string, std::int64_t>> routes_and_sizes(const json& calls) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const json& call : calls) out.emplace_back(call.at("route"), call.value("size", -1));
  return out;
}

std::vector<int> statuses(const json& calls, std::string_view route) {
  std::vector<int> out;
  for (const json& call : calls) {
    if (call.at("route") == route) out.push_back(call.at("status"));
  }
  return out;
}

// A client in front of the real one that runs a step after a given number of appends, and may
// report a committed size other than Dropbox's.
class HookedClient : public DropboxClient {
 public:
  HookedClient(std::unique_ptr<DropboxClient> real, std::function<void()> after_first_piece, std::int64_t size_offset)
      : real_(std::move(real)), after_first_piece_(std::move(after_first_piece)), size_offset_(size_offset) {}
  void set_access_token(const std::string& token) override { real_->set_access_token(token); }
  DropboxEntry upload(const std::string& path, std::string_view data) override {
    DropboxEntry entry = real_->upload(path, data);
    entry.size += size_offset_;
    return entry;
  }
  std::string upload_session_start(std::string_view data) override {
    std::string id = real_->upload_session_start(data);
    if (after_first_piece_) after_first_piece_();
    return id;
  }
  void upload_session_append(const std::string& id, std::int64_t offset, std::string_view data) override {
    real_->upload_session_append(id, offset, data);
  }
  DropboxEntry upload_session_finish(const std::string& id, std::int64_t offset, std::string_view data,
                                     const std::string& path) override {
    return real_->upload_session_finish(id, offset, data, path);
  }
  std::optional<DropboxListing> list_folder(const std::string& path) override { return real_->list_folder(path); }
  DropboxListing list_folder_continue(const std::string& cursor) override {
    return real_->list_folder_continue(cursor);
  }
  void delete_path(const std::string& path) override { real_->delete_path(path); }
  void download(const std::string& path, const std::string& local) override { real_->download(path, local); }

 private:
  std::unique_ptr<DropboxClient> real_;
  std::function<void()> after_first_piece_;
  std::int64_t size_offset_;
};

DropboxClientFactory hooked(std::function<void()> after_first_piece, std::int64_t size_offset = 0) {
  return [=](const std::string& token, DropboxHttpClient::Renewal renew) {
    return std::make_unique<HookedClient>(std::make_unique<DropboxHttpClient>(token, std::move(renew)),
                                          after_first_piece, size_offset);
  };
}

class DropboxStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = ProviderStandIn::skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    fs::create_directories(local());
    fs::create_directories(downloads());
  }
  std::string local() const { return temp.path() + "/local/"; }
  std::string downloads() const { return temp.path() + "/down/"; }
  std::string local_file(const std::string& name, const std::string& content) const {
    write_file(local() + name, content);
    return content;
  }

  testing::TempAppDir app;
  testing::TempDir temp;
};

// --- One stand-in for the process, fixed token ---------------------------------------------------

class DropboxDestinationTest : public DropboxStandInTest {
 protected:
  void SetUp() override {
    DropboxStandInTest::SetUp();
    if (IsSkipped()) return;
    point_at(dropbox());
    dropbox().control("api", "POST", "clear");
  }
  static ProviderStandIn& dropbox() { return shared_dropbox(); }
  json calls() const { return dropbox().control("api", "GET", "calls"); }
  // The fixed account's entries by lower-case path.
  json stored() const { return dropbox().control("api", "GET", "files").value("fixed", json::object()); }
};

TEST_F(DropboxDestinationTest, PiecesBySize) {
  struct Case {
    std::size_t bytes;
    std::vector<std::pair<std::string, std::int64_t>> calls;
  };
  const std::int64_t piece = static_cast<std::int64_t>(DROPBOX_PIECE_BYTES);
  const std::vector<Case> cases = {
      {0, {{"files/upload", 0}}},
      {4 * MiB, {{"files/upload", piece}}},
      {4 * MiB + 1, {{"files/upload_session/start", piece}, {"files/upload_session/finish", 1}}},
      {8 * MiB, {{"files/upload_session/start", piece}, {"files/upload_session/finish", piece}}},
      {10 * MiB,
       {{"files/upload_session/start", piece},
        {"files/upload_session/append_v2", piece},
        {"files/upload_session/finish", 2 * static_cast<std::int64_t>(MiB)}}},
  };
  DropBoxDestination destination(dropbox_settings(fresh_folder()));
  destination.connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    dropbox().control("api", "POST", "clear");
    const std::string name = "b" + std::to_string(c.bytes) + ".zip";
    const std::string content = local_file(name, payload(c.bytes));
    destination.send_backup_to_destination(local(), name);
    EXPECT_EQ(routes_and_sizes(calls()), c.calls);
    EXPECT_EQ(destination.get_uploaded_file_size(name, std::nullopt), static_cast<std::int64_t>(c.bytes));
    destination.download_file(name, downloads(), std::nullopt);
    EXPECT_TRUE(read_file(downloads() + name) == content);
  }
}

TEST_F(DropboxDestinationTest, NamesThatNeedEscapingRoundTrip) {
  const std::string folder = "/odd names/Ünïcode #1";
  DropBoxDestination destination(dropbox_settings(folder));
  const std::vector<std::string> names = {"a b.zip", "quote\"d 'x'.zip", "hash#1.zip", "100%25%.zip",
                                          "Grüße 東京.zip", "party 🎉.zip"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string content = local_file(name, payload(1000 + name.size()));
    destination.send_backup_to_destination(local(), name);
    EXPECT_TRUE(destination.is_file_exist(name, std::nullopt));
    EXPECT_EQ(destination.get_uploaded_file_size(name, std::nullopt), static_cast<std::int64_t>(content.size()));
    destination.download_file(name, downloads(), std::nullopt);
    EXPECT_TRUE(read_file(downloads() + name) == content);
  }
  std::vector<std::string> listed = destination.get_file_names_placed_at_destination();
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  // Stored under the folder as given, not an escaped form of it.
  EXPECT_TRUE(stored().contains("/odd names/ünïcode #1/grüße 東京.zip")) << stored().dump();

  for (const std::string& name : names) destination.delete_file(name, std::nullopt);
  EXPECT_TRUE(destination.get_file_names_placed_at_destination().empty());
}

TEST_F(DropboxDestinationTest, OverwriteReplacesTheFile) {
  DropBoxDestination destination(dropbox_settings(fresh_folder()));
  local_file("db.zip", payload(5 * MiB));
  destination.send_backup_to_destination(local(), "db.zip");
  const std::string second = local_file("db.zip", "shorter second backup");
  destination.send_backup_to_destination(local(), "db.zip");
  EXPECT_EQ(destination.get_file_names_placed_at_destination(), std::vector<std::string>{"db.zip"});
  destination.download_file("db.zip", downloads(), std::nullopt);
  EXPECT_EQ(read_file(downloads() + "db.zip"), second);
}

TEST_F(DropboxDestinationTest, EmptyPathIsTheAccountRoot) {
  DropBoxDestination destination(dropbox_settings(""));
  EXPECT_EQ(destination.folder(), "/");
  local_file("at-root.zip", "root");
  destination.send_backup_to_destination(local(), "at-root.zip");
  EXPECT_EQ(stored().at("/at-root.zip").at("path_display"), "/at-root.zip");
  const std::vector<std::string> names = destination.get_file_names_placed_at_destination();
  EXPECT_NE(std::find(names.begin(), names.end(), "at-root.zip"), names.end());
  // The root was listed as "", which is how Dropbox names it ("/" is refused).
  bool listed_root = false;
  for (const json& call : calls()) {
    if (call.at("route") == "files/list_folder") listed_root = call.at("status") == 200;
  }
  EXPECT_TRUE(listed_root) << calls().dump();
  destination.delete_file("at-root.zip", std::nullopt);
}

TEST_F(DropboxDestinationTest, MissingFilesAndFolders) {
  DropBoxDestination destination(dropbox_settings(fresh_folder() + "/never/made"));
  // A folder not made yet lists as empty.
  EXPECT_TRUE(destination.get_file_names_placed_at_destination().empty());
  EXPECT_FALSE(destination.is_file_exist("x.zip", std::nullopt));
  EXPECT_EQ(destination.get_uploaded_file_size("x.zip", std::nullopt), 0);
  EXPECT_THROW(destination.delete_file("x.zip", std::nullopt), DestinationFileDoesNotExist);
  // A failed download leaves no file behind.
  try {
    destination.download_file("x.zip", downloads(), std::nullopt);
    ADD_FAILURE() << "downloaded a missing file";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 409);
    EXPECT_NE(std::string(e.what()).find("path/not_found"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(downloads() + "x.zip"));
  // Names that would leave the folder are refused before any request.
  EXPECT_THROW(destination.is_file_exist("../x.zip", std::nullopt), Error);
}

TEST_F(DropboxDestinationTest, NoTokenFailsConnect) {
  DropBoxDestination destination(dropbox_settings("/x", std::nullopt));
  try {
    destination.connect();
    ADD_FAILURE() << "connected without a token";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to connect to DropBox. Looks like an access token hasn't been added. ");
  }
}

TEST_F(DropboxDestinationTest, RefusedTokenFailsWithoutShowingIt) {
  const std::string token = "sl.not-a-token-the-stand-in-knows";
  DropBoxDestination destination(dropbox_settings("/x", token));
  local_file("db.zip", "data");
  try {
    destination.send_backup_to_destination(local(), "db.zip");
    ADD_FAILURE() << "uploaded with a refused token";
  } catch (const HttpStatusError& e) {
    const std::string text = e.what();
    EXPECT_EQ(e.status(), 401);
    EXPECT_TRUE(text.starts_with("Failed to upload a file to DropBox. ")) << text;
    // (Other tests of the process register secrets of their own, which may mask parts of the
    // provider's error summary: only the status is checked.)
    EXPECT_NE(text.find("HTTP 401"), std::string::npos) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
  }
  // A fixed token has nothing newer: one request, no repeat.
  EXPECT_EQ(statuses(calls(), "files/upload"), std::vector<int>{401});
}

TEST_F(DropboxDestinationTest, ForgottenSessionFailsWithoutAFile) {
  DropBoxDestination destination(dropbox_settings(fresh_folder()));
  local_file("db.zip", payload(9 * MiB));
  dropbox().control("api", "POST", "fault",
                    {{"route", "files/upload_session/append_v2"},
                     {"status", 409},
                     {"body", {{"error_summary", "not_found/"}, {"error", {{".tag", "not_found"}}}}}});
  try {
    destination.send_backup_to_destination(local(), "db.zip");
    ADD_FAILURE() << "the upload went on without its session";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 409);
    EXPECT_NE(std::string(e.what()).find("not_found"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(destination.is_file_exist("db.zip", std::nullopt));
  EXPECT_TRUE(statuses(calls(), "files/upload_session/finish").empty());
}

TEST_F(DropboxDestinationTest, WrongCommittedSizeFailsAndRemovesTheFile) {
  DropBoxDestination destination(dropbox_settings(fresh_folder()), nullptr, hooked({}, -1));
  local_file("db.zip", "twelve bytes");
  try {
    destination.send_backup_to_destination(local(), "db.zip");
    ADD_FAILURE() << "a short file counted as stored";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("11 bytes"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(destination.is_file_exist("db.zip", std::nullopt));
}

TEST_F(DropboxDestinationTest, BusyRepliesAreWaitedOut) {
  const json too_many = {{"error_summary", "too_many_requests/.."},
                         {"error", {{"reason", {{".tag", "too_many_requests"}}}, {"retry_after", 1}}}};
  struct Case {
    int status;
    json headers;
    bool goes_on;
  };
  const std::vector<Case> cases = {
      {429, {{"Retry-After", "1"}}, true},
      {429, json::object(), true},  // the body's retry_after
      {503, {{"Retry-After", "1"}}, true},
      {503, json::object(), false},  // a plain server error is the caller's to retry
  };
  DropBoxDestination destination(dropbox_settings(fresh_folder()));
  local_file("db.zip", "busy");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    dropbox().control("api", "POST", "clear");
    dropbox().control("api", "POST", "fault",
                      {{"route", "files/upload"}, {"status", c.status}, {"body", too_many}, {"headers", c.headers}});
    const auto start = std::chrono::steady_clock::now();
    if (c.goes_on) {
      destination.send_backup_to_destination(local(), "db.zip");
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
      EXPECT_EQ(statuses(calls(), "files/upload"), (std::vector<int>{c.status, 200}));
    } else {
      EXPECT_THROW(destination.send_backup_to_destination(local(), "db.zip"), HttpStatusError);
      EXPECT_EQ(statuses(calls(), "files/upload"), std::vector<int>{c.status});
    }
  }
}

TEST_F(DropboxDestinationTest, BusyWaitLongerThanTheTimeLeftIsNotWaited) {
  DropBoxDestination destination(dropbox_settings(fresh_folder()));
  local_file("db.zip", "busy");
  dropbox().control("api", "POST", "fault",
                    {{"route", "files/upload"}, {"status", 429}, {"headers", {{"Retry-After", "30"}}},
                     {"body", {{"error_summary", "too_many_requests/"}}}});
  const auto start = std::chrono::steady_clock::now();
  {
    DeadlineScope deadline{std::chrono::seconds(5)};
    EXPECT_THROW(destination.send_backup_to_destination(local(), "db.zip"), HttpStatusError);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(DropboxStandInTest, StalledServiceEndsAtTheDeadline) {
  const int port = testing::free_loopback_port();
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const std::string stalled = "http://127.0.0.1:" + std::to_string(port);
  testing::merge_deployment_keys({{"dropbox_api_host", stalled}, {"dropbox_content_host", stalled}});
  DropBoxDestination destination(dropbox_settings("/x"));
  local_file("db.zip", "data");
  const auto start = std::chrono::steady_clock::now();
  {
    DeadlineScope deadline{std::chrono::milliseconds(400)};
    EXPECT_THROW(destination.send_backup_to_destination(local(), "db.zip"), TimeoutError);
    EXPECT_THROW(destination.get_file_names_placed_at_destination(), TimeoutError);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::close(listener);
}

TEST_F(DropboxDestinationTest, FactoryBuildsTheKindAndTestLeavesNothing) {
  const std::string folder = fresh_folder();
  json record = {{"DestinationType", 4},
                 {"DestinationName", "dropbox"},
                 {"DestinationPath", folder},
                 {"AccessInfo", std::string("<A><TokenInfo AccessToken='") + kFixedToken + "'/></A>"}};
  auto adapter = Destination().get_destination_instance(record);
  ASSERT_NE(dynamic_cast<DropBoxDestination*>(adapter.get()), nullptr);
  local_file("test.txt", "a test");
  adapter->test_destination(local(), "test.txt");
  EXPECT_TRUE(adapter->get_file_names_placed_at_destination().empty());
  EXPECT_EQ(statuses(calls(), "files/delete_v2"), std::vector<int>{200});
}

// --- Listing pages: a stand-in of its own with pages of two entries -----------------------------

TEST_F(DropboxStandInTest, ListingFollowsCursors) {
  ProviderStandIn dropbox("dropbox", standin_options("", 2));
  point_at(dropbox);
  DropBoxDestination destination(dropbox_settings("/paged"));
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back("f" + std::to_string(i) + ".zip");
    local_file(names.back(), std::to_string(i));
    destination.send_backup_to_destination(local(), names.back());
  }
  dropbox.control("api", "POST", "clear");
  EXPECT_EQ(destination.get_file_names_placed_at_destination(), names);  // the stand-in's order is by name
  EXPECT_EQ(routes_and_sizes(dropbox.control("api", "GET", "calls")),
            (std::vector<std::pair<std::string, std::int64_t>>{{"files/list_folder", -1},
                                                                {"files/list_folder/continue", -1},
                                                                {"files/list_folder/continue", -1}}));
  EXPECT_EQ(destination.get_uploaded_file_size("f4.zip", std::nullopt), 1);
}

// --- Tokens the service issues ------------------------------------------------------------------

constexpr std::int64_t kDestination = 21;

class DropboxServiceTokens : public DropboxStandInTest {
 protected:
  void SetUp() override {
    DropboxStandInTest::SetUp();
    if (IsSkipped()) return;
    Token::clear_cache();
    agent_settings() = AgentSettings{};
    LocalDB().create_db_tables_and_update_db_version();
    emulator = std::make_unique<testing::ServiceEmulator>();
    // The client reads the service's address when made: after the emulator pointed the app here.
    service = std::make_unique<RemoteServerRequest>();
    RemoteServerRequest client;
    json account = emulator->create_account("acme");
    ReplyEnvelope reply = client.register_agent(account.at("SecretKey").get<std::string>(), "db1", json::object(),
                                                AgentVersion{1, 0, 0}, "session-1");
    ASSERT_TRUE(reply.is_success) << reply.error_message;
    agent_settings().agent_key = reply.data().at("AgentKey").get<std::string>();
    dropbox = std::make_unique<ProviderStandIn>("dropbox", standin_options(emulator->state_dir()));
    point_at(*dropbox);
  }
  void TearDown() override {
    Token::clear_cache();
    agent_settings() = AgentSettings{};
  }
  std::int64_t in_minutes(int minutes) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch() +
                                                                 std::chrono::minutes(minutes))
        .count();
  }
  json calls() const { return dropbox->control("api", "GET", "calls"); }
  std::size_t token_fetches() const { return emulator->calls("GetTokenInfo").size(); }

  std::unique_ptr<testing::ServiceEmulator> emulator;
  std::unique_ptr<ProviderStandIn> dropbox;
  std::unique_ptr<RemoteServerRequest> service;
};

TEST_F(DropboxServiceTokens, TokenReplacedMidUploadIsRenewedAndTheUploadGoesOn) {
  emulator->add_token(kDestination, "sl.first", in_minutes(60));
  // After the first piece the service replaces the token: the provider refuses the old one from
  // the next request on, though its own expiry lies ahead.
  DropBoxDestination destination(dropbox_settings("/nightly", std::nullopt, kDestination), service.get(),
                                 hooked([&] { emulator->add_token(kDestination, "sl.second", in_minutes(60)); }));
  const std::string content = local_file("db.zip", payload(9 * MiB));
  destination.send_backup_to_destination(local(), "db.zip");

  EXPECT_EQ(statuses(calls(), "files/upload_session/append_v2"), (std::vector<int>{401, 200}));
  EXPECT_EQ(statuses(calls(), "files/upload_session/finish"), std::vector<int>{200});
  destination.download_file("db.zip", downloads(), std::nullopt);
  EXPECT_TRUE(read_file(downloads() + "db.zip") == content);
  // Stored in the destination's own account.
  EXPECT_TRUE(fs::exists(dropbox->root() + "/" + std::to_string(kDestination) + "/index.json"));
}

TEST_F(DropboxServiceTokens, TokenNearItsExpiryIsRenewedBetweenPieces) {
  // Within the ten-minute margin: every read of the value asks the service again.
  emulator->add_token(kDestination, "sl.expiring", in_minutes(5));
  DropBoxDestination destination(dropbox_settings("/nightly", std::nullopt, kDestination), service.get(),
                                 hooked([&] { emulator->add_token(kDestination, "sl.fresh", in_minutes(60)); }));
  local_file("db.zip", payload(9 * MiB));
  const std::size_t fetches_before = token_fetches();
  destination.send_backup_to_destination(local(), "db.zip");
  // The new token was picked up before the next piece, never refused.
  EXPECT_EQ(statuses(calls(), "files/upload_session/append_v2"), std::vector<int>{200});
  EXPECT_EQ(statuses(calls(), "files/upload_session/finish"), std::vector<int>{200});
  EXPECT_GT(token_fetches(), fetches_before);
}

TEST_F(DropboxServiceTokens, TokenTheServiceCannotSupplyFailsConstruction) {
  emulator->add_fault("GetTokenInfo", "failure", {{"message", "No token for this destination. TVK:0099"}});
  try {
    DropBoxDestination destination(dropbox_settings("/x", std::nullopt, kDestination), service.get());
    destination.connect();
    ADD_FAILURE() << "connected without a token";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("No token for this destination"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace dorvex
