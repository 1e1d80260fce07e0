// Test doubles for the service object: a clock whose sleeps pass at once (and end the loop under
// test after a budget of sleeps), the services with scripted failures, and recorded client events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "daemon/app_services.h"
#include "daemon/client_events.h"
#include "util/clock.h"

namespace dorvex::testing {

// Thrown by FakeClock when the budget of sleeps is spent. Not a std::exception, so it passes
// every "catch all ordinary errors" of a loop and ends it.
struct StopLoop {};

// Both clocks advance together by the slept time, so a loop that waits for hours runs in an
// instant. The steady one starts at its epoch, which makes elapsed() the sum of the sleeps so far;
// the wall one starts at the real time.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::size_t sleep_budget = 1000) : budget_(sleep_budget) {}
  std::chrono::steady_clock::time_point now() override { return steady_; }
  std::chrono::system_clock::time_point wall_now() override { return wall_; }
  // The budget is tested first, so the sleep that ends the loop is neither recorded nor added to
  // the clocks. With a budget of 3, three sleeps pass and the fourth throws.
  void sleep_for(std::chrono::milliseconds duration) override {
    if (sleeps.size() >= budget_) throw StopLoop{};
    // The record is cut to whole seconds while the clocks move by the full duration: a sleep of
    // 1500 ms is listed as 1 s, and one of 300 ms as 0 s.
    sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration));
    steady_ += duration;
    wall_ += duration;
    // Runs after the clocks have moved, so the callback sees the new time and can alter the
    // scripted state before the loop's next turn.
    if (on_sleep) on_sleep();
  }
  std::chrono::seconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::seconds>(steady_ - std::chrono::steady_clock::time_point());
  }

  std::vector<std::chrono::seconds> sleeps;
  std::function<void()> on_sleep;

 private:
  std::size_t budget_;
  std::chrono::steady_clock::time_point steady_{};
  std::chrono::system_clock::time_point wall_ = std::chrono::system_clock::now();
};

class RecordingEvents : public ClientEvents {
 public:
  using ClientEvents::send;
  // The override would hide the base class's other send overloads without the using line above.
  // Text and prefix are copied because a view may not outlive the call.
  void send(ClientEvent event, std::string_view text, std::string_view prefix) noexcept override {
    events.push_back({event, std::string(text), std::string(prefix)});
  }
  struct Sent {
    ClientEvent event;
    std::string text;
    std::string prefix;
  };
  std::vector<Sent> events;
};

// Every call is recorded by name; a step listed in failures raises Error with the given text.
class FakeServices : public AppServices {
 public:
  std::vector<std::string> calls;
  // Keyed by the step's recorded name, not the method's: failures["reload"] = "x" makes
  // reload_global_config throw Error("x"). An entry keeps failing until the test removes it.
  std::map<std::string, std::string> failures;
  // Empty by default, which stands for a machine without an agent.
  std::optional<Row> agent;
  ServiceReply reply{true, false, ""};
  bool active = true;
  bool in_container = false;
  std::int64_t down_alert_interval = 0;
  std::chrono::seconds interval{45};
  std::vector<Row> backup_processes;

  void create_db_tables_and_update_db_version() override { step("create_db"); }
  void reset_access_for_working_dir() override { step("reset_access"); }
  void remove_cron_taks() override { step("remove_cron"); }
  // The argument is folded into the name, so a test can tell the two kinds of clean-up apart and
  // fail one without the other.
  void remove_old_messages(bool only_ended) override { step(only_ended ? "remove_ended_messages" : "remove_all_messages"); }
  void delete_all_stopped_process() override { step("delete_stopped"); }
  std::optional<Row> get_current_agent() override {
    step("get_agent");
    return agent;
  }
  void update_agent_version() override { step("update_version"); }
  std::string renew_agent_session() override {
    step("renew_session");
    return "session-1";
  }
  std::string renew_agent_utils_path(const Row&) override {
    step("renew_utils");
    return "{}";
  }
  ServiceReply update_agent_on_service(const Row&, const std::string&) override {
    step("update_agent_on_service");
    return reply;
  }
  // Recorded directly instead of through step(), so an entry in failures has no effect on it.
  void set_subservice_title(std::string_view name) override { calls.push_back("title:" + std::string(name)); }
  void reload_global_config() override { step("reload"); }
  void pin_remote_server() override { step("pin"); }
  // Leaves no record, like is_app_run_in_docker_container(), so neither shows up when a test
  // compares the whole call list.
  std::chrono::seconds pin_interval() override { return interval; }
  void cleanup_lost_backup_logs() override { step("collect"); }
  void delete_log_files_older_then_seven_days() override { step("delete_logs"); }
  bool is_active() override {
    step("is_active");
    return active;
  }
  void check_scheduled_jobs() override { step("schedule"); }
  std::int64_t get_down_alert_interval() override {
    step("get_interval");
    return down_alert_interval;
  }
  void check_dbms_connections() override { step("check_dbms"); }
  void update_down_alert_interval() override { step("update_interval"); }
  void update_package_automatically() override { step("update_package"); }
  bool is_app_run_in_docker_container() override { return in_container; }
  std::vector<Row> get_backup_processes() override {
    step("get_backups");
    return backup_processes;
  }
  // The id is part of the name, so one cancellation can be made to fail while the others succeed,
  // for example with the key "cancel:12".
  void cancel_job(std::int64_t id) override { step("cancel:" + std::to_string(id)); }

  // Compares whole names: count("cancel") does not find "cancel:12".
  std::size_t count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& call : calls) n += call == name;
    return n;
  }

 private:
  // Records before it throws, so a failed attempt is counted too and tests can see retries.
  void step(const std::string& name) {
    calls.push_back(name);
    auto failure = failures.find(name);
    if (failure != failures.end()) throw Error(failure->second);
  }
};

}  // namespace dorvex::testing
