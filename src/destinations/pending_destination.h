// The adapter of a destination kind whose transfer code this agent does not have yet: every
// operation throws Error "... is not available yet ..." naming the kind, so a job or a test fails
// with that text instead of pretending to have stored anything.
#pragma once

#include <string>

#include "destinations/destination_adapter.h"

namespace dorvex {

class PendingDestination : public DestinationAdapter {
 public:
  // display_name: the kind's display name ("Amazon S3").
  explicit PendingDestination(std::string display_name) : display_name_(std::move(display_name)) {}

  void connect() override;
  OutId send_backup_to_destination(const std::string& local_folder, const std::string& name) override;
  std::int64_t get_uploaded_file_size(const std::string& name, const OutId& out_id) override;
  void close_connection() override;
  std::vector<std::string> get_file_names_placed_at_destination() override;
  void delete_file(const std::string& name, const OutId& out_id) override;
  bool is_file_exist(const std::string& name, const OutId& out_id) override;
  void download_file(const std::string& name, const std::string& local_folder, const OutId& out_id) override;
  void test_destination(const std::string& local_folder, const std::string& test_file_name) override;
  std::string test_sftp_destination() override;

 private:
  [[noreturn]] void fail() const;
  std::string display_name_;
};

}  // namespace dorvex
