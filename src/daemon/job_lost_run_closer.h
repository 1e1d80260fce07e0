// The LostRunCloser of the lost-run collector: closes a run whose process died the way a run
// closes itself, through the job lifecycle: the closing record of the run row, an
// "unexpectedly interrupted" error in the run's log, the run's unsent records uploaded, and the
// run ended as failed. Raises when the end report fails (the collector reports it and goes on).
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
  void close(const Row& backup, std::string_view agent_key) override;

 private:
  LocalDB& db_;
  RemoteServerRequest& service_;
  RunEnvironment& environment_;
};

}  // namespace dorvex
