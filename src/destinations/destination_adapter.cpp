#include "destinations/destination_adapter.h"

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

std::string DestinationAdapter::test_sftp_destination() {
  throw Error(app_output("DBMS_OPERATION_NOT_SUPPORTED", "This destination", "test_sftp_destination"));
}

void send_and_remove_test_file(DestinationAdapter& adapter, const std::string& local_folder,
                               const std::string& test_file_name) {
  adapter.send_backup_to_destination(local_folder, test_file_name);
  try {
    adapter.delete_file(test_file_name, std::nullopt);
  } catch (const DestinationFileDoesNotExist&) {
  }
}

}  // namespace dorvex
