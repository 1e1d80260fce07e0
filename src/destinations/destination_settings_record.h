// The destination settings record: DestinationSettings written back as the JSON keys a run's
// record keeps for each of its destinations (the input record's own keys, then DestinationPath,
// IsExtreme, KeepMonths/KeepDays, IncKeepMonths/IncKeepDays, VerifyFile, SendBackupTypes from the
// job destination document, then the kind's keys: AccessKey, BucketName, DestinationHost...).
// Only the run record and its readers use this form; adapters take DestinationSettings.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "destinations/destination_settings.h"

namespace dorvex {

// record: the input record the settings were read from; its keys stay unless a settings value
// replaces them. Keys of the job destination document are written only when it was read, its
// optional items only when present.
nlohmann::json destination_settings_record(const DestinationSettings& settings, const nlohmann::json& record);

}  // namespace dorvex
