// Uploads one local file through the agent's SFTP session (private-key login), for
// bench/sftp_upload.sh. Usage: sftp_upload_bench HOST PORT USER KEY_FILE KNOWN_HOSTS LOCAL_FILE REMOTE_FOLDER NAME
#include <fstream>
#include <iostream>
#include <sstream>

#include "destinations/ftp/sftp_session.h"

int main(int argc, char** argv) {
  if (argc != 9) {
    std::cerr << "usage: sftp_upload_bench HOST PORT USER KEY_FILE KNOWN_HOSTS LOCAL_FILE REMOTE_FOLDER NAME\n";
    return 2;
  }
  try {
    dorvex::SftpLogin login;
    login.host = argv[1];
    login.port = std::stoi(argv[2]);
    login.user = argv[3];
    std::ifstream key(argv[4]);
    std::stringstream text;
    text << key.rdbuf();
    login.private_key = text.str();
    login.known_hosts_file = argv[5];
    dorvex::SftpSession session(login);
    session.upload_file(argv[6], argv[7], argv[8]);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
