// Who a process is, read from /proc: its owner and the moment it started, and from these the one
// test of whether a recorded PID is still the run that recorded it.
//
// A PID alone proves nothing: the system reuses numbers, and any local user can give a process
// the service title ("Dorvex-...-service", platform/process_title.h) by rewriting its own command
// line. A recorded PID is therefore treated as one of the agent's runs only while its process
//   - shows a service title,
//   - is owned by root: real and effective uid 0, read from /proc/PID/status (the owner of the
//     /proc/PID folder is no proof: a process that changed its uids is not dumpable, and its
//     /proc entries then belong to root whoever runs it),
//   - has not ended (a zombie has), and
//   - started no later than the moment its registry row was written, plus RUN_START_TOLERANCE.
// A run writes its own registry row after it has started, so a genuine run always started before
// its row's time; a process that started after it got the PID by reuse.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace dorvex {

struct ProcessIdentity {
  uid_t real_uid = 0;
  uid_t effective_uid = 0;
  // Boot time (btime of /proc/stat) plus the start time in clock ticks (field 22 of
  // /proc/PID/stat), on the wall clock as it reads now.
  std::chrono::system_clock::time_point started;
  unsigned long long start_ticks = 0;  // field 22 as it is: one process's start never changes
  bool ended = false;  // a zombie: exited, not yet reaped
};

// The slack allowed between a run's computed start and its row's time. The start time is boot
// time (whole seconds, cut down) plus ticks, which can only make it read early; the row's time is
// stored to the microsecond but read back in whole seconds (up to 1 s early). A step of the wall
// clock made after the run started moves its computed start by the same amount (btime follows the
// wall clock) while the stored row time stays. 1 s covers the rounding, the rest such small
// corrections. A PID reused within these few seconds of the row would need the run to have ended
// and the PID space to wrap in that time.
inline constexpr std::chrono::seconds RUN_START_TOLERANCE{5};

// The identity of a process; nullopt when no process has this PID (or pid <= 0). Throws Error
// (FAILED_READ_PROCESS_STATUS) when the process exists but /proc cannot be read or understood.
std::optional<ProcessIdentity> read_process_identity(pid_t pid);

// True when pid is still the agent's run whose registry row was written at recorded_at: all the
// conditions of the header above. Throws Error when the check itself fails.
bool is_live_service_run(pid_t pid, std::chrono::system_clock::time_point recorded_at);

}  // namespace dorvex
