// The S3 client against s3rver, every request checked by the signature-verifying proxy
// (support/s3_store.h): object round trips with awkward keys, listing across pages, refused
// credentials, a missing bucket, unreadable listings, and multipart uploads with parts that
// fail once (sent again) or for good (the upload is aborted and leaves nothing behind).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "destinations/s3/s3_client.h"
#include "test_files.h"
#include "support/s3_store.h"
#include "support/server_process.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::payload;
using testing::read_file;

// Runs the client against one store shared by the tests and then asks the proxy's request log what
// was really sent. SetUp clears that log, so counts and signature failures belong to the current
// test alone, and TearDown demands that no signature failed unless the test opted out. Faults are
// injected before the call they should hit. Most object keys start with the test's name, which
// keeps tests apart inside the common bucket.
class S3ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown still runs after a skip, with store_ null and dir_ empty, which is why it checks
    // both.
    if (auto reason = testing::s3_skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    store_ = &testing::shared_s3_store();
    store_->reset_verifier();
    dir_ = testing::make_temp_dir("dorvex_s3_client");
    prefix_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/";
  }
  void TearDown() override {
    if (store_ != nullptr && expect_valid_signatures_) {
      EXPECT_EQ(0, store_->signature_failures()) << store_->verifier_log();
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The defaults give a client whose requests are accepted; a test overrides the bucket or the
  // secret to provoke a refusal or to get a bucket of its own.
  S3Client client(const std::string& bucket = "dorvex-tests", const std::string& secret = testing::S3_SECRET_KEY) {
    return S3Client(
        S3ClientSettings{parse_s3_endpoint(store_->endpoint()), "", {testing::S3_ACCESS_KEY, secret}, bucket});
  }
  // Writes a file to upload, replacing one of the same name. The temporary stream is destroyed at
  // the end of its statement, so the content is flushed before the path is returned.
  std::string local(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The requests the proxy saw whose method is method and whose target contains part (and that
  // were answered status, when given).
  int requests(const std::string& method, const std::string& part, int status = 0) {
    int count = 0;
    // The log is fetched on every call, so the count includes whatever was sent up to this moment.
    const json log = json::parse(store_->verifier_log());
    for (const auto& entry : log["requests"]) {
      // The target is matched by substring, so callers end a number with "&": "partNumber=3&" does
      // not match part 30.
      if (entry["method"] == method && entry["target"].get<std::string>().find(part) != std::string::npos &&
          (status == 0 || entry["status"] == status)) {
        ++count;
      }
    }
    return count;
  }
  // Looks at the store's disk instead of asking its API: returns whatever lies directly inside a
  // folder whose name ends in "_uploads". The bucket's folder must exist, or the iterator throws.
  std::vector<std::string> pending_upload_folders(const std::string& bucket) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(store_->data_dir() + "/" + bucket)) {
      if (entry.path().parent_path().filename().string().ends_with("_uploads")) found.push_back(entry.path());
    }
    return found;
  }

  testing::S3Store* store_ = nullptr;
  std::string dir_;
  std::string prefix_;
  // Set to false by a test that sends a bad signature on purpose, since TearDown would otherwise
  // fail it.
  bool expect_valid_signatures_ = true;
};

TEST_F(S3ClientTest, ObjectsWithAwkwardKeysMakeTheRoundTrip) {
  S3Client s3 = client();
  // The names stress URL encoding and path handling: "%25" has to survive as those three
  // characters, "+" must not turn into a space, and ".." must not be resolved as a parent folder.
  const std::string keys[] = {"plain.zip", "with space/and+plus%25.zip", "Ünïcødé ключ.7z", "a..b/c..zip",
                              "empty.txt"};
  for (const auto& name : keys) {
    SCOPED_TRACE(name);
    const std::string key = prefix_ + name;
    // Adding the name's length gives different sizes, such as 70009 bytes for "plain.zip", while
    // empty.txt covers a body of zero bytes.
    const std::string content = name == "empty.txt" ? "" : payload(70000 + name.size());
    s3.put_object(key, local("up", content));
    EXPECT_EQ(static_cast<std::int64_t>(content.size()), s3.object_size(key));
    // Only the first page is read, so the bucket must stay small enough for the key to be among
    // its first 1000.
    const S3ListPage page = s3.list_objects_v2(std::nullopt, 1000);
    EXPECT_NE(page.keys.end(), std::find(page.keys.begin(), page.keys.end(), key));
    s3.download_object(key, dir_ + "/down");
    EXPECT_EQ(content, read_file(dir_ + "/down"));
    // The downloaded file must be readable and writable by its owner and closed to everyone else.
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(dir_ + "/down").permissions() & fs::perms::all);
    // The next round downloads to the same path, and a download to an existing file is refused.
    fs::remove(dir_ + "/down");
    s3.delete_object(key);
    try {
      s3.object_size(key);
      ADD_FAILURE() << "the object is still there";
    } catch (const S3StatusError& error) {
      EXPECT_EQ(404, error.status());
    }
    fs::remove(dir_ + "/up");
  }
  // A failed download leaves no file behind; an existing file is never overwritten.
  EXPECT_THROW(s3.download_object(prefix_ + "missing.zip", dir_ + "/missing"), S3StatusError);
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
  local("taken", "mine");
  s3.put_object(prefix_ + "x", local("up", "theirs"));
  EXPECT_THROW(s3.download_object(prefix_ + "x", dir_ + "/taken"), Error);
  EXPECT_EQ("mine", read_file(dir_ + "/taken"));
}

TEST_F(S3ClientTest, ListingFollowsContinuationTokens) {
  // A separate bucket, because the exact page count below holds only if nothing but these seven
  // keys is stored; they are deleted at the end for the same reason.
  S3Client s3 = client("dorvex-pages");
  std::set<std::string> stored;
  for (int i = 0; i < 7; ++i) {
    const std::string key = "page " + std::to_string(i) + "/ü.zip";
    s3.put_object(key, local("up", std::to_string(i)));
    stored.insert(key);
  }
  std::set<std::string> listed;
  std::optional<std::string> token;
  int pages = 0;
  while (true) {
    // Seven keys at three per page arrive as 3, 3 and 1. The first request has no token, so two of
    // the three requests carry one.
    const S3ListPage page = s3.list_objects_v2(token, 3);
    ++pages;
    EXPECT_LE(page.keys.size(), 3u);
    listed.insert(page.keys.begin(), page.keys.end());
    if (!page.truncated) break;
    token = page.next_continuation_token;
    // Keeps a listing that never reports its last page from looping forever.
    ASSERT_LT(pages, 10);
  }
  EXPECT_EQ(3, pages);
  EXPECT_EQ(stored, listed);
  EXPECT_EQ(2, requests("GET", "continuation-token="));
  for (const auto& key : stored) s3.delete_object(key);
}

TEST_F(S3ClientTest, WrongSecretFailsTheVerifier) {
  expect_valid_signatures_ = false;
  S3Client s3 = client("dorvex-tests", "not the secret");
  try {
    s3.put_object(prefix_ + "x.zip", local("up", "data"));
    ADD_FAILURE() << "a wrong signature was accepted";
  } catch (const S3StatusError& error) {
    EXPECT_EQ(403, error.status());
    EXPECT_NE(std::string::npos, std::string(error.what()).find("SignatureDoesNotMatch")) << error.what();
    EXPECT_EQ(std::string::npos, std::string(error.what()).find("not the secret"));
  }
  // Exactly one failure also shows that a refused request is not sent again.
  EXPECT_EQ(1, store_->signature_failures());
}

TEST_F(S3ClientTest, MissingBucketAndUnreadableListingsAreErrors) {
  S3Client s3 = client("no-such-bucket");
  try {
    s3.list_objects_v2(std::nullopt, 128);
    ADD_FAILURE() << "a missing bucket was listed";
  } catch (const S3StatusError& error) {
    EXPECT_EQ(404, error.status());
    EXPECT_NE(std::string::npos, std::string(error.what()).find("NoSuchBucket")) << error.what();
  }
  // These go straight to the parser, without a server. The fourth says more keys follow but gives
  // no token to fetch them, and the fifth has an entry without a key; accepting either would
  // silently lose objects from the listing.
  const std::string bad_replies[] = {
      "<html><body>proxy error</body></html>", "not xml at all", "",
      "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>a</Key></Contents></ListBucketResult>",
      "<ListBucketResult><Contents><Size>1</Size></Contents></ListBucketResult>",
  };
  for (const auto& reply : bad_replies) EXPECT_THROW(parse_list_objects_v2(reply), Error) << reply;
}

TEST_F(S3ClientTest, MultipartUploadSendsAPartAgainAfterADroppedConnection) {
  S3Client s3 = client();
  // With 1 MiB parts this makes five full parts and a sixth of 12345 bytes.
  const std::string content = payload(5 * 1024 * 1024 + 12345);
  const S3TransferSettings transfer{1024 * 1024, 1024 * 1024, 4, 3};
  // Drops the connection once for part 3, so the second attempt gets through.
  store_->inject_fault("PUT", "partNumber=3&", 1, "drop");
  const std::string key = prefix_ + "big file.zip";
  s3.put_object(key, local("big", content), transfer);
  EXPECT_EQ(static_cast<std::int64_t>(content.size()), s3.object_size(key));
  s3.download_object(key, dir_ + "/down");
  // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing megabytes of content.
  EXPECT_TRUE(read_file(dir_ + "/down") == content);
  EXPECT_EQ(7, requests("PUT", "partNumber="));  // 6 parts, the third twice
  EXPECT_EQ(2, requests("PUT", "partNumber=3&"));
  // Only the completing POST carries an uploadId; the one that starts an upload has none yet.
  EXPECT_EQ(1, requests("POST", "uploadId="));
  EXPECT_TRUE(s3.list_multipart_uploads().empty());
  s3.delete_object(key);
}

TEST_F(S3ClientTest, MultipartUploadThatFailsForGoodIsAborted) {
  S3Client s3 = client();
  const std::string content = payload(3 * 1024 * 1024 + 5);
  const S3TransferSettings transfer{1024 * 1024, 1024 * 1024, 2, 3};
  // Three failures use up all the attempts for part 2, as the request count below confirms, so the
  // upload as a whole has to fail.
  store_->inject_fault("PUT", "partNumber=2&", 3, "500");
  const std::string key = prefix_ + "doomed.zip";
  EXPECT_THROW(s3.put_object(key, local("big", content), transfer), Error);
  EXPECT_EQ(3, requests("PUT", "partNumber=2&"));
  // The abort is already in the log when the exception arrives, so put_object must send it before
  // throwing. The next check adds that this single request was answered 204.
  EXPECT_EQ(1, requests("DELETE", "uploadId="));
  EXPECT_EQ(1, requests("DELETE", "uploadId=", 204)) << "the abort did not succeed";
  EXPECT_EQ(0, requests("POST", "uploadId="));  // never completed
  EXPECT_TRUE(s3.list_multipart_uploads().empty());
  // The disk is checked as well as the API, since parts left behind by an upload the API no longer
  // lists would go unnoticed.
  EXPECT_EQ(std::vector<std::string>{}, pending_upload_folders("dorvex-tests"));
  EXPECT_THROW(s3.object_size(key), S3StatusError);
}

}  // namespace
}  // namespace dorvex
