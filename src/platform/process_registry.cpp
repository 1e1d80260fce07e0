#include "platform/process_registry.h"

#include <sys/types.h>

#include <vector>

#include "core/definitions.h"
#include "log/log.h"
#include "platform/process_title.h"
#include "store/local_db.h"

namespace dorvex {

namespace {

bool any_running(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    auto pid = row.integer("Pid");
    if (pid && is_process_running_now(static_cast<pid_t>(*pid))) return true;
  }
  return false;
}

}  // namespace

bool is_process_running(std::int64_t item_id, LocalDB& db) {
  return log_call(LogContract::ModuleMethod, "is_process_running", [&] {
    return any_running(db.get_process(item_id, process_types::BACKUP));
  }, item_id);
}

bool is_process_with_main_id_running(std::int64_t item_id, LocalDB& db) {
  try {
    return any_running(db.get_process_by_main_id(item_id, process_types::BACKUP));
  } catch (const std::exception& error) {
    log_error(error, "is_process_with_main_id_running");
    return false;
  }
}

void delete_all_stopped_process(LocalDB& db) {
  log_call(LogContract::ModuleMethod, "delete_all_stopped_process", [&] {
    for (const Row& row : db.get_all_process()) {
      auto pid = row.integer("Pid");
      if (!pid) continue;
      if (!is_process_running_now(static_cast<pid_t>(*pid))) db.delete_process_by_pid(*pid);
    }
  });
}

}  // namespace dorvex
