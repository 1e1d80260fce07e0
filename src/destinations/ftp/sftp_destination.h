// SftpDestination: the FTP-kind adapter for SFTP destinations, on one SftpSession at a time.
//
// The remote folder is the record's DestinationPath in folder form: "" (which SFTP reads as the
// server's "/") or "/a/b/". Before each upload its missing levels are created from "/". Uploads
// arrive under their name only when complete (SftpSession::upload); listings leave the temporary
// upload names out. is_file_exist compares the folder's listing with the name exactly.
//
// The session is opened by connect() (or by the first operation that needs one) and closed by
// close_connection() or the destructor. An operation that fails drops the session, so the
// callers' next attempt starts on a fresh connection: a dropped connection costs one attempt.
//
// test_sftp_destination fetches the server's RSA host-key fingerprint without logging in and
// answers it as colon-separated lower-case hex groups.
#pragma once

#include <memory>
#include <string>

#include "destinations/destination_adapter.h"
#include "destinations/ftp/sftp_session.h"

namespace dorvex {

class SftpDestination : public DestinationAdapter {
 public:
  SftpDestination(SftpLogin login, const std::string& destination_path);
  ~SftpDestination() override;

  const std::string& folder() const { return folder_; }

  void connect() override;
  OutId send_backup_to_destination(const std::string& local_folder, const std::string& name) override;
  std::int64_t get_uploaded_file_size(const std::string& name, const OutId& out_id) override;
  // Never throws.
  void close_connection() override;
  std::vector<std::string> get_file_names_placed_at_destination() override;
  void delete_file(const std::string& name, const OutId& out_id) override;
  bool is_file_exist(const std::string& name, const OutId& out_id) override;
  void download_file(const std::string& name, const std::string& local_folder, const OutId& out_id) override;
  void test_destination(const std::string& local_folder, const std::string& test_file_name) override;
  std::string test_sftp_destination() override;

 private:
  // Runs work on the open session (opening one when there is none); a failure drops the session.
  template <typename Work>
  auto with_session(Work&& work);
  std::vector<std::string> stored_names();

  SftpLogin login_;
  std::string folder_;
  std::unique_ptr<SftpSession> session_;
};

// The fingerprint of host:port's RSA host key as a destination test answers it ("aa:bb:...").
std::string server_fingerprint_for_answer(const std::string& host, int port);

}  // namespace dorvex
