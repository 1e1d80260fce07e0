// The reply envelope and the message list of GetSimple: defensive parsing of the service's bodies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "service/received_messages.h"
#include "service/reply_envelope.h"

namespace dorvex {
namespace {

using json = nlohmann::json;
// The trailing space belongs to the text: a failure message is this prefix followed directly by
// the reason, so comparing sizes is enough to tell whether a reason was added.
constexpr std::string_view kLocalFailure = "Failed to make a request to remote server. ";

TEST(ReplyEnvelopeTest, WellFormedEnvelopesAreReadWithTheirData) {
  auto ok = parse_reply_envelope(R"({"IsSuccess":true,"Data":{"BackupId":5001},"ErrorMessage":null})");
  EXPECT_TRUE(ok.is_success);
  EXPECT_EQ(ok.data().at("BackupId"), 5001);
  EXPECT_EQ(ok.error_message, "");
  EXPECT_FALSE(ok.is_connection_error);

  auto refused = parse_reply_envelope(
      R"({"IsSuccess":false,"Data":null,"ErrorMessage":"Service is temporarily unavailable","IsConnectionError":true})");
  EXPECT_FALSE(refused.is_success);
  EXPECT_TRUE(refused.data().is_null());
  EXPECT_EQ(refused.error_message, "Service is temporarily unavailable");
  EXPECT_TRUE(refused.is_connection_error);

  // Changing ok after the copy is what proves the independence: if both shared one value,
  // copy.data() would now be the number 1 and at() would throw.
  ReplyEnvelope copy = ok;  // a copy owns its own data
  ok.set_data(json(1));
  EXPECT_EQ(copy.data().at("BackupId"), 5001);
}

TEST(ReplyEnvelopeTest, BadBodiesGiveTheLocalFailureEnvelope) {
  // These 10,000 balanced brackets are well-formed JSON, so syntax alone does not rule the body
  // out; its top level is an array, which is no envelope at whatever depth.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // A missing Data key counts as a failure here, although the test above accepts Data with the
  // value null. The body with \xff\xfe is an ordinary literal because a raw one would keep the
  // escapes as text instead of producing two bytes that are invalid UTF-8.
  const std::string cases[] = {
      "",
      "<html>Bad gateway</html>",
      "[1,2]",
      "\"text\"",
      "null",
      R"({"Data":null})",
      R"({"IsSuccess":"true","Data":null})",
      R"({"IsSuccess":true})",
      R"({"IsSuccess":true,"Data":1,"ErrorMessage":5})",
      R"({"IsSuccess":true,"Data":1,"IsConnectionError":"no"})",
      "{\"IsSuccess\":true,\"Data\":\"\xff\xfe\"}",
      R"({"IsSuccess":true,"Data":1)",
      deep,
  };
  for (const auto& body : cases) {
    auto envelope = parse_reply_envelope(body);
    // Cutting the body to 60 characters keeps a failure of the deep case from printing all its
    // brackets.
    EXPECT_FALSE(envelope.is_success) << body.substr(0, 60);
    EXPECT_TRUE(envelope.data().is_null());
    EXPECT_FALSE(envelope.is_connection_error);
    EXPECT_EQ(envelope.error_message.substr(0, kLocalFailure.size()), kLocalFailure) << body.substr(0, 60);
    EXPECT_GT(envelope.error_message.size(), kLocalFailure.size()) << "the reason is named";
  }
}

TEST(ReplyEnvelopeTest, LogTextMasksTokensAndKeysAtAnyDepth) {
  auto envelope = parse_reply_envelope(
      R"({"IsSuccess":true,"Data":{"AccessToken":"tok-123","Agent":{"AgentKey":"key-456","AgentName":"db"}},"ErrorMessage":null})");
  const std::string text = envelope.log_text();
  EXPECT_EQ(text.find("tok-123"), std::string::npos);
  EXPECT_EQ(text.find("key-456"), std::string::npos);
  EXPECT_NE(text.find("\"AgentName\":\"db\""), std::string::npos);
  const std::string event = masked_json_text(json{{"ApplicationKey", "key-456"}, {"Message", "m"}});
  EXPECT_EQ(event.find("key-456"), std::string::npos);
  EXPECT_NE(event.find("\"Message\":\"m\""), std::string::npos);
}

TEST(ReceivedMessagesTest, WellFormedMessagesAreReturnedAndBadOnesListed) {
  // The first two entries are good. The third has no MessageId, the fourth has it as text, the
  // fifth as a fraction, and the last is not an object, which gives the 2 messages and 4
  // rejections expected below.
  json data = json::parse(R"({"Messages":[
      {"MessageId":1001,"MessageType":3,"Data":"{\"JobId\":7}","CreatedDateUtc":"/Date(1700000000000)/"},
      {"MessageId":1002,"MessageType":201,"Data":{"DestinationId":3},"CreatedDateUtc":null},
      {"MessageType":3,"Data":"{}"},
      {"MessageId":"1004","MessageType":3},
      {"MessageId":1.5,"MessageType":3},
      7
  ]})");
  ReceivedMessages received = parse_received_messages(data);
  ASSERT_EQ(received.messages.size(), 2u);
  EXPECT_EQ(received.messages[0].message_id, 1001);
  EXPECT_EQ(received.messages[0].message_type, 3);
  EXPECT_EQ(received.messages[0].data, "{\"JobId\":7}");
  EXPECT_EQ(received.messages[0].created_date_utc, "/Date(1700000000000)/");
  EXPECT_EQ(json::parse(received.messages[0].raw).at("MessageId"), 1001);
  // Data sent as an object comes back as JSON text; parsing both sides keeps the check independent
  // of spacing and key order.
  EXPECT_EQ(json::parse(received.messages[1].data), json::parse(R"({"DestinationId":3})"));
  EXPECT_EQ(received.messages[1].created_date_utc, std::nullopt);
  EXPECT_EQ(received.rejected.size(), 4u);
}

TEST(ReceivedMessagesTest, EmptyAndMalformedLists) {
  EXPECT_TRUE(parse_received_messages(json()).messages.empty());
  EXPECT_TRUE(parse_received_messages(json::parse(R"({"Messages":null})")).messages.empty());
  EXPECT_TRUE(parse_received_messages(json::parse(R"({"Messages":[]})")).messages.empty());
  // A missing Messages key throws, while the null list above is simply empty.
  for (const char* bad : {R"([1])", R"({"Other":1})", R"({"Messages":{}})", R"("text")"}) {
    EXPECT_THROW(parse_received_messages(json::parse(bad)), Error) << bad;
  }
}

}  // namespace
}  // namespace dorvex
