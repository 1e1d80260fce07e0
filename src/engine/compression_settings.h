// The job's compression settings as the archiver wants them: engine, level, priority, password,
// encryption and the user's 7-Zip options, taken from the run's settings. The caller adds what it
// archives and where.
#pragma once

#include <string>

#include "jobs/run_settings.h"
#include "native/compression.h"

namespace dorvex {

// engine is the job's engine for this kind of archive: compression_engine for dumps,
// compression_engine_folder for folders (which are archived even with compression off).
CompressionRequest compression_settings(const RunCompression& settings, const std::string& engine);

}  // namespace dorvex
