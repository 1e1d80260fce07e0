// The OneDrive kinds against the Microsoft Graph stand-in (tests/providers/providers/onedrive.py),
// which checks every request the way Graph documents it: piece ranges, folders made level by
// level, names that need encoding, listings over several pages, deletions, downloads through the
// redirect, and the failures a user meets (throttling, a session that expires at the provider, a
// token refused and renewed through the service, an interrupted upload, a wrong stored size).
// Faults in the middle of an upload come from a client put in front of the real one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/agent_settings.h"
#include "core/errors.h"
#include "destinations/destination.h"
#include "destinations/onedrive/graph_rest_client.h"
#include "destinations/onedrive/onedrive_destination.h"
#include "destinations/token.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "support/deployment_file.h"
#include "support/provider_standin.h"
#include "support/server_process.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"
#include "test_files.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ProviderStandIn;
using testing::payload;
using testing::read_file;
using testing::write_file;

constexpr std::int64_t kPiece = static_cast<std::int64_t>(ONEDRIVE_PIECE_BYTES);
constexpr const char* kFixedToken = "EwB-onedrive-fixed";

// One stand-in for the tests that need no particular tokens; listing pages of two items.
ProviderStandIn& shared_graph() {
  static ProviderStandIn stand_in("onedrive", {"", {kFixedToken}, 2, {}});
  return stand_in;
}

DestinationSettings onedrive_settings(const std::string& path, std::optional<std::string> token = kFixedToken,
                                      std::int64_t destination_id = 0, std::int64_t kind = 6) {
  DestinationSettings settings;
  settings.destination_type = kind;
  settings.destination_id = destination_id;
  settings.destination_path = path;
  settings.kind_settings = TokenDestinationSettings{std::move(token)};
  return settings;
}

// The real client, with a hook run after every piece (piece number from 1, the piece's reply).
class HookedClient : public GraphDriveClient {
 public:
  using AfterPiece = std::function<void(int piece, std::optional<GraphItem>& stored)>;
  HookedClient(Token& token, AfterPiece after) : real_(token), after_(std::move(after)) {}

  std::optional<GraphItem> get_item(const std::string& path) override { return real_.get_item(path); }
  GraphItem create_folder(const std::string& parent, const std::string& name) override {
    return real_.create_folder(parent, name);
  }
  std::vector<GraphItem> list_children(const std::string& path) override { return real_.list_children(path); }
  std::string create_upload_session(const std::string& parent, const std::string& name, std::int64_t size) override {
    return real_.create_upload_session(parent, name, size);
  }
  std::optional<GraphItem> upload_piece(const std::string& url, std::string_view data, std::int64_t first,
                                        std::int64_t total) override {
    auto stored = real_.upload_piece(url, data, first, total);
    after_(++pieces_, stored);
    return stored;
  }
  void cancel_upload_session(const std::string& url) override { real_.cancel_upload_session(url); }
  GraphItem upload_small_file(const std::string& parent, const std::string& name, int fd, std::int64_t size) override {
    return real_.upload_small_file(parent, name, fd, size);
  }
  void delete_item(const std::string& parent, const std::string& name) override { real_.delete_item(parent, name); }
  void download_item(const std::string& id, const std::string& local_path) override {
    real_.download_item(id, local_path);
  }

 private:
  GraphRestClient real_;
  AfterPiece after_;
  int pieces_ = 0;
};

GraphClientFactory hooked(HookedClient::AfterPiece after) {
  return [after](Token& token) { return std::make_unique<HookedClient>(token, after); };
}

class OneDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = ProviderStandIn::skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    testing::merge_deployment_keys({{"microsoft_graph_host", graph().url("graph")}});
    graph().control("graph", "POST", "clear");
    local_ = testing::make_temp_dir("onedrive_local") + "/";
    for (const char* folder : {"back", "back6", "back9"}) fs::create_directory(local_ + folder);
  }
  void TearDown() override {
    if (!local_.empty()) fs::remove_all(local_);
  }

  virtual ProviderStandIn& graph() { return shared_graph(); }

  std::string local_file(const std::string& name, const std::string& content) {
    write_file(local_ + name, content);
    return local_ + name;
  }
  json calls() { return graph().control("graph", "GET", "calls"); }
  // The calls of one route (the stand-in's names: get_item, create_folder, upload_piece, ...).
  std::vector<json> calls_of(const std::string& route) {
    std::vector<json> out;
    for (const auto& call : calls()) {
      if (call.value("route", "") == route) out.push_back(call);
    }
    return out;
  }
  // The stand-in's files of an account: {"/a/b.zip": {"id", "size", "folder"}}.
  json files(const std::string& account = "fixed") {
    json all = graph().control("graph", "GET", "files");
    return all.contains(account) ? all[account] : json::object();
  }
  void fault(const std::string& route, int status, int count, std::optional<int> retry_after = std::nullopt) {
    json body{{"route", route}, {"status", status}, {"count", count},
              {"body", {{"code", status == 429 ? "activityLimitReached" : "serviceNotAvailable"}, {"message", "injected"}}}};
    if (retry_after) body["retry_after"] = *retry_after;
    graph().control("graph", "POST", "fault", body);
  }

  testing::TempAppDir app_;
  std::string local_;
};

TEST_F(OneDriveTest, PiecesAreMultiplesOf320KiBWithRangesOverTheTotal) {
  ASSERT_EQ(0, kPiece % (320 * 1024));
  struct Case {
    std::int64_t size;
    std::vector<std::string> ranges;  // empty: one simple upload, no session
  };
  const std::int64_t P = kPiece;
  auto range = [](std::int64_t first, std::int64_t last, std::int64_t total) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
  };
  const Case cases[] = {
      {0, {}},
      {1, {range(0, 0, 1)}},
      {1048576, {range(0, 1048575, 1048576)}},
      {P, {range(0, P - 1, P)}},
      {P + 1, {range(0, P - 1, P + 1), range(P, P, P + 1)}},
      {2 * P + 12345, {range(0, P - 1, 2 * P + 12345), range(P, 2 * P - 1, 2 * P + 12345),
                       range(2 * P, 2 * P + 12344, 2 * P + 12345)}},
  };
  OneDriveDestination destination(onedrive_settings("/pieces/"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    graph().control("graph", "POST", "clear");
    const std::string name = "p" + std::to_string(c.size) + ".zip";
    const std::string content = payload(static_cast<std::size_t>(c.size));
    local_file(name, content);
    destination.send_backup_to_destination(local_, name);

    std::vector<std::string> sent;
    for (const auto& call : calls_of("upload_piece")) {
      EXPECT_FALSE(call["authorization"].get<bool>()) << "a token went to the upload URL";
      EXPECT_EQ("upload", call["host"]);
      sent.push_back(call["content_range"]);
    }
    EXPECT_EQ(c.ranges, sent);
    EXPECT_EQ(c.ranges.empty() ? 1U : 0U, calls_of("simple_upload").size());
    EXPECT_EQ(c.size, destination.get_uploaded_file_size(name, std::nullopt));
    destination.download_file(name, local_ + "back/", std::nullopt);
    EXPECT_TRUE(read_file(local_ + "back/" + name) == content);
  }
}

TEST_F(OneDriveTest, FolderIsCreatedLevelByLevelThenReused) {
  OneDriveDestination destination(onedrive_settings(" /levels/a b/c/ "));
  EXPECT_EQ("levels/a b/c", destination.folder());
  local_file("one.zip", "1");
  destination.send_backup_to_destination(local_, "one.zip");
  auto made = calls_of("create_folder");
  ASSERT_EQ(3U, made.size());
  EXPECT_EQ("/v1.0/me/drive/items/root/children", made[0]["path"]);
  EXPECT_EQ(201, made[2]["status"]);
  const json stored = files();
  EXPECT_TRUE(stored["/levels/a b/c"]["folder"].get<bool>());
  EXPECT_EQ(1, stored["/levels/a b/c/one.zip"]["size"]);

  graph().control("graph", "POST", "clear");
  local_file("two.zip", "22");
  destination.send_backup_to_destination(local_, "two.zip");
  EXPECT_TRUE(calls_of("create_folder").empty());
  EXPECT_EQ((std::vector<std::string>{"one.zip", "two.zip"}), destination.get_file_names_placed_at_destination());
}

TEST_F(OneDriveTest, FolderThatAppearsWhileItIsCreatedIsTheOneUsed) {
  OneDriveDestination destination(onedrive_settings("/race"));
  local_file("first.zip", "1");
  destination.send_backup_to_destination(local_, "first.zip");
  graph().control("graph", "POST", "clear");
  // The lookup misses the folder that is there: the creation's "rename" makes "race 1".
  fault("get_item", 404, 1);
  local_file("second.zip", "22");
  destination.send_backup_to_destination(local_, "second.zip");
  auto made = calls_of("create_folder");
  ASSERT_EQ(1U, made.size());
  EXPECT_EQ(201, made[0]["status"]);
  const json stored = files();
  EXPECT_EQ(2, stored["/race/second.zip"]["size"]);
  EXPECT_FALSE(stored.contains("/race 1")) << stored.dump();
  EXPECT_TRUE(destination.is_file_exist("second.zip", std::nullopt));
}

TEST_F(OneDriveTest, NamesThatNeedEncodingRoundTrip) {
  const std::string name = "sp ace 'q' #1 100% \u00e9t\u00e9 \u0436+.zip";
  OneDriveDestination destination(onedrive_settings("/dir #% \u00e9/x'y"));
  const std::string content = payload(kPiece + 7);
  local_file(name, content);
  destination.send_backup_to_destination(local_, name);
  EXPECT_TRUE(files().contains("/dir #% \u00e9/x'y/" + name)) << files().dump();
  EXPECT_TRUE(destination.is_file_exist(name, std::nullopt));
  EXPECT_EQ(kPiece + 7, destination.get_uploaded_file_size(name, std::nullopt));
  EXPECT_EQ(std::vector<std::string>{name}, destination.get_file_names_placed_at_destination());
  destination.download_file(name, local_ + "back", std::nullopt);
  EXPECT_TRUE(read_file(local_ + "back/" + name) == content);
  destination.delete_file(name, std::nullopt);
  EXPECT_FALSE(destination.is_file_exist(name, std::nullopt));
}

TEST_F(OneDriveTest, DeletingAMissingFileMakesNoDeleteCall) {
  OneDriveDestination destination(onedrive_settings("/del"));
  EXPECT_THROW(destination.delete_file("absent.zip", std::nullopt), DestinationFileDoesNotExist);
  for (const auto& call : calls()) EXPECT_NE("DELETE", call["method"]) << call.dump();
  local_file("there.zip", "abc");
  destination.send_backup_to_destination(local_, "there.zip");
  destination.delete_file("there.zip", std::nullopt);
  EXPECT_EQ(1U, calls_of("delete").size());
  EXPECT_FALSE(files().contains("/del/there.zip"));
  EXPECT_THROW(destination.delete_file("there.zip", std::nullopt), DestinationFileDoesNotExist);
}

TEST_F(OneDriveTest, MissingItemsFailWithTheirPath) {
  OneDriveDestination destination(onedrive_settings("/nothing/here"));
  for (auto operation : std::vector<std::function<void()>>{
           [&] { destination.get_uploaded_file_size("gone.zip", std::nullopt); },
           [&] { destination.download_file("gone.zip", local_, std::nullopt); }}) {
    try {
      operation();
      ADD_FAILURE() << "a missing item was found";
    } catch (const Error& e) {
      EXPECT_EQ("Failed to get an OneDrive item - \"nothing/here/gone.zip\". ", std::string(e.what()));
    }
  }
  EXPECT_FALSE(fs::exists(local_ + "gone.zip"));
  EXPECT_THROW(destination.get_file_names_placed_at_destination(), HttpStatusError);
}

TEST_F(OneDriveTest, ListingFollowsEveryPage) {
  OneDriveDestination destination(onedrive_settings("/many"));
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back("f" + std::to_string(i) + ".zip");
    local_file(names.back(), std::string(static_cast<std::size_t>(i), 'x'));
    destination.send_backup_to_destination(local_, names.back());
  }
  graph().control("graph", "POST", "clear");
  EXPECT_EQ(names, destination.get_file_names_placed_at_destination());
  EXPECT_EQ(3U, calls_of("list_children").size());  // pages of two
}

TEST_F(OneDriveTest, ThrottledCallsAreRetriedAfterRetryAfter) {
  OneDriveDestination destination(onedrive_settings("/throttle"));
  local_file("t.zip", payload(kPiece + 1));
  fault("create_session", 503, 1, 1);
  fault("upload_piece", 429, 1, 1);
  const auto start = std::chrono::steady_clock::now();
  destination.send_backup_to_destination(local_, "t.zip");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  auto pieces = calls_of("upload_piece");
  ASSERT_EQ(3U, pieces.size());
  EXPECT_EQ(429, pieces[0]["status"]);
  EXPECT_EQ(pieces[0]["content_range"], pieces[1]["content_range"]);
  EXPECT_EQ(kPiece + 1, files()["/throttle/t.zip"]["size"]);

  // A provider that keeps refusing fails the call after the bounded retries.
  fault("get_item", 429, GRAPH_THROTTLE_RETRIES + 1, 0);
  const auto throttled_start = std::chrono::steady_clock::now();
  try {
    destination.is_file_exist("t.zip", std::nullopt);
    ADD_FAILURE() << "throttling never ended the call";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(429, e.status());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("activityLimitReached")) << e.what();
  }
  // "Retry-After: 0" is obeyed, not replaced by the growing waits of a reply without one.
  EXPECT_GT(std::chrono::seconds(5), std::chrono::steady_clock::now() - throttled_start);
}

TEST_F(OneDriveTest, SessionExpiredAtTheProviderBeginsAgain) {
  bool expired = false;
  OneDriveDestination destination(onedrive_settings("/expiry"), hooked([&](int piece, std::optional<GraphItem>&) {
                                    if (piece == 2 && !expired) {
                                      expired = true;
                                      graph().control("graph", "POST", "expire_sessions");
                                    }
                                  }));
  const std::string content = payload(2 * kPiece + 99);
  local_file("e.zip", content);
  destination.send_backup_to_destination(local_, "e.zip");
  EXPECT_EQ(2U, calls_of("create_session").size());
  destination.download_file("e.zip", local_ + "back", std::nullopt);
  EXPECT_TRUE(read_file(local_ + "back/e.zip") == content);

  // Sessions that expire every time: the upload fails and leaves nothing under the name.
  graph().control("graph", "POST", "clear");
  OneDriveDestination always(onedrive_settings("/expiry"), hooked([&](int, std::optional<GraphItem>&) {
                               graph().control("graph", "POST", "expire_sessions");
                             }));
  local_file("never.zip", content);
  EXPECT_THROW(always.send_backup_to_destination(local_, "never.zip"), HttpStatusError);
  EXPECT_EQ(static_cast<std::size_t>(ONEDRIVE_SESSION_TRIES), calls_of("create_session").size());
  EXPECT_FALSE(files().contains("/expiry/never.zip"));
}

TEST_F(OneDriveTest, InterruptedUploadCancelsItsSessionAndLeavesTheOldFile) {
  OneDriveDestination destination(onedrive_settings("/interrupt"));
  local_file("i.zip", "old backup");
  destination.send_backup_to_destination(local_, "i.zip");
  OneDriveDestination failing(onedrive_settings("/interrupt"), hooked([&](int piece, std::optional<GraphItem>&) {
                                if (piece == 1) fault("upload_piece", 500, 1);
                              }));
  local_file("i.zip", payload(2 * kPiece + 5));
  EXPECT_THROW(failing.send_backup_to_destination(local_, "i.zip"), HttpStatusError);
  EXPECT_EQ(1U, calls_of("cancel_session").size());
  EXPECT_TRUE(graph().control("graph", "GET", "sessions").empty());
  EXPECT_EQ(10, files()["/interrupt/i.zip"]["size"]);
}

TEST_F(OneDriveTest, StoredSizeThatDiffersFromTheFileIsDeleted) {
  OneDriveDestination destination(onedrive_settings("/short"), hooked([](int, std::optional<GraphItem>& stored) {
                                    if (stored) stored->size -= 1;
                                  }));
  local_file("s.zip", payload(1000));
  try {
    destination.send_backup_to_destination(local_, "s.zip");
    ADD_FAILURE() << "a wrong size was accepted";
  } catch (const Error& e) {
    EXPECT_EQ("The OneDrive item \"short/s.zip\" holds 999 bytes after the upload instead of 1000. ",
              std::string(e.what()));
  }
  EXPECT_FALSE(files().contains("/short/s.zip"));
}

TEST_F(OneDriveTest, DestinationTestUploadsInOneRequestAndRemovesTheFile) {
  OneDriveDestination destination(onedrive_settings("/probe"));
  local_file("probe.txt", "test file");
  destination.test_destination(local_, "probe.txt");
  ASSERT_EQ(1U, calls_of("simple_upload").size());
  EXPECT_TRUE(calls_of("create_session").empty());
  EXPECT_EQ(1U, calls_of("delete").size());
  EXPECT_FALSE(files().contains("/probe/probe.txt"));
}

TEST_F(OneDriveTest, BothKindsComeFromTheFactoryAndBehaveAlike) {
  for (int kind : {6, 9}) {
    SCOPED_TRACE(kind);
    json record{{"DestinationType", kind},
                {"DestinationName", "drive"},
                {"DestinationPath", "/kind" + std::to_string(kind)},
                {"DestinationSettings", "<S/>"},
                {"AccessInfo", std::string("<A><TokenInfo AccessToken='") + kFixedToken + "'/></A>"}};
    auto adapter = Destination().get_destination_instance(record);
    ASSERT_NE(nullptr, dynamic_cast<OneDriveDestination*>(adapter.get()));
    const std::string content = payload(kPiece + 3);
    local_file("k.zip", content);
    adapter->connect();
    EXPECT_EQ(std::nullopt, adapter->send_backup_to_destination(local_, "k.zip"));
    EXPECT_EQ(kPiece + 3, adapter->get_uploaded_file_size("k.zip", std::nullopt));
    EXPECT_EQ(std::vector<std::string>{"k.zip"}, adapter->get_file_names_placed_at_destination());
    adapter->download_file("k.zip", local_ + "back" + std::to_string(kind), std::nullopt);
    EXPECT_TRUE(read_file(local_ + "back" + std::to_string(kind) + "/k.zip") == content);
    adapter->delete_file("k.zip", std::nullopt);
    EXPECT_FALSE(adapter->is_file_exist("k.zip", std::nullopt));
    adapter->close_connection();
  }
}

TEST_F(OneDriveTest, RefusedTokenFailsWithoutShowingIt) {
  const std::string secret = "EwB-never-issued-token";
  OneDriveDestination destination(onedrive_settings("/refused", secret));
  try {
    destination.is_file_exist("a.zip", std::nullopt);
    ADD_FAILURE() << "an unknown token was taken";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(401, e.status());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("InvalidAuthenticationToken")) << e.what();
    EXPECT_EQ(std::string::npos, std::string(e.what()).find(secret));
  }
  EXPECT_EQ(1U, calls().size());  // a fixed token has nothing newer: no second try
}

// Tokens issued by the vendor's service for a destination, checked by a stand-in of their own.
class OneDriveTokenTest : public OneDriveTest {
 protected:
  static constexpr std::int64_t kDestination = 61;
  void SetUp() override {
    if (auto reason = ProviderStandIn::skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    Token::clear_cache();
    agent_settings() = AgentSettings{};
    emulator_ = std::make_unique<testing::ServiceEmulator>();
    emulator_->point_app_dir_here();
    RemoteServerRequest client;
    json account = emulator_->create_account("acme");
    ReplyEnvelope reply = client.register_agent(account.at("SecretKey").get<std::string>(), "db1", json::object(),
                                                AgentVersion{1, 0, 0}, "session-1");
    ASSERT_TRUE(reply.is_success) << reply.error_message;
    agent_settings().agent_key = reply.data().at("AgentKey").get<std::string>();
    LocalDB().create_db_tables_and_update_db_version();
    own_ = std::make_unique<ProviderStandIn>("onedrive", testing::ProviderStandInOptions{emulator_->state_dir(), {}, 0, {}});
    OneDriveTest::SetUp();
  }
  void TearDown() override {
    OneDriveTest::TearDown();
    Token::clear_cache();
    agent_settings() = AgentSettings{};
  }
  ProviderStandIn& graph() override { return *own_; }
  static std::int64_t in_two_hours() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (std::chrono::system_clock::now() + std::chrono::hours(2)).time_since_epoch())
        .count();
  }

  std::unique_ptr<testing::ServiceEmulator> emulator_;
  std::unique_ptr<ProviderStandIn> own_;
};

TEST_F(OneDriveTokenTest, TokenRefusedMidUploadIsRenewedAndTheUploadGoesOn) {
  emulator_->add_token(kDestination, "EwB-first", in_two_hours());
  bool replaced = false;
  // After the second piece the service replaces the token (the first one is refused from then on)
  // and the provider drops the session, so the upload needs Graph again in its middle.
  OneDriveDestination destination(onedrive_settings("/renew", std::nullopt, kDestination),
                                  hooked([&](int piece, std::optional<GraphItem>&) {
                                    if (piece == 2 && !replaced) {
                                      replaced = true;
                                      emulator_->add_token(kDestination, "EwB-second", in_two_hours());
                                      graph().control("graph", "POST", "expire_sessions");
                                    }
                                  }));
  const std::string content = payload(3 * kPiece + 1);
  local_file("r.zip", content);
  destination.send_backup_to_destination(local_, "r.zip");

  auto sessions = calls_of("create_session");
  ASSERT_EQ(3U, sessions.size());
  EXPECT_EQ(200, sessions[0]["status"]);
  EXPECT_EQ(401, sessions[1]["status"]);
  EXPECT_EQ(200, sessions[2]["status"]);
  EXPECT_EQ(2U, emulator_->calls("GetTokenInfo").size());
  EXPECT_EQ(3 * kPiece + 1, files(std::to_string(kDestination))["/renew/r.zip"]["size"]);
  destination.download_file("r.zip", local_ + "back", std::nullopt);
  EXPECT_TRUE(read_file(local_ + "back/r.zip") == content);
}

TEST_F(OneDriveTokenTest, TokenTheServiceCannotRenewOrSupplyFailsTheCall) {
  // The service hands out a token the provider counts as expired, and has nothing newer.
  emulator_->add_token(kDestination, "EwB-lapsed", 1000);
  OneDriveDestination destination(onedrive_settings("/stale", std::nullopt, kDestination));
  try {
    destination.is_file_exist("a.zip", std::nullopt);
    ADD_FAILURE() << "a refused token was taken";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(401, e.status());
    EXPECT_EQ(std::string::npos, std::string(e.what()).find("EwB-lapsed")) << e.what();
  }
  EXPECT_EQ(1U, calls_of("get_item").size());

  // The service refuses to give a token at all: its error text is the failure.
  Token::clear_cache();
  emulator_->add_fault("GetTokenInfo", "failure", {{"message", "The destination has no access token"}});
  OneDriveDestination without(onedrive_settings("/stale", std::nullopt, kDestination + 1));
  try {
    without.is_file_exist("a.zip", std::nullopt);
    ADD_FAILURE() << "no token was needed";
  } catch (const Error& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("The destination has no access token")) << e.what();
  }
}

}  // namespace
}  // namespace dorvex
