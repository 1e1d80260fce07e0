// Checks over the process registry (table Process of the local database): which recorded backup
// runs are still alive, and the removal of rows whose process is gone. A recorded PID counts as
// running only while its process carries a service title (platform/process_title.h), so a PID
// that the system has since given to another program reads as stopped.
#pragma once

#include <cstdint>

namespace dorvex {

class LocalDB;

// True when a BACKUP row with RunnerId = item_id has a running PID (the scheduler's double-run
// test). Errors propagate (FAILED_CHECK_JOB_RUN).
bool is_process_running(std::int64_t item_id, LocalDB& db);

// The same over BACKUP rows with MainRunnerId = item_id; any failure is logged and answers false.
bool is_process_with_main_id_running(std::int64_t item_id, LocalDB& db);

// Deletes, by PID, every registry row whose PID is not running now.
void delete_all_stopped_process(LocalDB& db);

}  // namespace dorvex
