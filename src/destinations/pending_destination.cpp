#include "destinations/pending_destination.h"

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

void PendingDestination::fail() const {
  throw Error(app_output("NOT_AVAILABLE_YET", "The " + display_name_ + " destination"));
}

void PendingDestination::connect() { fail(); }
OutId PendingDestination::send_backup_to_destination(const std::string&, const std::string&) { fail(); }
std::int64_t PendingDestination::get_uploaded_file_size(const std::string&, const OutId&) { fail(); }
void PendingDestination::close_connection() { fail(); }
std::vector<std::string> PendingDestination::get_file_names_placed_at_destination() { fail(); }
void PendingDestination::delete_file(const std::string&, const OutId&) { fail(); }
bool PendingDestination::is_file_exist(const std::string&, const OutId&) { fail(); }
void PendingDestination::download_file(const std::string&, const std::string&, const OutId&) { fail(); }
void PendingDestination::test_destination(const std::string&, const std::string&) { fail(); }
std::string PendingDestination::test_sftp_destination() { fail(); }

}  // namespace dorvex
