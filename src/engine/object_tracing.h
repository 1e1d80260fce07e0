// Reporting a run's object results and backup objects to the service (intensive mode, at the end
// of the pipeline): every local object result of the run, then every local backup object with
// its files, each stored with the id the service gives it. A refusal raises; so does a backup
// object without files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/run_context.h"

namespace dorvex {

class RemoteServerRequest;

// The BACKUP_TYPES word of an object type code ("UNKNOWN" for a code outside the table).
std::string backup_type_word(std::int64_t object_type);

class ObjectTracing {
 public:
  ObjectTracing(RunContext& run, RemoteServerRequest& service) : run_(run), service_(service) {}

  void trace_backup_object_results();
  void trace_backup_objects();

 private:
  RunContext& run_;
  RemoteServerRequest& service_;
};

}  // namespace dorvex
