// Process titles: what `ps -eo args` and /proc/PID/cmdline show for a process, plus the
// 15-character kernel name in /proc/PID/comm. Long-lived children of the service carry the title
// "Dorvex-<name>-service". Any process can show any title: a title alone never makes a PID one of
// ours (see platform/process_identity.h for the full test).
//
// init_process_title() must be called once at start, before anything reads argv or the
// environment through stored pointers: it moves argv and the environment to owned copies so that
// the memory the kernel shows as the command line may be rewritten. Forked children inherit it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

inline constexpr std::string_view SERVICE_TITLE_SUFFIX = "-service";

// Records the argv/environment area; argv[i] and environ point to owned copies afterwards.
// Calling it again does nothing.
void init_process_title(int argc, char** argv);

// Sets the calling process's full title and its kernel name (the title's first 15 characters).
// Throws Error when the full title cannot be shown (the kernel name is set regardless).
void set_process_title(std::string_view title);

// "Dorvex-" + name + "-service".
std::string make_subservice_title(std::string_view name);

// True when title is not empty, starts with "Dorvex-" and ends with "-service".
bool is_subservice_service_process_title(std::string_view title);

// Sets the title make_subservice_title(name); a failure is logged only.
void set_subservice_title(std::string_view name);

// The full title of a process: its command line, words joined by blanks, trailing padding removed.
// nullopt when no process has this PID (or pid <= 0); throws Error when it exists but cannot be read.
std::optional<std::string> read_process_title(pid_t pid);

// True when a process with this PID exists and its full title is a service title: the title
// part of is_live_service_run, not proof on its own. Throws Error when the check itself fails.
bool is_exist_service_subprocess(pid_t pid);

}  // namespace dorvex
