// The knobs of a backup run that tests turn: the attempts and time limits of every destination
// call, the clock and random source behind the pauses between attempts, the process runner of
// the archivers and database tools, and the working folders' removal seam. The defaults are the
// product's: 4 attempts; 120 s to connect, 23 h to upload, 60 s to close, 120 s per existence
// check after a 5 s wait.
#pragma once

#include "engine/working_folders.h"
#include "platform/subprocess.h"
#include "util/clock.h"
#include "util/random_source.h"

namespace dorvex {

struct DestinationLimits {
  int attempts = 4;
  int connect_seconds = 120;
  int upload_seconds = 82800;
  int close_seconds = 60;
  int verify_seconds = 120;
  int verify_wait_seconds = 5;
  int pause_seconds = 1;  // base of the growing pauses between attempts
};

struct PipelineOptions {
  DestinationLimits limits;
  Clock* clock = nullptr;            // nullptr: the system clock
  RandomSource* random = nullptr;    // nullptr: the system random source
  ProcessRunner* runner = nullptr;   // nullptr: the default process runner
  WorkingFoldersOptions folders;     // working_folder is ignored: the run's folder is the record's

  Clock& the_clock() const { return clock ? *clock : system_clock_instance(); }
  RandomSource& the_random() const { return random ? *random : system_random_source(); }
  ProcessRunner& the_runner() const { return runner ? *runner : default_process_runner(); }
};

}  // namespace dorvex
