#include "engine/destination_calls.h"

#include "util/retry.h"

namespace dorvex {

void DestinationCalls::connect(DestinationAdapter& adapter) const {
  run_method_with_number_attempts_and_timeout([&] { adapter.connect(); }, limits_.attempts, limits_.connect_seconds,
                                              limits_.pause_seconds, clock_, random_);
}

OutId DestinationCalls::upload(DestinationAdapter& adapter, const std::string& local_folder,
                               const std::string& name) const {
  return run_method_with_number_attempts_and_timeout(
      [&] { return adapter.send_backup_to_destination(local_folder, name); }, limits_.attempts,
      limits_.upload_seconds, limits_.pause_seconds, clock_, random_);
}

bool DestinationCalls::is_file_exist(DestinationAdapter& adapter, const std::string& name, const OutId& out_id) const {
  return run_method_with_number_attempts_and_timeout([&] { return adapter.is_file_exist(name, out_id); },
                                                     limits_.attempts, limits_.verify_seconds, limits_.pause_seconds,
                                                     clock_, random_);
}

void DestinationCalls::close(DestinationAdapter& adapter) const {
  run_method_with_number_attempts_and_timeout([&] { adapter.close_connection(); }, limits_.attempts,
                                              limits_.close_seconds, limits_.pause_seconds, clock_, random_);
}

}  // namespace dorvex
