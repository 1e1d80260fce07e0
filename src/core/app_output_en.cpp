#include "core/app_output_en.h"

namespace dorvex {

namespace {

// Texts are the system's own, typos included: the service and users match on them.
constexpr MessageEntry kEntries[] = {
    // --- core: catalogs, errors, deployment ---
    {"TIMEOUT", "Timeout exception! "},
    {"FAILED_TRIGGER_BACKUP_TYPE", "Failed to get a backup type for a trigger - \"{0}\". "},
    {"INTERRUPTED_JOB", "[JOB:1001] The backup job was unexpectedly interrupted. "},
    {"SECRET_KEY_MISSING",
     "The key for stored secrets is missing or invalid ({0}). Reinstall the agent or run its install step to "
     "generate one. "},
    {"NOT_AVAILABLE_YET", "{0} is not available yet in this version of the agent. "},

    // --- daemon and process management ---
    {"NOT_ROOT", "Dorvex must be run with sudo!"},
    {"FAILED_CHECK_JOB_RUN", "Failed to check if a job is running. \"{0}\". "},
    {"FAILED_MANAGE_TERMINATED_PROCESS", "Failed to manage terminated process: {0}"},
    {"ERROR_SEND_APP_SETTINGS", "Error send application settings to server:"},
    {"FAILED_PIN_SERVER", "The attempt to ping a remote server was unsuccessful (\"{0}\"). \"{1}\""},
    {"FAILED_VERIFY_SCHEDULED_JOBS", "Failed to verify scheduled jobs: \"{0}\""},
    {"FAILED_AUTO_UPDATE", "Failed to update the app by an auto mode. \"{0}\""},
    {"INCOMPLETE_BACKUP_INVALID_PID",
     "Incomplete backup detected with invalid pid. BackupId:\"{}\", BackupRemouteId:\"{}\", Process: \"{}\""},
    {"FAILED_HANDLE_UNSENT_BACKUP_LOGS", "Failed to handle unsent backup logs - \"{0}\""},

    // --- general helper ---

    // --- logging ---

    // --- console ---

    // --- local store and settings ---
};

}  // namespace

std::span<const MessageEntry> app_output_en() { return kEntries; }

}  // namespace dorvex
