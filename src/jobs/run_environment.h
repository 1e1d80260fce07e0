// RunEnvironment: what opening a run needs from the machine: its process id, the agent mode, the
// run's temporary folder, free disk space and the current local time. SystemRunEnvironment is
// the real one; tests replace it.
#pragma once

#include <cstdint>
#include <string>

#include "util/clock.h"
#include "util/date_time.h"

namespace dorvex {

class LocalDB;

class RunEnvironment {
 public:
  virtual ~RunEnvironment() = default;
  virtual std::int64_t process_id() = 0;
  // True while the service's faster-poll terms are in force (the agent is in intensive mode).
  virtual bool is_intensive_mode() = 0;
  // Creates the run's temporary folder inside working_dir and returns it, ending in "/".
  virtual std::string create_run_folder(const std::string& working_dir, std::int64_t job_id) = 0;
  // Bytes free on the file system of path; 0 when that cannot be read.
  virtual std::int64_t free_space(const std::string& path) = 0;
  virtual DateTime local_now() = 0;
};

// The run's new temporary folder: <working dir>/dorvex_t/b_<job id>_<%m%d%H%M%S>/, mode 0700 in the
// private area (util/working_area.h). Throws Error when the working folder is refused or the folder
// cannot be made.
std::string create_backup_run_folder(const std::string& working_dir, std::int64_t job_id, const DateTime& now);

class SystemRunEnvironment : public RunEnvironment {
 public:
  explicit SystemRunEnvironment(LocalDB& db, Clock& clock = system_clock_instance()) : db_(db), clock_(clock) {}
  std::int64_t process_id() override;
  // Intensive while the stored poll terms' RequestExpiration is not in the past; quiet when there
  // are none or they cannot be read.
  bool is_intensive_mode() override;
  std::string create_run_folder(const std::string& working_dir, std::int64_t job_id) override;
  std::int64_t free_space(const std::string& path) override;
  DateTime local_now() override;

 private:
  LocalDB& db_;
  Clock& clock_;
};

}  // namespace dorvex
