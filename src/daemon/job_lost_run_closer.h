// The LostRunCloser of the lost-run collector: closes a run whose process died the way a run
// closes itself, through the job lifecycle: the closing record of the run row, an
// "unexpectedly interrupted" error in the run's log, the run's unsent records uploaded, and the
// run ended as failed.
//
// The run is ended only once the service holds all of its log: while the service cannot be
// reached the run stays unfinished (close() raises) and the next collector cycle tries again,
// without writing the interrupted record a second time. Ending a run closes it locally for good,
// so ending it while its records could not be delivered would lose them and the run's end report.
#pragma once

#include <string_view>

#include "daemon/lost_backup_collector.h"

namespace dorvex {

class LocalDB;
class RemoteServerRequest;
class RunEnvironment;

class JobLostRunCloser : public LostRunCloser {
 public:
  JobLostRunCloser(LocalDB& db, RemoteServerRequest& service, RunEnvironment& environment)
      : db_(db), service_(service), environment_(environment) {}
  // Raises when the run's records do not reach the service (the run is then left unfinished) or
  // when the end report fails.
  void close(const Row& backup, std::string_view agent_key) override;

 private:
  bool has_unsent_interrupted_record(std::int64_t backup_id);
  void require_all_delivered(std::int64_t backup_id);

  LocalDB& db_;
  RemoteServerRequest& service_;
  RunEnvironment& environment_;
};

}  // namespace dorvex
