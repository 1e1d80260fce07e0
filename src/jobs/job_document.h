// The job settings document (JobInfo) and the schedule document's incremental switch, read into
// the keys of the job settings record (jobs/job_settings.h).
//
// read_job_document applies every default of the document's settings and fails with a clear job
// error (Error) for a document that is not XML, a required attribute that is missing, a number
// that does not read, or a value outside a setting's fixed list of choices. Names, paths, masks
// and scripts found in the document are copied as data; a folder entry's file_name is made safe
// to use as one file name.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/date_time.h"

namespace dorvex {

// The default time-out of a job script entry without a Timeout attribute, in seconds.
inline constexpr std::int64_t JOB_SCRIPT_TIMEOUT_DEFAULT = 15 * 60;
// The archive size limit when CompressionInfo names none, in bytes (25 GiB).
inline constexpr std::int64_t COMPRESSION_MAX_FILE_SIZE_DEFAULT = 25LL * 1024 * 1024 * 1024;

// The document keys of the record: root attributes (JobType, BackupOneAndSend,
// IsBackupToSubFolders, FileNameFormat), then the keys of each known child element in document
// order. backup_at: the run's start, used in the folder entries' file names.
nlohmann::json read_job_document(std::string_view document, const DateTime& backup_at);

// The e-mail keys of an EmailInfo element. interval_default: FailureMailConditionInterval when
// FailureMailCondition has no Interval attribute (nothing: the key is then left without a value).
nlohmann::json read_email_settings(const pugi::xml_node& email_info, std::optional<std::string_view> interval_default);

// The e-mail keys of a job settings document; nothing when its root has no EmailInfo child.
std::optional<nlohmann::json> read_job_email_keys(std::string_view document,
                                                  std::optional<std::string_view> interval_default);

// get_job_scripts_timeout: seconds of a script entry's Timeout attribute ("HH:MM:SS"); 900
// without the attribute; 0 for a value without ":". Throws Error for any other shape.
std::int64_t get_job_scripts_timeout(const pugi::xml_node& entry);
// The same rule for the attribute's text (nothing: the attribute is missing).
std::int64_t script_timeout_seconds(std::optional<std::string_view> timeout);

// is_job_scheduled_for_inc: the schedule document's IncrementalBackup child has Enabled true.
// An empty or absent document is not scheduled; a malformed one throws Error.
bool is_job_scheduled_for_inc(std::optional<std::string_view> schedule_document);

// The database names a job document lists in DatabaseBackupInfo/Databases, trimmed, in order.
std::vector<std::string> listed_databases(std::string_view document);

}  // namespace dorvex
