// LocalDB: service messages already taken in, and the registry of running processes.
#include "log/log.h"
#include "store/local_db.h"
#include "store/local_db_log.h"

namespace dorvex {

namespace {

using local_db_log::kMethod;

}  // namespace

// Inserts without looking first. Where the id may have been recorded already,
// add_message_if_not_exists is the call to use.
void LocalDB::add_message(std::int64_t message_id) {
  log_call(
      kMethod, "LocalDB.add_message",
      [&] { execute("INSERT INTO Message (MessageId, CreatedAt) VALUES (?, ?)", {message_id, now_bound()}); },
      message_id);
}

// Finished messages count as well, since end_message keeps the row.
bool LocalDB::does_message_exists(std::int64_t message_id) {
  return log_call(
      LogContract::OnlyException, "LocalDB.does_message_exists",
      [&] { return fetch_one("SELECT 1 FROM Message WHERE MessageId = ?", {message_id}).has_value(); }, message_id);
}

// The result tells the caller whether it was the one to record the message: for id 42 the first
// call returns true, and a second returns false and leaves the stored row unchanged.
bool LocalDB::add_message_if_not_exists(std::int64_t message_id) {
  return log_call(
      kMethod, "LocalDB.add_message_if_not_exists",
      [&] {
        // Declared outside the transaction's lambda because the answer is needed after it. If the
        // transaction throws, the return below is not reached, so true is not reported for a
        // record that was rolled back.
        bool added = false;
        std::string created = now_bound();
        // The write lock is taken before the look-up, so no other process can record the same id
        // between the two statements.
        in_transaction([&] {
          added = !fetch_one("SELECT 1 FROM Message WHERE MessageId = ?", {message_id});
          if (added) execute("INSERT INTO Message (MessageId, CreatedAt) VALUES (?, ?)", {message_id, created});
        });
        return added;
      },
      message_id);
}

// Marks the message as finished but keeps its row, so the id goes on being recognised as already
// taken in.
void LocalDB::end_message(std::int64_t message_id) {
  log_call(
      kMethod, "LocalDB.end_message",
      [&] { execute("UPDATE Message SET EndAt = ? WHERE MessageId = ?", {now_minute(), message_id}); }, message_id);
}

std::optional<std::vector<Row>> LocalDB::get_messages() {
  return log_call(kMethod, "LocalDB.get_messages", [&]() -> std::optional<std::vector<Row>> {
    auto rows = fetch_all("SELECT * FROM Message");
    // No messages at all is reported as nullopt, not as an empty vector.
    if (rows.empty()) return std::nullopt;
    return rows;
  });
}

// Forgets the id altogether: add_message_if_not_exists would accept the same message again and
// return true.
void LocalDB::remove_message(std::int64_t message_id) {
  log_call(
      kMethod, "LocalDB.remove_message", [&] { execute("DELETE FROM Message WHERE MessageId = ?", {message_id}); },
      message_id);
}

// Registers a process under its runner id and type, replacing an earlier entry for that pair. A
// runner started again with a new pid thus leaves no stale row behind.
void LocalDB::add_process(std::int64_t pid, std::int64_t runner_id, std::int64_t main_runner_id,
                          std::int64_t runner_type) {
  log_call(
      kMethod, "LocalDB.add_process",
      [&] {
        std::string created = now_bound();
        // Delete and insert form one transaction, so other processes see the old entry or the new
        // one, never a runner that is missing in between.
        in_transaction([&] {
          execute("DELETE FROM Process WHERE RunnerId = ? AND RunnerType = ?", {runner_id, runner_type});
          execute("INSERT INTO Process (Pid, RunnerId, MainRunnerId, RunnerType, CreatedAt) VALUES (?, ?, ?, ?, ?)",
                  {pid, runner_id, main_runner_id, runner_type, created});
        });
      },
      pid, runner_id, main_runner_id, runner_type);
}

void LocalDB::update_process(std::int64_t pid, std::int64_t runner_id, std::int64_t main_runner_id) {
  log_call(
      kMethod, "LocalDB.update_process",
      [&] {
        // The pid is part of the condition so that a superseded process cannot alter its
        // successor's row. If runner 5 was registered with pid 100 and then again with pid 200, an
        // update sent with pid 100 matches nothing.
        execute("UPDATE Process SET MainRunnerId = ? WHERE RunnerId = ? AND Pid = ?", {main_runner_id, runner_id, pid});
      },
      pid, runner_id, main_runner_id);
}

// An empty vector means that the runner is not registered. add_process keeps one row per pair, so
// more than one is not expected from it.
std::vector<Row> LocalDB::get_process(std::int64_t runner_id, std::int64_t runner_type) {
  return log_call(
      LogContract::OnlyException, "LocalDB.get_process",
      [&] { return fetch_all("SELECT * FROM Process WHERE RunnerId = ? AND RunnerType = ?", {runner_id, runner_type}); },
      runner_id, runner_type);
}

// Finds the processes grouped under one main runner, going by the MainRunnerId that add_process
// stored or update_process last set.
std::vector<Row> LocalDB::get_process_by_main_id(std::int64_t main_runner_id, std::int64_t runner_type) {
  return log_call(
      LogContract::OnlyException, "LocalDB.get_process_by_main_id",
      [&] {
        return fetch_all("SELECT * FROM Process WHERE MainRunnerId = ? AND RunnerType = ?",
                         {main_runner_id, runner_type});
      },
      main_runner_id, runner_type);
}

std::vector<Row> LocalDB::get_processes_by_type(std::int64_t runner_type) {
  return log_call(
      kMethod, "LocalDB.get_processes_by_type",
      [&] { return fetch_all("SELECT * FROM Process WHERE RunnerType = ?", {runner_type}); }, runner_type);
}

std::vector<Row> LocalDB::get_all_process() {
  return log_call(kMethod, "LocalDB.get_all_process", [&] { return fetch_all("SELECT * FROM Process"); });
}

void LocalDB::delete_process(std::int64_t runner_id, std::int64_t runner_type) {
  log_call(
      kMethod, "LocalDB.delete_process",
      [&] { execute("DELETE FROM Process WHERE RunnerId = ? AND RunnerType = ?", {runner_id, runner_type}); },
      runner_id, runner_type);
}

// Removes the whole group under a main runner in one statement, whereas delete_process removes a
// single runner's entry.
void LocalDB::delete_process_by_main_id(std::int64_t main_runner_id, std::int64_t runner_type) {
  log_call(
      kMethod, "LocalDB.delete_process_by_main_id",
      [&] { execute("DELETE FROM Process WHERE MainRunnerId = ? AND RunnerType = ?", {main_runner_id, runner_type}); },
      main_runner_id, runner_type);
}

// Runner id and type play no part here, so each row registered with this pid goes, whichever
// runner it belongs to.
void LocalDB::delete_process_by_pid(std::int64_t pid) {
  log_call(
      kMethod, "LocalDB.delete_process_by_pid", [&] { execute("DELETE FROM Process WHERE Pid = ?", {pid}); }, pid);
}

}  // namespace dorvex
