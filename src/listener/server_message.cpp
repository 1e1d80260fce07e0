// ServerMessage: the poll cycle, the dispatch of a batch and the answers.
#include "listener/server_message.h"

#include <nlohmann/json.hpp>

#include "config/agent_settings.h"
#include "config/permissions.h"
#include "core/app_output.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "listener/message_params.h"
#include "listener/message_types.h"
#include "log/log.h"
#include "platform/child_process.h"
#include "platform/process_title.h"
#include "service/remote_server_request.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {

namespace {

using nlohmann::json;

// Longest faster-poll period accepted from the service (a year); more is a malformed reply, and
// it keeps the expiration arithmetic far from overflow.
constexpr std::int64_t kMaxCheckDurationMs = 366LL * 24 * 3600 * 1000;

// The service's error text, or a text that says which operation was refused when it gave none.
std::string refusal_text(const ReplyEnvelope& reply, std::string_view operation) {
  // The operation name, such as "Check3", goes into the text only when the service gave no reason
  // of its own.
  if (!reply.error_message.empty()) return reply.error_message;
  return app_output("SERVICE_REFUSED_WITHOUT_REASON", operation);
}

void launch_detached(std::function<void()> work) { run_additional_process(std::move(work), ChildMode::Detached); }

void reset_working_dir_rights(const std::string& working_dir) {
  Permissions().reset_access_for_working_dir(working_dir);
}

// Accepts the text only when all of it is a number: "42" gives 42, while "42x" stops after two of
// three characters and raises INVALID_AGENT_ID. The exceptions std::stoll throws for empty or
// out-of-range text end in the same error. A missing id raises UnregisterAgent instead, which
// pin_remote_server() takes as a quiet end of the cycle.
std::int64_t agent_id_number(const std::optional<std::string>& text) {
  if (!text) throw UnregisterAgent();
  try {
    std::size_t used = 0;
    long long id = std::stoll(*text, &used);
    if (used == text->size()) return id;
  } catch (const std::exception&) {
  }
  throw Error(app_output("INVALID_AGENT_ID", *text));
}

// The two members an answer needs, from a message or its handler parameters.
json answer_target(const ReceivedMessage& message) {
  // Built from the message itself, so a failure can be answered even when the handler parameters
  // could not be built.
  return json{{"MessageId", message.message_id}, {"MessageType", message.message_type}};
}

}  // namespace

// Members are initialized in declaration order, which matters here: own_service_ must exist before
// service_ binds to it, and clock_ before db_ receives it. A service or clock passed in is held by
// reference and must outlive this object; own_service_ then stays null.
ServerMessage::ServerMessage(ServerMessageSeams seams)
    : own_service_(seams.service ? nullptr : std::make_unique<RemoteServerRequest>()),
      service_(seams.service ? *seams.service : *own_service_),
      clock_(seams.clock ? *seams.clock : system_clock_instance()),
      launch_child_(seams.launch_child ? std::move(seams.launch_child) : ChildLauncher(launch_detached)),
      reset_working_dir_(seams.reset_working_dir ? std::move(seams.reset_working_dir)
                                                 : WorkingDirReset(reset_working_dir_rights)),
      connection_error_pause_(seams.connection_error_pause),
      db_(LocalDB().path(), clock_) {}

// Defined here because destroying own_service_ needs the complete RemoteServerRequest, which the
// header only forward-declares.
ServerMessage::~ServerMessage() = default;

// --- The poll ------------------------------------------------------------------------------

void ServerMessage::pin_remote_server() {
  // Only UnregisterAgent is absorbed here; any other exception reaches the caller.
  try {
    log_call(LogContract::OnlyException, "ServerMessage.pin_remote_server", [&] {
      std::optional<json> data = get_remote_data();
      if (!data) return;
      const bool has_messages = strict_true(*data, "HasMessages");
      if (has_messages) {
        std::vector<ReceivedMessage> messages = get_remote_messages();
        // The list can be empty although HasMessages was true, when every element was rejected. No
        // child is started then, but the poll is still confirmed below.
        if (!messages.empty()) {
          // The batch is moved into the closure because the caller does not wait for the child and
          // its own vector is gone by then.
          launch_child_([this, batch = std::move(messages)]() mutable { handle_server_messages(std::move(batch)); });
        }
      }
      // A missing member and an explicit null both come out as null, meaning no new poll terms.
      json request_parameters = data->value("RequestParameters", json());
      if (!request_parameters.is_null()) save_duration_and_interval(request_parameters);
      // Confirmation comes last: if fetching, launching or storing the terms throws, the service
      // gets no ConfirmCheck for this poll. With neither messages nor terms there is nothing to
      // confirm.
      if (has_messages || !request_parameters.is_null()) confirm_message(*data, request_parameters);
    });
  } catch (const UnregisterAgent&) {
    // Not registered, or switched off by the service: nothing to poll for.
  }
}

std::optional<json> ServerMessage::get_remote_data() {
  return log_call(LogContract::OnlyException, "ServerMessage.get_remote_data", [&]() -> std::optional<json> {
    ReplyEnvelope reply = service_.quick_listener_check(get_agent_key(), agent_settings().session_id);
    // Tested before is_success so that a lost connection keeps the stored poll terms, while a
    // refusal below removes them. The sleep blocks the calling loop for the whole pause.
    if (reply.is_connection_error) {
      log_data(reply.error_message);
      clock_.sleep_for(connection_error_pause_);
      return std::nullopt;
    }
    if (!reply.is_success) {
      db_.remove_request_params();
      throw Error(refusal_text(reply, "Check3"));
    }
    // pin_remote_server() calls value() on this data, which throws a JSON type error on anything
    // but an object.
    if (!reply.data().is_object()) throw Error(app_output("BAD_POLL_REPLY", json_text(reply.data())));
    return reply.data();
  });
}

std::vector<ReceivedMessage> ServerMessage::get_remote_messages() {
  return log_call(LogContract::OnlyException, "ServerMessage.get_remote_messages", [&] {
    ReplyEnvelope reply = service_.get_simple_receiver(get_agent_key());
    // There is no separate branch for a lost connection here, unlike in the poll: any unsuccessful
    // reply raises, so the cycle ends unconfirmed.
    if (!reply.is_success) throw Error(refusal_text(reply, "GetSimple"));
    const json& data = reply.data();
    if (!data.is_object() || data.value("Messages", json()).is_null()) {
      throw Error(app_output("MESSAGES_NOT_RECEIVED", json_text(data)));
    }
    ReceivedMessages received = parse_received_messages(data);
    for (const std::string& reason : received.rejected) log_data(app_output("MESSAGE_LEFT_OUT", reason));
    // The explicit move is needed because a member of a local object is not moved automatically on
    // return; without it the vector would be copied.
    return std::move(received.messages);
  });
}

void ServerMessage::save_duration_and_interval(const json& request_parameters) {
  log_call(
      LogContract::Method, "ServerMessage.save_duration_and_interval",
      [&] {
        auto duration = optional_integer_param(request_parameters, "CheckDuration");
        auto interval = optional_integer_param(request_parameters, "CheckInterval");
        // Both terms are required, and zero is allowed. The upper bound is 31,622,400,000 ms,
        // which stays near 3.2e13 after the conversion to microseconds below, well inside 64 bits.
        if (!request_parameters.is_object() || !duration || !interval || *duration < 0 ||
            *duration > kMaxCheckDurationMs || *interval < 0) {
          throw Error(app_output("INVALID_POLL_TERMS", json_text(request_parameters)));
        }
        // Milliseconds become microseconds: a CheckDuration of 600000 adds 600,000,000 and expires
        // ten minutes from now.
        const DateTime expiration =
            from_naive_microseconds(naive_microseconds(local_now(clock_)) + *duration * 1000);
        db_.save_request_params(format_full(expiration), *interval);
      },
      json_text(request_parameters));
}

void ServerMessage::confirm_message(const json& poll_data, const json& request_parameters) {
  log_call(LogContract::OnlyException, "ServerMessage.confirm_message", [&] {
    const bool has_messages = strict_true(poll_data, "HasMessages");
    // The arguments are evaluated before the call, so a missing or malformed agent id raises
    // before anything is sent. CreatedDateUtc goes back just as the poll delivered it, or as null
    // when it was absent.
    ReplyEnvelope reply = service_.confirm_agent_messages(get_agent_key(), agent_id_number(agent_settings().agent_id),
                                                          has_messages, poll_data.value("CreatedDateUtc", json()),
                                                          request_parameters);
    if (!reply.is_success) throw Error(refusal_text(reply, "ConfirmCheck"));
  });
}

// --- Dispatch ------------------------------------------------------------------------------

void ServerMessage::handle_server_messages(std::vector<ReceivedMessage> messages) {
  set_subservice_title(SERVER_MESSAGES_SERVICE_NAME);
  // The loop below runs inline handlers in list order, so a DELETE_JOB that arrived ahead of an
  // earlier-created SAVE_JOB must be moved behind it first.
  sort_messages_by_creation(messages);
  for (const ReceivedMessage& message : messages) {
    try {
      // Because the id is recorded before the work, a message whose handler fails is answered with
      // the failure and not run again if its id returns.
      if (!db_.add_message_if_not_exists(message.message_id)) {
        log_data(app_output("MESSAGE_ALREADY_HANDLED", message.message_id));
        continue;
      }
    } catch (const std::exception& error) {
      // Not recorded, so not handled: the service may send it again.
      log_error(error, "ServerMessage.handle_server_messages");
      continue;
    }
    if (is_synchronous_message_type(message.message_type)) {
      // Needs no try block: handle_message() lets nothing escape, so one failing message does not
      // stop the rest of the batch.
      handle_message(message);
      continue;
    }
    try {
      // The message is captured by value, since the child's work must not depend on this loop's
      // reference.
      launch_child_([this, message] { handle_message(message); });
    } catch (const std::exception& error) {
      // The id is already recorded, so a repeat delivery would be skipped; the failure has to be
      // answered here. The inner try keeps a failed answer from ending the batch.
      log_error(error, "ServerMessage.handle_server_messages");
      try {
        mark_message_as_read(answer_target(message), failure_answer(error.what()));
      } catch (const std::exception& answer_error) {
        log_error(answer_error, "ServerMessage.handle_server_messages");
      }
    }
  }
}

// An exception leaving a noexcept function ends the process, so both try blocks close with a
// catch-all.
void ServerMessage::handle_message(const ReceivedMessage& message) noexcept {
  set_subservice_title(HANDLE_MESSAGE_SERVICE_NAME);
  std::string failure;
  try {
    log_call(
        LogContract::Method, "ServerMessage.handle_message",
        [&] {
          // Lookup and parameter building sit inside the try, so an unknown type or malformed
          // parameters also produce a failure answer.
          MessageHandler handler = get_message_handler_by_message_type(message.message_type);
          json params = get_message_params(message);
          (this->*handler)(params);
        },
        message.message_id, message.message_type);
    // Nothing is sent on this path, because handlers send their own answers.
    return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = std::string(app_output("UNKNOWN_HANDLER_ERROR"));
  }
  try {
    mark_message_as_read(answer_target(message), failure_answer(failure));
  } catch (const std::exception& error) {
    log_error(error, "ServerMessage.handle_message: the failure answer was not sent");
  } catch (...) {
    save_extra_error("ServerMessage.handle_message: the failure answer was not sent");
  }
}

json ServerMessage::get_message_params(const ReceivedMessage& message) const {
  // The namespace qualifier is required: the bare name would find this member again instead of the
  // free function.
  return dorvex::get_message_params(message);
}

// --- Answers -------------------------------------------------------------------------------

json ServerMessage::success_answer() { return json{{"IsSuccess", true}, {"Message", ""}, {"Error", nullptr}}; }

json ServerMessage::failure_answer(std::string_view text) {
  return json{{"IsSuccess", false}, {"Message", std::string(text)}, {"Error", nullptr}};
}

void ServerMessage::mark_message_as_read(const json& message, const json& answer) {
  // The agent record is read afresh for each answer, so an agent switched off while a handler
  // worked raises UnregisterAgent and the answer is not sent.
  Row agent = is_agent_active();
  send_message_to_server(agent, message, answer);
}

Row ServerMessage::is_agent_active() {
  return log_call(LogContract::OnlyException, "ServerMessage.is_agent_active", [&] {
    std::optional<Row> agent = db_.get_current_agent();
    // A record without an AgentKey counts as unregistered too, so callers can rely on the key
    // being present in the returned row.
    if (!agent || !agent->flag("IsActive") || !agent->text("AgentKey")) {
      db_.remove_request_params();
      throw UnregisterAgent();
    }
    return *agent;
  });
}

void ServerMessage::send_message_to_server(const Row& agent, const json& message, const json& answer) {
  log_call(
      LogContract::Method, "ServerMessage.send_message_to_server",
      [&] {
        OutgoingMessage outgoing;
        outgoing.message_id = required_integer_param(message, "MessageId");
        outgoing.message_type = required_integer_param(message, "MessageType");
        outgoing.data = json_text(answer);
        outgoing.is_to_server = true;
        outgoing.is_response_expected = false;
        ReplyEnvelope reply = service_.send_message(agent.text("AgentKey").value_or(""), outgoing);
        if (!reply.is_success) throw Error(refusal_text(reply, "SendMessage"));
        // Reached only after acceptance; a refused answer leaves the message without its end mark.
        db_.end_message(*outgoing.message_id);
      });
}

}  // namespace dorvex
