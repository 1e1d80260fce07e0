// What every stage of one backup run shares: the run (its state, settings, log and error counting), the
// local store, the run's working folders, the options and the guarded destination calls.
// Stages hold a reference to one RunContext owned by BackupJob for the length of the run.
#pragma once

#include "engine/destination_calls.h"
#include "engine/pipeline_options.h"
#include "engine/working_folders.h"
#include "jobs/job.h"

namespace dorvex {

class LocalDB;

struct RunContext {
  Job& job;
  LocalDB& db;
  WorkingFolders& folders;
  const PipelineOptions& options;
  DestinationCalls calls;

  RunState& state() { return job.state(); }
  const RunSettings& settings() const { return job.run_settings(); }
  JobLog& log() { return job.log(); }
};

}  // namespace dorvex
