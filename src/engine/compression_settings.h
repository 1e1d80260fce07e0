// The job's compression settings as the archiver wants them: engine, level, priority, password,
// encryption and the user's 7-Zip options, read from the run's record. The caller adds what it
// archives and where.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "native/compression.h"

namespace dorvex {

// engine_key names the record's engine for this kind of archive: "CompressionEngine" for dumps,
// "CompressionEngineFolder" for folders (which are archived even with compression off).
CompressionRequest compression_settings(const nlohmann::json& record, const char* engine_key);

}  // namespace dorvex
