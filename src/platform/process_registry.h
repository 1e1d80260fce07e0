// Checks over the process registry (table Process of the local database): which recorded runs
// are still alive, their cancellation, and the removal of rows whose process is gone. A row's PID
// counts as its run only while is_live_service_run (platform/process_identity.h) holds for the
// row's Pid and CreatedAt: a root process with a service title that started before the row was
// written. A PID the system has since given to another program, or a process of another user
// that copied the title, reads as stopped and is never killed.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/process_control.h"

namespace dorvex {

class LocalDB;
class Row;

// True when the row's process is still the run that wrote the row. A row without a PID or with a
// CreatedAt that cannot be read answers false. Throws Error (FAILED_CHECK_JOB_RUN) when the check
// fails; an error with a blank text answers false.
bool is_registered_run_alive(const Row& row);

// stop_service_run (platform/process_control.h) for the row's Pid and CreatedAt, waiting on clock;
// not_ours for a row without a PID or a readable CreatedAt. Throws Error when the check fails.
RunStop stop_registered_run(const Row& row, std::chrono::milliseconds wait, Clock& clock = system_clock_instance());

// True when a BACKUP row with RunnerId = item_id has a running PID (the scheduler's double-run
// test). Errors propagate (FAILED_CHECK_JOB_RUN).
bool is_process_running(std::int64_t item_id, LocalDB& db);

// The same over BACKUP rows with MainRunnerId = item_id; any failure is logged and answers false.
bool is_process_with_main_id_running(std::int64_t item_id, LocalDB& db);

// Deletes, by PID, every registry row whose PID is not running now.
void delete_all_stopped_process(LocalDB& db);

}  // namespace dorvex
