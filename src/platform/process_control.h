// Finding, stopping and re-prioritising processes by PID, for cancellation and the compressor.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "util/clock.h"

namespace dorvex {

// PIDs of all processes whose command line (words joined by blanks) contains text, compared
// without regard to case. Processes whose command line cannot be read are skipped. Never throws.
std::vector<pid_t> get_processes_id_by_name(std::string_view text);

// SIGKILL to one process; true when delivered. PIDs that would address a group or every process
// (0 or below) are refused with false. Never throws.
bool stop_process_and_return_is_success(pid_t pid);

// True while pid names a process that has not exited yet (a zombie has exited). Never throws.
bool is_process_alive(pid_t pid);

enum class RunStop {
  not_ours,       // no such process, this process itself, or not the recorded run: left alone
  not_delivered,  // the run was found but the signal failed
  stopped,        // killed and gone within the wait
  still_running,  // killed but still there when the wait ended
};

// Kills the agent's run recorded as pid at recorded_at (the registry row's time) with SIGKILL,
// only if is_live_service_run (platform/process_identity.h) says the PID is still that run, then
// waits up to `wait`, measured and slept on clock, for it to end (looking every 10 ms). The signal goes through a pidfd opened before the check, so
// it reaches the process that was checked or none: a PID reused after the check is never hit.
// Kernels without pidfd_open (ENOSYS, or EPERM from a seccomp filter) get kill() after the check.
// Throws Error when the check or the pidfd fails.
RunStop stop_service_run(pid_t pid, std::chrono::system_clock::time_point recorded_at,
                         std::chrono::milliseconds wait, Clock& clock = system_clock_instance());

// Compression priorities as the job settings name them, with the rank the service gives each
// (higher rank: more CPU for the compressor). "Normal" leaves the priority alone.
inline constexpr std::array<std::pair<std::string_view, int>, 5> COMPRESSION_PRIORITIES{{
    {"Idle", -10},
    {"BelowNormal", -5},
    {"Normal", 0},
    {"AboveNormal", 5},
    {"High", 10},
}};

// The nice value for a priority word, nullopt for "Normal" and for unknown words. A nice value
// runs the other way from the rank: Idle becomes nice 10 (yields the CPU), High nice -10.
std::optional<int> nice_value_for_priority(std::string_view priority);

// Sets the nice value of a process from a priority word; failures are logged and ignored.
void set_process_priority(pid_t pid, std::string_view priority);

}  // namespace dorvex
