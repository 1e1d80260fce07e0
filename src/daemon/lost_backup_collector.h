// The lost-log collector: finds backup runs that never ended because their process died, and
// closes those older than 23 hours (a run that young may still be starting or retrying). A run
// is alive while a registry row whose MainRunnerId is its local id, its service id or its job id
// has a running service process. Runs in the daemon's collector loop and, on request, once in a
// console process; both only act on old runs whose processes are gone.
#pragma once

#include <chrono>
#include <string_view>

#include "daemon/client_events.h"
#include "store/row.h"
#include "util/clock.h"

namespace dorvex {

class LocalDB;

// Ends one lost run the way a run ends: its settings record, the interrupted-job record in its
// log, its unsent log records sent, the run ended.
class LostRunCloser {
 public:
  virtual ~LostRunCloser() = default;
  virtual void close(const Row& backup, std::string_view agent_key) = 0;
};

// A closer for a collector without the job lifecycle (tests of the collector alone): raises
// NotAvailableYet. The daemon closes runs through JobLostRunCloser (daemon/job_lost_run_closer.h).
class PendingLostRunCloser : public LostRunCloser {
 public:
  void close(const Row& backup, std::string_view agent_key) override;
};

class LostBackupCollector {
 public:
  static constexpr std::chrono::seconds MAX_RUN_AGE{82800};
  static constexpr std::chrono::seconds PAUSE_AFTER_CLOSE{15};
  static constexpr std::chrono::seconds PAUSE_AFTER_FAILURE{300};

  LostBackupCollector(LocalDB& db, ClientEvents& events, LostRunCloser& closer, Clock& clock)
      : db_(db), events_(events), closer_(closer), clock_(clock) {}

  // One cycle over the unfinished runs, in the database's order. A failure with one run is
  // reported and the next run is handled after a pause; nothing raises out of the loop over runs.
  void cleanup_lost_backup_logs();

 private:
  bool is_lost(const Row& backup);
  void handle(const Row& backup, std::string_view agent_key);

  LocalDB& db_;
  ClientEvents& events_;
  LostRunCloser& closer_;
  Clock& clock_;
};

}  // namespace dorvex
