// FtpDestination: the FTP-kind adapter for the protocols spoken over FTP (plain FTP, explicit
// and implicit FTPS), on one FtpSession. SFTP destinations of the kind use their own adapter.
//
// The remote folder is the record's DestinationPath in folder form: "" (the login folder) or
// "/a/b/". Before each upload to a folder other than "" and "/", its levels are walked from the
// server's root: a level a name list shows is entered, a missing one is created (MKD) first.
// Uploads arrive under their name only when complete (FtpSession::upload). The size of a name
// whose extension is "txt" is asked for in ASCII type, any other in binary type. Listings leave
// temporary upload names out. is_file_exist compares the name list with the name exactly, so a
// server that lists full paths shows no name as existing.
#pragma once

#include <string>

#include "destinations/destination_adapter.h"
#include "destinations/ftp/ftp_session.h"

namespace dorvex {

class FtpDestination : public DestinationAdapter {
 public:
  // Throws Error as FtpSession's constructor does.
  FtpDestination(FtpEndpoint endpoint, const std::string& destination_path);

  const std::string& folder() const { return folder_; }

  void connect() override;
  OutId send_backup_to_destination(const std::string& local_folder, const std::string& name) override;
  std::int64_t get_uploaded_file_size(const std::string& name, const OutId& out_id) override;
  // Never throws; the session ends with QUIT when the server still listens.
  void close_connection() override;
  std::vector<std::string> get_file_names_placed_at_destination() override;
  void delete_file(const std::string& name, const OutId& out_id) override;
  bool is_file_exist(const std::string& name, const OutId& out_id) override;
  void download_file(const std::string& name, const std::string& local_folder, const OutId& out_id) override;
  void test_destination(const std::string& local_folder, const std::string& test_file_name) override;
  // The RSA host-key fingerprint of an SSH server at the destination's host and port (an FTP
  // server there answers no SSH handshake, so this fails with the SSH client's reason).
  std::string test_sftp_destination() override;

 private:
  void create_ftp_directory_if_not_exists();

  FtpSession session_;
  std::string folder_;
};

// True when the size of name is asked for in binary type: its extension is not "txt".
bool ftp_size_in_binary_type(const std::string& name);

}  // namespace dorvex
