// The one interface through which backups, cleanups, downloads, restores and destination tests
// move files: every destination kind implements it. An adapter is built from a destination
// settings record (destinations/destination.h) and works inside the record's DestinationPath.
//
// Names are object names inside the destination folder, never paths of their own: an adapter
// refuses a name that would reach outside that folder. The out id is the stored object's
// identifier for kinds that have one (Google Drive); the others return and ignore nothing.
// Operations throw Error on failure; the callers' guards (util/retry.h) retry them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorvex {

using OutId = std::optional<std::string>;

class DestinationAdapter {
 public:
  virtual ~DestinationAdapter() = default;

  // Opens the session or checks the credentials.
  virtual void connect() = 0;
  // Stores local_folder + name (a file or a folder; local_folder ends in "/") under name.
  virtual OutId send_backup_to_destination(const std::string& local_folder, const std::string& name) = 0;
  // Size in bytes of the stored object.
  virtual std::int64_t get_uploaded_file_size(const std::string& name, const OutId& out_id) = 0;
  virtual void close_connection() = 0;
  // The names stored in the destination folder, sorted.
  virtual std::vector<std::string> get_file_names_placed_at_destination() = 0;
  // Throws DestinationFileDoesNotExist when the object is missing.
  virtual void delete_file(const std::string& name, const OutId& out_id) = 0;
  virtual bool is_file_exist(const std::string& name, const OutId& out_id) = 0;
  // Writes the object to local_folder + name.
  virtual void download_file(const std::string& name, const std::string& local_folder, const OutId& out_id) = 0;
  // Sends local_folder + test_file_name and deletes it again; throws on any failure.
  virtual void test_destination(const std::string& local_folder, const std::string& test_file_name) = 0;
  // The server's public key fingerprint (FTP kind only; the others throw Error).
  virtual std::string test_sftp_destination();
};

// What test_destination does on kinds without a test of their own: sends local_folder +
// test_file_name and deletes it again (a file already gone counts as deleted).
void send_and_remove_test_file(DestinationAdapter& adapter, const std::string& local_folder,
                               const std::string& test_file_name);

}  // namespace dorvex
