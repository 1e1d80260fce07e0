// A private S3 store for tests: s3rver (tests/peers) on a free loopback port, behind the
// verifying proxy (support/s3/verifying_proxy.py) through which every test request goes. The
// proxy recomputes each request's SigV4 signature with botocore and refuses a wrong one (403),
// so a signing fault fails the operation and the test; it also answers AbortMultipartUpload and
// ListMultipartUploads, which s3rver lacks, and can cut requests off on demand.
//
// Buckets S3_TEST_BUCKETS exist from the start. One store per test process (shared_s3_store);
// it stops when the process ends. Tests that share it use key prefixes of their own, or a bucket
// of their own when they look at the whole bucket. Call s3_skip_reason() first.
// Failures throw std::runtime_error.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dorvex::testing {

inline constexpr const char* S3_ACCESS_KEY = "S3RVER";
inline constexpr const char* S3_SECRET_KEY = "S3RVER";
inline const std::vector<std::string> S3_TEST_BUCKETS = {"dorvex-tests", "dorvex-pages", "dorvex-e2e",
                                                         "dorvex-kinds"};

class S3Store {
 public:
  S3Store();
  ~S3Store();
  S3Store(const S3Store&) = delete;
  S3Store& operator=(const S3Store&) = delete;

  // The proxy: "http://127.0.0.1:<port>".
  std::string endpoint() const;
  int port() const { return proxy_port_; }
  // s3rver's data folder (objects and pending multipart uploads live below it).
  const std::string& data_dir() const { return data_dir_; }

  // The proxy's record since the last reset, as JSON: {"requests": [{"method", "target",
  // "status", "verdict"}], "failures": n} (verdict "ok" or the reason a request was refused).
  std::string verifier_log() const;
  // Requests refused for their signature, payload hash or digest since the last reset.
  int signature_failures() const;
  void reset_verifier() const;
  // The next `times` requests of method whose target contains query_has are cut off after half
  // their body ("drop") or answered 500 ("500").
  void inject_fault(const std::string& method, const std::string& query_has, int times, const std::string& mode) const;

 private:
  std::string control(const std::string& method, const std::string& name, const std::string& body = "") const;
  std::string dir_;
  std::string data_dir_;
  int store_port_ = 0;
  int proxy_port_ = 0;
  pid_t store_pid_ = -1;
  pid_t proxy_pid_ = -1;
};

// Why the S3 tests cannot run here ("" when they can): node, s3rver in tests/peers, Debian's
// python3 with botocore. With DORVEX_REQUIRE_REAL_SERVERS set, always "".
std::string s3_skip_reason();

S3Store& shared_s3_store();

// The Backblaze authorisation stand-in (support/s3/backblaze_standin.py) on a free loopback port:
// b2_authorize_account answers s3_url as the account's S3 endpoint for the store's keys, 401 for
// other keys and a body that is not JSON for the account "malformed". Stopped by its destructor.
class BackblazeStandIn {
 public:
  explicit BackblazeStandIn(const std::string& s3_url);
  ~BackblazeStandIn();
  BackblazeStandIn(const BackblazeStandIn&) = delete;
  BackblazeStandIn& operator=(const BackblazeStandIn&) = delete;

  // "http://127.0.0.1:<port>", the value of deployment.json's "backblaze_api_host".
  std::string address() const;

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace dorvex::testing
