// Service addresses: prefix file, base override, operation URLs, package download, masking.
#include <gtest/gtest.h>

#include "service/service_address.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

// Checks how ServiceAddresses puts URLs together from a prefix file and a deployment file, and how
// the helper functions encode and mask them. A temporary application directory is created before
// each ServiceAddresses object, and what the test writes there decides the base address. With no
// files written, as in this first test, the defaults apply. The encoding and masking tests work on
// plain strings and need no directory.
TEST(ServiceAddressesTest, DefaultAddressesUseTheHttpsApiHostOfTheDomain) {
  testing::TempAppDir app;
  ServiceAddresses addresses;
  EXPECT_EQ(addresses.base_address(), "https://api.dorvexcloud.com/");
  EXPECT_EQ(addresses.operation_url(service_names::ACCOUNT_CONTENT, "Get", {{"agentKey", "k1"}}),
            "https://api.dorvexcloud.com/Client/Service/AccountContent.svc/rest/Get?agentKey=k1");
  EXPECT_EQ(addresses.operation_url(service_names::CLIENT_TRACE, "TraceApplicationEvent"),
            "https://api.dorvexcloud.com/Client/Service/ClientTrace.svc/rest/TraceApplicationEvent");
  EXPECT_EQ(addresses.package_download_url("dorvex.deb", "tok"),
            "https://api.dorvexcloud.com/Client/Service/DorvexUpdate.svc/secure/dorvex.deb/tok");
}

TEST(ServiceAddressesTest, PrefixFileIsTrimmedAndReadByEveryNewInstance) {
  testing::TempAppDir app;
  app.write_file("deployment.json", R"({"service_domain": "example.test"})");
  // The prefix holds the scheme and the first part of the host; a dot, the service domain and a
  // slash are added to form the base address.
  app.write_file("web_api_protocol.txt", "\n\n  \thttp://api-stage \n\n");
  ServiceAddresses first;
  EXPECT_EQ(first.prefix(), "http://api-stage");
  EXPECT_EQ(first.base_address(), "http://api-stage.example.test/");
  EXPECT_FALSE(first.is_secure());
  // With an http prefix the download path has no "secure/" segment, which the https form has.
  EXPECT_EQ(first.package_download_url("dorvex.rpm", "t"),
            "http://api-stage.example.test/Client/Service/DorvexUpdate.svc/dorvex.rpm/t");

  app.write_file("web_api_protocol.txt", "https://api2\n");
  // The file is rewritten first and a new object built afterwards, since the test expects the new
  // prefix from a new instance and says nothing about the old one.
  ServiceAddresses second;
  EXPECT_EQ(second.base_address(), "https://api2.example.test/");
  EXPECT_TRUE(second.is_secure());

  app.write_file("web_api_protocol.txt", " \n ");  // blank: the default prefix
  EXPECT_EQ(ServiceAddresses().prefix(), "https://api");
}

TEST(ServiceAddressesTest, BaseAddressOfDeploymentReplacesThePrefixAndDecidesTheDownloadForm) {
  struct Case {
    const char* base;
    const char* download;
  };
  // The bases differ in the trailing slash, yet both give exactly one before the path. The slash
  // inside the token becomes %2F, so the token stays a single path segment.
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/Client/Service/DorvexUpdate.svc/p.deb/t%2Fx"},
      {"https://service.local/", "https://service.local/Client/Service/DorvexUpdate.svc/secure/p.deb/t%2Fx"},
  };
  for (const auto& c : cases) {
    // A fresh directory for each row keeps the files of one case out of the next.
    testing::TempAppDir app;
    // This https prefix must lose: the first row still gets the plain http download form.
    app.write_file("web_api_protocol.txt", "https://api");
    // The raw string ends with the opening quote of the JSON value, and the last literal adds the
    // closing quote and brace.
    app.write_file("deployment.json", std::string(R"({"service_base_address": ")") + c.base + "\"}");
    ServiceAddresses addresses;
    EXPECT_EQ(addresses.package_download_url("p.deb", "t/x"), c.download) << c.base;
    // Cutting off the base lets both rows share one expected path.
    EXPECT_EQ(addresses.service_url(service_names::QUICK_LISTENER).substr(addresses.base_address().size()),
              "Client/Service/QuickListener.svc/rest/");
  }
}

TEST(ServiceAddressesTest, QueryValuesArePercentEncoded) {
  // Encoding works byte by byte, so ü gives two escapes from its UTF-8 bytes and this source must
  // stay UTF-8. A space becomes %20, not a plus sign.
  EXPECT_EQ(percent_encode("db 1 & co=x/y?ü~._-"), "db%201%20%26%20co%3Dx%2Fy%3F%C3%BC~._-");
  // Separators between pairs stay as they are; the & and = inside a value are escaped, so they
  // cannot split it. The pairs keep their order.
  EXPECT_EQ(encode_query({{"agentName", "a&b=c"}, {"isActive", "True"}}), "agentName=a%26b%3Dc&isActive=True");
}

TEST(ServiceAddressesTest, SecretsInUrlsAreMasked) {
  struct Case {
    const char* url;
    const char* masked;
  };
  // The mask has a fixed length, so it does not reveal how long the value was. Values of secretKey
  // and agentKey are masked, other parameters stay readable, and in a download URL the last path
  // segment is masked.
  const Case cases[] = {
      {"https://h/Client/Service/A.svc/rest/RegisterAgent?secretKey=S3cr3t&agentName=db",
       "https://h/Client/Service/A.svc/rest/RegisterAgent?secretKey=*****&agentName=db"},
      {"https://h/x/GetEx?secretKey=a&agentKey=b", "https://h/x/GetEx?secretKey=*****&agentKey=*****"},
      {"https://h/x/Check3?agentKey=k&requestTag=test&sessionId=s",
       "https://h/x/Check3?agentKey=*****&requestTag=test&sessionId=s"},
      {"https://h/x/Op?requestTag=test", "https://h/x/Op?requestTag=test"},
      {"https://h/Client/Service/DorvexUpdate.svc/secure/p.deb/T0k3n",
       "https://h/Client/Service/DorvexUpdate.svc/secure/p.deb/*****"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_url_secrets(c.url), c.masked);
}

}  // namespace
}  // namespace dorvex
