// ServerMessage: the listening side of the agent. The service never connects to the agent; it
// leaves messages, and the health-check loop calls pin_remote_server() once per cycle to poll
// for them. A poll that brings messages hands them to a child process ("server-messages") that
// records each message once and dispatches it to its handler: job and destination messages
// inline, in creation order; every other message in a child of its own ("handle-message").
// Every message gets exactly one answer through mark_message_as_read(), or a failure answer when
// its handler raises (handle_message never raises).
//
// Children are started detached (double fork, adopted by init), so neither the loop nor a batch
// waits for them and none is left as a zombie. A message id is recorded with one atomic
// "insert unless present" before its handler runs, so overlapping batches, or a batch holding
// the same id twice, handle it once.
//
// Handlers receive the flat handler parameters (listener/message_params.h) and are methods of
// this class; their table is in message_handlers.cpp. Handlers whose work belongs to parts of the
// agent that do not exist yet raise NOT_AVAILABLE_YET, which the message gets as its failure answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "service/received_messages.h"
#include "store/local_db.h"
#include "store/row.h"
#include "util/clock.h"

namespace dorvex {

class RemoteServerRequest;
class ServerMessage;

using MessageHandler = void (ServerMessage::*)(const nlohmann::json& params);

// Starts work in a process of its own that the caller does not wait for.
using ChildLauncher = std::function<void(std::function<void()> work)>;

// The working folder's rights, reset after the service changed the agent's configuration.
using WorkingDirReset = std::function<void(const std::string& working_dir)>;

inline constexpr std::string_view SERVER_MESSAGES_SERVICE_NAME = "server-messages";
inline constexpr std::string_view HANDLE_MESSAGE_SERVICE_NAME = "handle-message";

// Replaceable collaborators; empty members mean the real ones.
struct ServerMessageSeams {
  RemoteServerRequest* service = nullptr;  // the service client (default: one of its own)
  Clock* clock = nullptr;                  // "now" and the pause after a lost connection
  ChildLauncher launch_child;              // default: run_additional_process, detached
  WorkingDirReset reset_working_dir;       // default: Permissions().reset_access_for_working_dir
  std::chrono::milliseconds connection_error_pause{20000};
};

class ServerMessage {
 public:
  explicit ServerMessage(ServerMessageSeams seams = {});
  ~ServerMessage();
  ServerMessage(const ServerMessage&) = delete;
  ServerMessage& operator=(const ServerMessage&) = delete;

  // --- The poll ------------------------------------------------------------------------------

  // One poll cycle: Check3; GetSimple and a batch child when messages wait; the service's poll
  // terms stored; ConfirmCheck when either came. A lost connection is logged and waited out (20 s);
  // a refused poll drops the poll terms and raises; no registered or an inactive agent ends the
  // cycle quietly.
  void pin_remote_server();
  // Check3 and its envelope: the reply data, or nothing after a passing loss of connection.
  std::optional<nlohmann::json> get_remote_data();
  // GetSimple: the messages of the reply (malformed elements are logged and left out).
  std::vector<ReceivedMessage> get_remote_messages();
  // RequestExpiration = now + CheckDuration ms, RequestInterval = CheckInterval.
  void save_duration_and_interval(const nlohmann::json& request_parameters);
  // ConfirmCheck with the poll's HasMessages and CreatedDateUtc and the given poll terms (or null).
  void confirm_message(const nlohmann::json& poll_data, const nlohmann::json& request_parameters);

  // --- Dispatch ------------------------------------------------------------------------------

  // The dispatch of one batch; runs in the batch child.
  void handle_server_messages(std::vector<ReceivedMessage> messages);
  // Finds the handler, builds the parameters, runs it; any error becomes the failure answer.
  void handle_message(const ReceivedMessage& message) noexcept;
  nlohmann::json get_message_params(const ReceivedMessage& message) const;
  // Raises NO_MESSAGE_HANDLER for a type without a handler.
  static MessageHandler get_message_handler_by_message_type(std::int64_t type);

  // --- Answers -------------------------------------------------------------------------------

  // message: the handler parameters (or any object with MessageId and MessageType).
  void mark_message_as_read(const nlohmann::json& message, const nlohmann::json& answer);
  // The agent record; without one, or when it is inactive, the poll terms are dropped and
  // UnregisterAgent is raised.
  Row is_agent_active();
  // SendMessage of the answer; on acceptance the message's EndAt is recorded. A refusal raises
  // with the service's text.
  void send_message_to_server(const Row& agent, const nlohmann::json& message, const nlohmann::json& answer);

  static nlohmann::json success_answer();
  static nlohmann::json failure_answer(std::string_view text);

  // --- Down-alert interval (also the daemon's 4-hour loop) ------------------------------------

  // Without an agent record does nothing; otherwise stores the account's check interval.
  void update_down_alert_interval();
  // The account's check interval in seconds (Get); a refusal raises FAILED_UPDATE_DOWN_ALERT_INTERVAL.
  std::int64_t get_user_plan_interval(std::string_view agent_key);

  // --- Handlers: jobs and destinations (handlers_jobs.cpp) ------------------------------------
  void save_job(const nlohmann::json& params);
  void delete_job(const nlohmann::json& params);
  void save_destination(const nlohmann::json& params);
  void cancel_process(const nlohmann::json& params);
  void check_temp_folder(const nlohmann::json& params);

  // --- Handlers: agent and account (handlers_agent.cpp) ---------------------------------------
  void update_agent_configuration(const nlohmann::json& params);
  void edit_server_name(const nlohmann::json& params);
  void change_account_plan(const nlohmann::json& params);
  void check_server_down_alert(const nlohmann::json& params);
  void update_user_profile(const nlohmann::json& params);
  void delete_server(const nlohmann::json& params);

  // --- Handlers: maintenance (handlers_maintenance.cpp) ---------------------------------------
  void activate_logging(const nlohmann::json& params);
  void deactivate_logging(const nlohmann::json& params);
  void exec_sql_script(const nlohmann::json& params);

  // --- Handlers: DBMS connections (handlers_connections.cpp) ----------------------------------
  // The four settings messages always send their own answer object, also after an error.
  void save_credential_and_get_db_names(const nlohmann::json& params);
  void get_dbms_connection_settings(const nlohmann::json& params);
  void save_dbms_connection_settings(const nlohmann::json& params);
  void delete_dbms_connection_settings(const nlohmann::json& params);
  void test_dbms_connection(const nlohmann::json& params);

  // --- Handlers: restores and downloads (handlers_restore.cpp) --------------------------------
  // Each answers success at once, then works; a cancellation kills the recorded worker and ends
  // its restore or download at the service only when the kill succeeded.
  void restore_backup(const nlohmann::json& params);
  void download_backup(const nlohmann::json& params);
  void download_folder_backup(const nlohmann::json& params);
  void cancel_restore_backup(const nlohmann::json& params);
  void cancel_download(const nlohmann::json& params);

  // --- Handlers: runs, cancellation of a run, destination tests (handlers_runs.cpp,
  // handlers_cancel.cpp) and work that is not part of this version (handlers_not_yet.cpp) -----
  void run_job(const nlohmann::json& params);
  void cancel_job(const nlohmann::json& params);
  void test_destination(const nlohmann::json& params);
  void upgrade_app(const nlohmann::json& params);
  void restart_service(const nlohmann::json& params);
  void upload_logs(const nlohmann::json& params);
  void upload_local_db(const nlohmann::json& params);

 private:
  // The destination step of SAVE_DESTINATION and SAVE_JOB (without an answer).
  void save_destinations(const nlohmann::json& params);
  // The service's restart after a logging change.
  void restart_after_logging_change();

  std::unique_ptr<RemoteServerRequest> own_service_;
  RemoteServerRequest& service_;
  Clock& clock_;
  ChildLauncher launch_child_;
  WorkingDirReset reset_working_dir_;
  std::chrono::milliseconds connection_error_pause_;
  LocalDB db_;
};

}  // namespace dorvex
