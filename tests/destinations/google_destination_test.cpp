// The Google Drive kind against the Drive stand-in (tests/providers/providers/google.py), which
// checks queries, piece ranges and bearer tokens as the documented API does: folder paths and
// links, files of the same name, the trash, names that need quoting, piece-size edges, a token
// refused mid-upload, a session the drive forgot, a busy drive, and texts that never carry tokens.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "destinations/google/drive_names.h"
#include "destinations/google/google_destination.h"
#include "destinations/google/google_drive_rest_client.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "support/deployment_file.h"
#include "support/provider_standin.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"
#include "test_files.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::payload;
using testing::read_file;
using testing::write_file;
constexpr std::size_t kQuantum = 256 * 1024;
constexpr const char* kFixedToken = "ya29.fixed-token";

// --- Texts built from outside names -----------------------------------------------------------

TEST(DriveNames, QueryLiteralsAndFolders) {
  EXPECT_EQ(drive_query_literal("it's a\\b \"#%\" ü"), "'it\\'s a\\\\b \"#%\" ü'");
  struct Case {
    std::string path;
    std::string linked_id;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"", "", {}},
      {" / ", "", {}},
      {"/a/b/", "", {"a", "b"}},
      {"\\a\\\\b c\\", "", {"a", "b c"}},
      {"https://drive.google.com/drive/folders/1AbC-x_9?usp=sharing", "1AbC-x_9", {}},
      {"https://drive.google.com/drive/folders/1AbC/", "1AbC", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DriveFolder folder = parse_drive_folder(c.path);
    EXPECT_EQ(folder.linked_id, c.linked_id);
    EXPECT_EQ(folder.names, c.names);
  }
  EXPECT_THROW(parse_drive_folder("https://drive.google.com"), Error);
}

// --- Against the stand-in ---------------------------------------------------------------------

testing::ProviderStandIn& shared_drive() {
  // Two files per listing page, so every lookup follows page tokens.
  static testing::ProviderStandIn stand_in("google", {"", {kFixedToken}, 2, {}});
  return stand_in;
}

// A client in front of the real one, with a hook before each piece (its number from 0).
class HookedClient : public GoogleDriveClient {
 public:
  HookedClient(std::unique_ptr<GoogleDriveClient> real, std::function<void(int)> before_piece)
      : real_(std::move(real)), before_piece_(std::move(before_piece)) {}
  DriveFilePage list_files(const std::string& q, const std::string& page) override { return real_->list_files(q, page); }
  std::optional<DriveFile> get_file(const std::string& id) override { return real_->get_file(id); }
  std::string create_folder(const std::string& name, const std::string& parent) override {
    return real_->create_folder(name, parent);
  }
  void delete_file(const std::string& id) override { real_->delete_file(id); }
  void download_file(const std::string& id, const std::string& path) override { real_->download_file(id, path); }
  std::string start_upload(const std::string& name, const std::string& parent, std::int64_t size) override {
    return real_->start_upload(name, parent, size);
  }
  DriveUploadState put_piece(const std::string& session, std::int64_t offset, std::string_view data,
                             std::int64_t total) override {
    before_piece_(pieces_++);
    return real_->put_piece(session, offset, data, total);
  }
  DriveUploadState query_upload(const std::string& session, std::int64_t total) override {
    return real_->query_upload(session, total);
  }

 private:
  std::unique_ptr<GoogleDriveClient> real_;
  std::function<void(int)> before_piece_;
  int pieces_ = 0;
};

// A drive that reports one byte fewer for a finished upload than it was sent.
class ShortReportingClient : public HookedClient {
 public:
  using HookedClient::HookedClient;
  DriveUploadState put_piece(const std::string& session, std::int64_t offset, std::string_view data,
                             std::int64_t total) override {
    DriveUploadState state = HookedClient::put_piece(session, offset, data, total);
    if (state.file) --state.file->size;
    return state;
  }
};

GoogleDriveClientFactory hooked(std::function<void(int)> before_piece) {
  return [before_piece](Token& token) {
    return std::make_unique<HookedClient>(std::make_unique<GoogleDriveRestClient>(token), before_piece);
  };
}

class GoogleAgainstStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::ProviderStandIn::skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    testing::merge_deployment_keys({{"google_drive_host", drive().url("api")}});
    drive().control("api", "POST", "clear", json::object());
    fs::create_directories(local());
    fs::create_directories(downloads());
  }

  virtual testing::ProviderStandIn& drive() { return shared_drive(); }

  static DestinationSettings settings(const std::string& path, std::optional<std::string> token = kFixedToken,
                                      std::int64_t destination_id = 0) {
    DestinationSettings settings;
    settings.destination_type = 5;
    settings.destination_id = destination_id;
    settings.destination_path = path;
    settings.kind_settings = TokenDestinationSettings{std::move(token)};
    return settings;
  }

  // A folder of this test's own in the shared drive.
  static std::string own(const std::string& rest = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->name()) + rest;
  }

  std::string local() const { return temp.path() + "/up/"; }
  std::string downloads() const { return temp.path() + "/down/"; }

  std::string put_local(const std::string& name, const std::string& content) {
    write_file(local() + name, content);
    return name;
  }

  // The account's entries as the stand-in keeps them.
  json entries(const std::string& account = "fixed") {
    return drive().control("api", "GET", "files").at(account).at("files");
  }
  json named(const std::string& name, const std::string& account = "fixed") {
    json out = json::array();
    for (const auto& entry : entries(account)) {
      if (entry.at("name") == name) out.push_back(entry);
    }
    return out;
  }
  json calls(const std::string& route) {
    json out = json::array();
    for (const auto& call : drive().control("api", "GET", "calls")) {
      if (call.value("route", "") == route) out.push_back(call);
    }
    return out;
  }

  testing::TempAppDir app;
  testing::TempDir temp;
};

TEST_F(GoogleAgainstStandIn, FolderPathIsCreatedOnceAndReusedAndALinkCreatesNothing) {
  GoogleDestination first(settings("\\" + own() + "/nightly run\\"));
  first.connect();
  const OutId one = first.send_backup_to_destination(local(), put_local("one.zip", "1"));
  GoogleDestination again(settings(own() + "/nightly run"));
  const OutId two = again.send_backup_to_destination(local(), put_local("two.zip", "22"));
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);

  const json top = named(own());
  const json inner = named("nightly run");
  ASSERT_EQ(top.size(), 1u);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0]["parents"][0], top[0]["id"]);
  EXPECT_EQ(named("one.zip")[0]["parents"][0], inner[0]["id"]);
  EXPECT_EQ(again.get_file_names_placed_at_destination(), (std::vector<std::string>{"one.zip", "two.zip"}));

  const std::size_t before = entries().size();
  const std::string link = "https://drive.google.com/drive/folders/" + inner[0]["id"].get<std::string>() + "?usp=sharing";
  GoogleDestination linked(settings(link));
  const OutId three = linked.send_backup_to_destination(local(), put_local("three.zip", "333"));
  EXPECT_EQ(entries().size(), before + 1);  // the file, no folder
  EXPECT_EQ(named("three.zip")[0]["parents"][0], inner[0]["id"]);
  EXPECT_EQ(linked.get_uploaded_file_size("/three.zip/", std::nullopt), 3);
  EXPECT_EQ(linked.get_file_names_placed_at_destination().size(), 3u);
}

TEST_F(GoogleAgainstStandIn, AMissingFolderPathHoldsNothingNotTheRoot) {
  GoogleDestination root(settings(""));
  const OutId in_root = root.send_backup_to_destination(local(), put_local(own(".zip"), "root file"));
  EXPECT_EQ(named(own(".zip"))[0]["parents"][0], drive().control("api", "GET", "files")["fixed"]["root_id"]);

  GoogleDestination missing(settings(own() + "/not/made"));
  EXPECT_FALSE(missing.is_file_exist(own(".zip"), std::nullopt));
  EXPECT_TRUE(missing.get_file_names_placed_at_destination().empty());
  EXPECT_THROW(missing.delete_file(own(".zip"), std::nullopt), DestinationFileDoesNotExist);
  EXPECT_TRUE(root.is_file_exist(own(".zip"), std::nullopt));
  EXPECT_TRUE(named("not").empty());  // lookups create nothing
}

TEST_F(GoogleAgainstStandIn, TwoFilesOfOneNameByNameTakeTheFirstByOutIdTheExactOne) {
  GoogleDestination destination(settings(own()));
  const OutId first = destination.send_backup_to_destination(local(), put_local("same.zip", "first"));
  const OutId second = destination.send_backup_to_destination(local(), put_local("same.zip", "second!"));
  ASSERT_EQ(named("same.zip").size(), 2u);

  destination.download_file("same.zip", downloads(), std::nullopt);
  EXPECT_EQ(read_file(downloads() + "same.zip"), "first");
  fs::remove(downloads() + "same.zip");
  destination.download_file("same.zip", downloads(), second);
  EXPECT_EQ(read_file(downloads() + "same.zip"), "second!");
  EXPECT_EQ(destination.get_uploaded_file_size("same.zip", second), 7);
  EXPECT_EQ(destination.get_uploaded_file_size("same.zip", std::nullopt), 5);

  destination.delete_file("same.zip", std::nullopt);
  ASSERT_EQ(named("same.zip").size(), 1u);
  EXPECT_EQ(named("same.zip")[0]["id"], *second);
  destination.delete_file("same.zip", second);
  EXPECT_TRUE(named("same.zip").empty());
  EXPECT_THROW(destination.delete_file("same.zip", std::nullopt), DestinationFileDoesNotExist);
  EXPECT_THROW(destination.delete_file("same.zip", first), DestinationFileDoesNotExist);
}

TEST_F(GoogleAgainstStandIn, TrashedFileIsFoundByOutIdButNotListedAndDeletedOneIsGone) {
  GoogleDestination destination(settings(own()));
  const OutId id = destination.send_backup_to_destination(local(), put_local("t.zip", "trash me"));
  drive().control("api", "POST", "trash", {{"id", *id}});
  EXPECT_TRUE(destination.get_file_names_placed_at_destination().empty());
  EXPECT_FALSE(destination.is_file_exist("t.zip", std::nullopt));
  EXPECT_TRUE(destination.is_file_exist("t.zip", id));
  EXPECT_EQ(destination.get_uploaded_file_size("t.zip", id), 8);

  destination.delete_file("t.zip", id);
  EXPECT_FALSE(destination.is_file_exist("t.zip", id));
  EXPECT_FALSE(destination.is_file_exist("t.zip", std::string("1NoSuchFileId")));
  try {
    destination.download_file("t.zip", downloads(), id);
    FAIL() << "a deleted file was downloaded";
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status(), 404);
    EXPECT_NE(std::string(error.what()).find("notFound"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(fs::exists(downloads() + "t.zip"));
  EXPECT_THROW(destination.download_file("t.zip", downloads(), std::nullopt), DestinationFileDoesNotExist);
}

// Names with quotes, spaces, "#", "%" and non-ASCII letters, in the folder path and as file
// names: every lookup by name has to quote them correctly to find them.
TEST_F(GoogleAgainstStandIn, NamesThatNeedQuotingAreFound) {
  GoogleDestination destination(settings(own() + "/it's \"#1\" 100%/Grüße"));
  const std::vector<std::string> names = {"it's.zip", "say \"hi\".zip", "a b#1%2.zip", "été ü.zip", "back\\slash.zip"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const std::string content = payload(100 + name.size());
    destination.send_backup_to_destination(local(), put_local(name, content));
    EXPECT_TRUE(destination.is_file_exist(name, std::nullopt));
    EXPECT_EQ(destination.get_uploaded_file_size(name, std::nullopt), static_cast<std::int64_t>(content.size()));
    destination.download_file(name, downloads(), std::nullopt);
    EXPECT_EQ(read_file(downloads() + name), content);
  }
  // A second adapter walks the same quoted path and creates nothing new.
  GoogleDestination again(settings(own() + "/it's \"#1\" 100%/Grüße"));
  again.send_backup_to_destination(local(), "it's.zip");
  EXPECT_EQ(named("Grüße").size(), 1u);
  EXPECT_EQ(again.get_file_names_placed_at_destination().size(), names.size() + 1);
}

// Pieces of 256 KiB: every piece but the last is whole, and the file comes back byte for byte.
TEST_F(GoogleAgainstStandIn, PieceSizeEdges) {
  struct Case {
    std::size_t bytes;
    std::size_t pieces;
  };
  const std::vector<Case> cases = {{0, 1},
                                   {1, 1},
                                   {kQuantum - 1, 1},
                                   {kQuantum, 1},
                                   {kQuantum + 1, 2},
                                   {2 * kQuantum, 2},
                                   {2 * kQuantum + 1, 3}};
  GoogleDestination destination(settings(own()));
  destination.set_piece_bytes(kQuantum);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    drive().control("api", "POST", "clear", json::object());
    const std::string name = "p" + std::to_string(c.bytes) + ".zip";
    const std::string content = payload(c.bytes);
    const OutId id = destination.send_backup_to_destination(local(), put_local(name, content));
    const json pieces = calls("upload.piece");
    ASSERT_EQ(pieces.size(), c.pieces);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i]["length"], kQuantum);
    EXPECT_EQ(pieces.back()["status"], 200);
    destination.download_file(name, downloads(), id);
    EXPECT_EQ(read_file(downloads() + name), content);
  }
}

TEST_F(GoogleAgainstStandIn, ABrokenPieceIsResumedFromWhatTheDriveHolds) {
  GoogleDestination destination(settings(own()), hooked([](int piece) {
                                  if (piece == 1) throw Error("connection reset by peer");
                                }));
  destination.set_piece_bytes(kQuantum);
  const std::string content = payload(3 * kQuantum + 5);
  const OutId id = destination.send_backup_to_destination(local(), put_local("r.zip", content));
  const json pieces = calls("upload.piece");
  ASSERT_EQ(pieces.size(), 5u);  // 0, status query, 1, 2, 3
  EXPECT_EQ(pieces[1]["content_range"], "bytes */" + std::to_string(content.size()));
  destination.download_file("r.zip", downloads(), id);
  EXPECT_EQ(read_file(downloads() + "r.zip"), content);
}

TEST_F(GoogleAgainstStandIn, SessionForgottenByTheDriveStartsOverOnceThenFails) {
  const std::string content = payload(2 * kQuantum + 1);
  auto expire_before = [this](std::vector<int> pieces) {
    return hooked([this, pieces](int piece) {
      if (std::find(pieces.begin(), pieces.end(), piece) != pieces.end()) {
        drive().control("api", "POST", "expire_uploads", json::object());
      }
    });
  };
  GoogleDestination destination(settings(own()), expire_before({1}));
  destination.set_piece_bytes(kQuantum);
  const OutId id = destination.send_backup_to_destination(local(), put_local("s.zip", content));
  EXPECT_EQ(calls("upload.start").size(), 2u);
  destination.download_file("s.zip", downloads(), id);
  EXPECT_EQ(read_file(downloads() + "s.zip"), content);

  // Forgotten again in the new session: the upload fails and leaves no file of that name.
  GoogleDestination unlucky(settings(own()), expire_before({1, 3}));
  unlucky.set_piece_bytes(kQuantum);
  drive().control("api", "POST", "clear", json::object());
  EXPECT_THROW(unlucky.send_backup_to_destination(local(), put_local("u.zip", content)), Error);
  EXPECT_EQ(calls("upload.start").size(), 2u);
  EXPECT_TRUE(named("u.zip").empty());
}

TEST_F(GoogleAgainstStandIn, FinishedUploadOfTheWrongSizeIsDeletedAndFails) {
  GoogleDestination destination(settings(own()), [](Token& token) {
    return std::make_unique<ShortReportingClient>(std::make_unique<GoogleDriveRestClient>(token), [](int) {});
  });
  try {
    destination.send_backup_to_destination(local(), put_local("short.zip", payload(1000)));
    FAIL() << "a file of the wrong size was taken";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("holds 999 bytes after the upload instead of 1000"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(named("short.zip").empty());
}

TEST_F(GoogleAgainstStandIn, BusyDriveIsWaitedOutForItsRetryAfter) {
  GoogleDestination destination(settings(own()));
  destination.set_piece_bytes(kQuantum);
  drive().control("api", "POST", "fault",
                  {{"route", "upload.piece"}, {"status", 429}, {"reason", "rateLimitExceeded"}, {"retry_after", 1}});
  drive().control("api", "POST", "fault", {{"route", "files.list"}, {"status", 503}, {"retry_after", 0}, {"count", 2}});
  const auto started = std::chrono::steady_clock::now();
  const std::string content = payload(kQuantum + 1);
  const OutId id = destination.send_backup_to_destination(local(), put_local("b.zip", content));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  const json pieces = calls("upload.piece");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0]["status"], 429);
  EXPECT_EQ(pieces[1]["content_range"], pieces[0]["content_range"]);
  EXPECT_EQ(destination.get_uploaded_file_size("b.zip", id), static_cast<std::int64_t>(content.size()));

  // A drive that stays busy: the error comes out after the bounded retries.
  const std::size_t gets_before = calls("files.get").size();
  drive().control("api", "POST", "fault", {{"route", "files.get"}, {"status", 503}, {"retry_after", 0}, {"count", 10}});
  const auto busy_started = std::chrono::steady_clock::now();
  try {
    destination.is_file_exist("b.zip", id);
    FAIL() << "a drive that stays busy was taken for an answer";
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status(), 503);
  }
  // "Retry-After: 0" is obeyed, not replaced by the growing waits of a reply without one.
  EXPECT_LT(std::chrono::steady_clock::now() - busy_started, std::chrono::seconds(5));
  EXPECT_EQ(calls("files.get").size() - gets_before, 6u);  // one try and five more
}

TEST_F(GoogleAgainstStandIn, RefusedTokenFailsWithoutShowingIt) {
  GoogleDestination destination(settings(own(), std::string("ya29.not-issued-secret")));
  try {
    destination.send_backup_to_destination(local(), put_local("x.zip", "x"));
    FAIL() << "an unknown token was taken";
  } catch (const HttpStatusError& error) {
    const std::string text = error.what();
    EXPECT_EQ(error.status(), 401);
    EXPECT_NE(text.find("authError"), std::string::npos) << text;
    EXPECT_EQ(text.find("not-issued-secret"), std::string::npos) << text;
  }
}

// Tokens issued by the vendor's service (its emulator), which the stand-in checks.
class GoogleWithServiceTokens : public GoogleAgainstStandIn {
 protected:
  void SetUp() override {
    if (auto reason = testing::ProviderStandIn::skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    Token::clear_cache();
    agent_settings() = AgentSettings{};
    db.create_db_tables_and_update_db_version();
    RemoteServerRequest client;
    json account = emulator.create_account("acme");
    ReplyEnvelope reply = client.register_agent(account.at("SecretKey").get<std::string>(), "db1", json::object(),
                                                AgentVersion{1, 0, 0}, "session-1");
    ASSERT_TRUE(reply.is_success) << reply.error_message;
    agent_settings().agent_key = reply.data().at("AgentKey").get<std::string>();
    stand_in = std::make_unique<testing::ProviderStandIn>(
        "google", testing::ProviderStandInOptions{emulator.state_dir(), {}, 0, {}});
    GoogleAgainstStandIn::SetUp();
  }
  void TearDown() override {
    Token::clear_cache();
    agent_settings() = AgentSettings{};
  }
  testing::ProviderStandIn& drive() override { return *stand_in; }
  static std::int64_t in_an_hour() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
        .count();
  }

  testing::ServiceEmulator emulator;
  LocalDB db;
  std::unique_ptr<testing::ProviderStandIn> stand_in;
};

TEST_F(GoogleWithServiceTokens, TokenRefusedMidUploadIsRenewedAndTheUploadGoesOn) {
  constexpr std::int64_t kId = 71;
  emulator.add_token(kId, "ya29.first", in_an_hour());
  GoogleDestination destination(settings("", std::nullopt, kId), hooked([&](int piece) {
                                  // The service replaces the token: the drive refuses the old one.
                                  if (piece == 1) emulator.add_token(kId, "ya29.second", in_an_hour());
                                }));
  destination.set_piece_bytes(kQuantum);
  destination.connect();
  const std::string content = payload(3 * kQuantum);
  const OutId id = destination.send_backup_to_destination(local(), put_local("m.zip", content));
  const json pieces = calls("upload.piece");
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[1]["status"], 401);
  EXPECT_EQ(pieces[2]["content_range"], pieces[1]["content_range"]);
  EXPECT_EQ(named("m.zip", std::to_string(kId))[0]["size"], std::to_string(content.size()));
  destination.download_file("m.zip", downloads(), id);
  EXPECT_EQ(read_file(downloads() + "m.zip"), content);
}

TEST_F(GoogleWithServiceTokens, TokenTheServiceCannotSupplyFailsConnect) {
  GoogleDestination destination(settings("", std::nullopt, 72));
  try {
    destination.connect();
    FAIL() << "connected without a token";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("No access token is known for destination 72"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(calls("files.list").empty());
}

// The factory builds this kind's adapter from a stored record, token and path included.
TEST_F(GoogleAgainstStandIn, FactoryBuildsTheKindFromItsRecord) {
  auto adapter = Destination().get_destination_instance(
      json{{"DestinationType", 5},
           {"DestinationSettings", "<S/>"},
           {"AccessInfo", std::string("<A><TokenInfo AccessToken='") + kFixedToken + "'/></A>"},
           {"DestinationPath", own()}});
  adapter->test_destination(local(), put_local("test.txt", "t"));
  EXPECT_TRUE(named("test.txt").empty());
  EXPECT_EQ(named(own()).size(), 1u);
}

}  // namespace
}  // namespace dorvex
