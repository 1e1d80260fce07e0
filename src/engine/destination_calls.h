// The guarded calls the pipeline makes on a destination adapter: each one is retried up to the
// limits' number of attempts, and each attempt runs under its own deadline (util/deadline.h), so
// a hung server ends the attempt with TimeoutError instead of holding the run forever. The last
// attempt's error propagates.
#pragma once

#include <string>

#include "destinations/destination_adapter.h"
#include "engine/pipeline_options.h"

namespace dorvex {

class DestinationCalls {
 public:
  DestinationCalls(const DestinationLimits& limits, Clock& clock, RandomSource& random)
      : limits_(limits), clock_(clock), random_(random) {}

  void connect(DestinationAdapter& adapter) const;
  OutId upload(DestinationAdapter& adapter, const std::string& local_folder, const std::string& name) const;
  bool is_file_exist(DestinationAdapter& adapter, const std::string& name, const OutId& out_id) const;
  void close(DestinationAdapter& adapter) const;

 private:
  const DestinationLimits& limits_;
  Clock& clock_;
  RandomSource& random_;
};

}  // namespace dorvex
