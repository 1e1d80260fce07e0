// Handler parameters, the order of a batch, typed parameter reading and the handler table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "listener/message_params.h"
#include "listener/message_types.h"
#include "listener/server_message.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

using nlohmann::json;

ReceivedMessage message(std::int64_t id, std::int64_t type, std::string data, std::optional<std::string> created = {}) {
  ReceivedMessage m;
  m.message_id = id;
  m.message_type = type;
  m.data = std::move(data);
  m.created_date_utc = std::move(created);
  json raw{{"MessageId", id}, {"MessageType", type}, {"Data", m.data}, {"IsToServer", false}};
  raw["CreatedDateUtc"] = m.created_date_utc ? json(*m.created_date_utc) : json();
  m.raw = raw.dump();
  return m;
}

TEST(MessageParamsTest, DataMembersJoinTheMessageWhoseOwnMembersWin) {
  ReceivedMessage m = message(42, 1, R"({"JobId": 7, "MessageType": 3, "MessageId": 1, "IsToServer": true, "Extra": [1]})",
                              "/Date(1000)/");
  json params = get_message_params(m);
  EXPECT_EQ(params["JobId"], 7);
  EXPECT_EQ(params["Extra"], json::array({1}));
  // The message's own members are the last layer: Data cannot change the dispatched type or id.
  EXPECT_EQ(params["MessageType"], 1);
  EXPECT_EQ(params["MessageId"], 42);
  EXPECT_EQ(params["IsToServer"], false);
  EXPECT_EQ(params["CreatedDateUtc"], "/Date(1000)/");
  EXPECT_EQ(params["Data"], m.data);  // the raw text stays available
}

TEST(MessageParamsTest, EmptyOrNullDataAddsNothingAndOtherDataIsRefused) {
  for (const char* nothing : {"", "  ", "null"}) {
    json params = get_message_params(message(5, 11001, nothing));
    EXPECT_EQ(params["MessageId"], 5) << nothing;
    EXPECT_EQ(params.size(), 5u) << nothing;  // MessageId, MessageType, Data, IsToServer, CreatedDateUtc
  }
  for (const char* bad : {"{not json", "[1, 2]", "17", "\"text\""}) {
    try {
      get_message_params(message(5, 1, bad));
      ADD_FAILURE() << "accepted " << bad;
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find("The message data cannot be read"), std::string::npos) << bad;
    }
  }
}

std::vector<std::int64_t> ids(const std::vector<ReceivedMessage>& messages) {
  std::vector<std::int64_t> out;
  for (const auto& m : messages) out.push_back(m.message_id);
  return out;
}

TEST(MessageOrderTest, SortsByCreationTimeStablyWithStampsComparedAsNumbers) {
  std::vector<ReceivedMessage> batch{
      message(1, 1, "", "/Date(10000)/"), message(2, 1, "", "/Date(9999)/"),   // 9999 < 10000 although "/Date(9" > "/Date(1"
      message(3, 1, "", std::nullopt),    message(4, 1, "", "/Date(9999)/"),   // equal to 2: keeps the service's order
      message(5, 1, "", "/Date(500+0100)/"), message(6, 1, "", std::nullopt)};
  sort_messages_by_creation(batch);
  EXPECT_EQ(ids(batch), (std::vector<std::int64_t>{5, 2, 4, 1, 3, 6}));

  std::vector<ReceivedMessage> texts{message(1, 1, "", "2024-01-02T00:00:00"), message(2, 1, "", "2024-01-01T10:00:00"),
                                     message(3, 1, "", "2024-01-01T10:00:00")};
  sort_messages_by_creation(texts);
  EXPECT_EQ(ids(texts), (std::vector<std::int64_t>{2, 3, 1}));
}

TEST(MessageParamsTest, TypedReadersAcceptTheServiceFormsAndNameWhatIsWrong) {
  json p{{"Int", 7}, {"IntText", "12"}, {"Null", nullptr}, {"Float", 1.5}, {"Word", "x7"}, {"Flag", "TRUE"},
         {"No", false}, {"Doc", {{"a", 1}}}, {"Text", "<Job/>"}};
  EXPECT_EQ(optional_integer_param(p, "Int"), 7);
  EXPECT_EQ(optional_integer_param(p, "IntText"), 12);
  EXPECT_EQ(optional_integer_param(p, "Null"), std::nullopt);
  EXPECT_EQ(optional_integer_param(p, "Absent"), std::nullopt);
  EXPECT_TRUE(required_flag_param(p, "Flag"));
  EXPECT_FALSE(required_flag_param(p, "No"));
  EXPECT_EQ(optional_document_param(p, "Doc"), R"({"a":1})");
  EXPECT_EQ(optional_document_param(p, "Text"), "<Job/>");
  EXPECT_EQ(optional_document_param(p, "Null"), std::nullopt);

  struct Bad {
    std::function<void()> read;
    std::string text;
  };
  std::vector<Bad> bad{
      {[&] { optional_integer_param(p, "Float"); }, "The message parameter \"Float\" has a wrong value: 1.5. "},
      {[&] { optional_integer_param(p, "Word"); }, "The message parameter \"Word\" has a wrong value: \"x7\". "},
      {[&] { required_integer_param(p, "Null"); }, "The message has no \"Null\". "},
      {[&] { required_text_param(p, "Int"); }, "The message parameter \"Int\" has a wrong value: 7. "},
      {[&] { required_text_param(p, "Absent"); }, "The message has no \"Absent\". "},
      {[&] { required_flag_param(p, "Word"); }, "The message parameter \"Word\" has a wrong value: \"x7\". "},
  };
  for (const Bad& b : bad) {
    try {
      b.read();
      ADD_FAILURE() << "no error for " << b.text;
    } catch (const Error& error) {
      EXPECT_EQ(error.what(), b.text);
    }
  }
}

TEST(MessageHandlerTableTest, EveryCatalogTypeHasItsHandlerExceptTheThreeWithout) {
  const std::set<std::int64_t> without{message_types::DELETE_DESTINATION, message_types::GET_FINGERPRINT,
                                       message_types::CLEANUP_UPLOAD_LOGS};
  std::vector<MessageHandler> distinct;
  for (const MessageTypeInfo& info : MESSAGE_TYPES_CONSTS) {
    if (without.count(info.number)) {
      EXPECT_THROW(ServerMessage::get_message_handler_by_message_type(info.number), Error) << info.key;
      continue;
    }
    MessageHandler handler = ServerMessage::get_message_handler_by_message_type(info.number);
    EXPECT_EQ(std::count(distinct.begin(), distinct.end(), handler), 0) << info.key << " shares a handler";
    distinct.push_back(handler);
  }
  EXPECT_EQ(ServerMessage::get_message_handler_by_message_type(message_types::SAVE_JOB), &ServerMessage::save_job);
  EXPECT_EQ(ServerMessage::get_message_handler_by_message_type(message_types::CHECK_DOWN_ALERT),
            &ServerMessage::check_server_down_alert);
  for (std::int64_t unknown : {0, 5, 99999, -1}) {
    try {
      ServerMessage::get_message_handler_by_message_type(unknown);
      ADD_FAILURE() << unknown;
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), "A message does not have a handler. ");
    }
  }
}

TEST(MessageHandlerTableTest, OnlyJobAndDestinationTypesAreInline) {
  std::vector<std::string> inline_keys;
  for (const MessageTypeInfo& info : MESSAGE_TYPES_CONSTS) {
    if (is_synchronous_message_type(info.number)) inline_keys.push_back(std::string(info.key));
  }
  EXPECT_EQ(inline_keys,
            (std::vector<std::string>{"SAVE_JOB", "DELETE_JOB", "RUN_JOB", "SAVE_DESTINATION", "DELETE_DESTINATION"}));
  EXPECT_EQ(message_type_key(18003), "EDIT_SERVER_NAME");
  EXPECT_EQ(message_type_key(18004), std::nullopt);
}

}  // namespace
}  // namespace dorvex
