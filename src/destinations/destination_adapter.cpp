#include "destinations/destination_adapter.h"

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

std::string DestinationAdapter::test_sftp_destination() {
  throw Error(app_output("DBMS_OPERATION_NOT_SUPPORTED", "This destination", "test_sftp_destination"));
}

}  // namespace dorvex
