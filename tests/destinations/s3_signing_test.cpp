// SigV4 signing compared with botocore's S3 signer on a table of requests, and the addressing
// rules of the S3 destinations (endpoints, path or virtual-hosted style, regions, key prefixes).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/errors.h"
#include "destinations/s3/s3_addressing.h"
#include "destinations/s3/sigv4.h"
#include "support/real_servers.h"
#include "support/s3_store.h"
#include "support/server_process.h"

namespace dorvex {
namespace {

using nlohmann::json;

struct SigningCase {
  std::string name;
  std::string method;
  std::string host;
  std::string raw_path;  // not encoded
  S3Pairs params;        // not encoded
  S3Pairs headers;
  std::string body;
  bool unsigned_payload = false;
  std::string region = "us-east-1";
};

std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

TEST(S3Signing, MatchesBotocoreOnATableOfRequests) {
  if (auto reason = testing::s3_skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
  const std::string md5 = "1B2M2Y8AsgTpgAmY7PhCfg==";
  const std::vector<SigningCase> cases = {
      {"documented example", "GET", "examplebucket.s3.amazonaws.com", "/test.txt", {}, {{"Range", "bytes=0-9"}}, ""},
      {"reserved characters in the query", "GET", "127.0.0.1:4569", "/bucket/",
       {{"list-type", "2"}, {"max-keys", "128"}, {"continuation-token", "a+b/c=d&e f~%2F*"}, {"prefix", "ü/x y"}}, {}, ""},
      {"key with spaces, plus, percent and non-ASCII letters", "PUT", "127.0.0.1:4569",
       "/bucket/back ups/Ünïcode dump+1%.zip", {}, {{"Content-MD5", md5}}, "", true},
      {"dots kept in the path", "GET", "s3.eu-west-1.amazonaws.com", "/bucket/a/../b/./c..d", {}, {}, "", false,
       "eu-west-1"},
      {"empty payload", "DELETE", "bucket.s3.amazonaws.com", "/x", {}, {}, ""},
      {"query name without value", "POST", "s3.us-west-004.backblazeb2.com", "/b2bucket/big.zip", {{"uploads", ""}},
       {}, "", false, "us-west-004"},
      {"signed XML body and blanks in a header value", "POST", "host.example:9000", "/bucket/big.zip",
       {{"uploadId", "2~x_y.z-"}}, {{"Content-Type", "  application/xml  "}, {"x-amz-meta-note", "two  spaces"}},
       "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"e\"</ETag></Part></CompleteMultipartUpload>"},
      {"unsigned part upload", "PUT", "127.0.0.1:4569", "/bucket/db.zip",
       {{"partNumber", "10"}, {"uploadId", "abc"}}, {{"Content-MD5", md5}}, "", true},
  };
  const S3Credentials credentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
  const std::int64_t when = 1369353600;  // 2013-05-24T00:00:00Z

  json table = json::array();
  std::vector<std::vector<std::string>> ours;
  for (const auto& c : cases) {
    json headers = json::object();
    for (const auto& [name, value] : c.headers) headers[name] = value;
    json params = json::array();
    for (const auto& [name, value] : c.params) params.push_back({name, value});
    table.push_back({{"method", c.method}, {"host", c.host}, {"raw_path", c.raw_path}, {"params", params},
                     {"headers", headers}, {"body", c.body}, {"unsigned", c.unsigned_payload},
                     {"timestamp", "20130524T000000Z"}, {"region", c.region},
                     {"access_key", credentials.access_key}, {"secret_key", credentials.secret_key}});
    SigV4Request request{c.method, c.host, s3_uri_encode(c.raw_path, true), c.params, c.headers,
                         c.unsigned_payload ? std::string(S3_UNSIGNED_PAYLOAD) : sha256_hex(c.body)};
    ours.push_back(sign_s3_request(request, credentials, c.region, at(when)));
  }
  const std::string dir = testing::make_temp_dir("dorvex_sigv4");
  const std::string file = dir + "/cases.json";
  std::ofstream(file) << table.dump();
  std::string output;
  const int rc = testing::run_program({"/usr/bin/python3", DORVEX_SOURCE_DIR "/tests/support/s3/sigv4_check.py", file},
                                      &output);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(0, rc) << output;
  const json expected = json::parse(output);
  ASSERT_EQ(cases.size(), expected.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(3u, ours[i].size());
    EXPECT_EQ("x-amz-date: " + expected[i]["x-amz-date"].get<std::string>(), ours[i][0]);
    EXPECT_EQ("x-amz-content-sha256: " + expected[i]["x-amz-content-sha256"].get<std::string>(), ours[i][1]);
    EXPECT_EQ("Authorization: " + expected[i]["authorization"].get<std::string>(), ours[i][2]);
  }
  // AWS's own published signature for the documented example.
  EXPECT_NE(std::string::npos,
            ours[0][2].find("Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"));
  // The secret never appears in what is sent.
  for (const auto& lines : ours) {
    for (const auto& line : lines) EXPECT_EQ(std::string::npos, line.find(credentials.secret_key));
  }
}

TEST(S3Addressing, EndpointsAreReadOrRefused) {
  struct Case {
    std::string text;
    std::string origin;  // "" : refused
  };
  const Case cases[] = {
      {"s3.example.com", "https://s3.example.com"},
      {"https://s3.example.com/", "https://s3.example.com"},
      {"http://127.0.0.1:4569//", "http://127.0.0.1:4569"},
      {"HTTPS://Host.Example:443", "https://Host.Example"},
      {"store.local:9000", "https://store.local:9000"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"  https://s3.example.com  ", "https://s3.example.com"},
      {"", ""},
      {"ftp://s3.example.com", ""},
      {"https://s3.example.com/bucket", ""},
      {"https://user:pw@s3.example.com", ""},
      {"https://s3.example.com:99999", ""},
      {"https://s3.example.com:", ""},
      {"https://s3.example.com?x=1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.origin.empty()) {
      EXPECT_THROW(parse_s3_endpoint(c.text), Error);
    } else {
      EXPECT_EQ(c.origin, s3_origin(parse_s3_endpoint(c.text)));
    }
  }
}

TEST(S3Addressing, VirtualHostedOnlyOnAmazonWithDnsBuckets) {
  struct Case {
    std::string endpoint;
    std::string bucket;
    std::string key;
    std::string url;
    std::string host;
  };
  const Case cases[] = {
      {"https://s3.amazonaws.com", "backups", "db/a b.zip", "https://backups.s3.amazonaws.com/db/a%20b.zip",
       "backups.s3.amazonaws.com"},
      {"https://s3.amazonaws.com", "my.dotted.bucket", "x", "https://s3.amazonaws.com/my.dotted.bucket/x",
       "s3.amazonaws.com"},
      {"https://s3.amazonaws.com", "Upper_Case", "x", "https://s3.amazonaws.com/Upper_Case/x", "s3.amazonaws.com"},
      {"http://127.0.0.1:4569", "backups", "ü+%.zip", "http://127.0.0.1:4569/backups/%C3%BC%2B%25.zip",
       "127.0.0.1:4569"},
      {"https://s3.us-west-004.backblazeb2.com", "b2", "", "https://s3.us-west-004.backblazeb2.com/b2/",
       "s3.us-west-004.backblazeb2.com"},
      {"https://s3.amazonaws.com", "backups", "", "https://backups.s3.amazonaws.com/", "backups.s3.amazonaws.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + " " + c.bucket + " " + c.key);
    const S3Location location = s3_location(parse_s3_endpoint(c.endpoint), c.bucket, c.key);
    EXPECT_EQ(c.url, location.origin + location.path);
    EXPECT_EQ(c.host, location.host_header);
  }
}

TEST(S3Addressing, RegionRules) {
  struct Case {
    std::string end_point;
    std::string authentication_region;
    std::string region;       // s3_compatible_region
    std::string signing;      // s3_signing_region of that
  };
  const Case cases[] = {
      {"https://s3.gra.io.cloud.ovh.net", "", "GRA", "GRA"},
      {"https://s3.gra.io.cloud.ovh.net", "sbg", "sbg", "sbg"},
      {"https://s3.hidrive.strato.com", "", "home", "home"},
      {"https://s3.hidrive.strato.com", "eu-central-1", "eu-central-1", "eu-central-1"},
      {"https://s3.us-west-004.backblazeb2.com", "", "", "us-west-004"},
      {"https://s3.eu-west-1.amazonaws.com", "", "", "eu-west-1"},
      {"https://bucket.s3.eu-west-1.amazonaws.com", "", "", "eu-west-1"},
      {"https://s3.amazonaws.com", "", "", "us-east-1"},
      {"http://127.0.0.1:4569", "", "", "us-east-1"},
      {"https://minio.example.org:9000", "", "", "us-east-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end_point + " / " + c.authentication_region);
    const std::string region = s3_compatible_region(c.end_point, c.authentication_region);
    EXPECT_EQ(c.region, region);
    EXPECT_EQ(c.signing, s3_signing_region(parse_s3_endpoint(c.end_point), region));
  }
}

TEST(S3Addressing, KeyPrefixesAndTrimmedNames) {
  const std::pair<std::string, std::string> prefixes[] = {
      {"", ""}, {"/", ""}, {"  ", ""}, {"backups", "backups/"}, {"/backups/", "backups/"},
      {"a/b", "a/b/"}, {"//a/b//", "a/b/"},
  };
  for (const auto& [path, prefix] : prefixes) EXPECT_EQ(prefix, s3_key_prefix(path)) << path;
  EXPECT_EQ("db.zip", s3_trimmed_name("/db.zip/"));
  EXPECT_EQ("job/db.zip", s3_trimmed_name("//job/db.zip"));
  EXPECT_EQ("", s3_trimmed_name("//"));
}

}  // namespace
}  // namespace dorvex
