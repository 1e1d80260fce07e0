#include "support/ftp_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/loopback_port.h"
#include "support/process_table.h"
#include "support/real_servers.h"
#include "support/server_process.h"

namespace dorvex::testing {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kPassivePorts = 20;

// A run of kPassivePorts free loopback ports after the control port (best effort: each is free now).
int passive_base(int control) {
  for (int base = control + 1; base + kPassivePorts < 65000; base += kPassivePorts) {
    bool all_free = true;
    for (int p = base; p < base + kPassivePorts && all_free; ++p) all_free = !port_accepts(p);
    if (all_free) return base;
  }
  throw std::runtime_error("no passive port range");
}

}  // namespace

FtpServer::FtpServer(FtpServerMode mode, long max_rate_bytes) {
  try {
    start(mode, max_rate_bytes);
  } catch (...) {
    stop();
    throw;
  }
}

FtpServer::~FtpServer() { stop(); }

std::string FtpServer::certificate_file() const {
  return fs::exists(dir_ + "/cert.pem") ? dir_ + "/cert.pem" : std::string();
}

void FtpServer::start(FtpServerMode mode, long max_rate_bytes) {
  dir_ = make_temp_dir("dorvex_vsftpd");
  ::chmod(dir_.c_str(), 0711);  // the logged-in user passes through to its home
  root_ = dir_ + "/home";
  fs::create_directories(root_);
  fs::create_directories(dir_ + "/empty");
  port_ = free_loopback_port();
  user_ = "dvxftp" + std::to_string(::getpid());
  password_ = "ftp pw " + std::to_string(::getpid()) + "'\"$";
  // pam_shells in vsftpd's PAM stack wants a shell listed in /etc/shells.
  PrivateAccount account = make_private_account(dir_, user_, password_, root_, "/bin/sh");
  if (::chown(root_.c_str(), account.uid, 65534) != 0) throw std::runtime_error("chown of the ftp home failed");
  const int pasv = passive_base(port_);
  std::ofstream cfg(dir_ + "/vsftpd.conf");
  cfg << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port_ << "\nbackground=NO\n"
      << "seccomp_sandbox=NO\nisolate_network=NO\nsecure_chroot_dir=" << dir_ << "/empty\n"
      << "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=077\n"
      << "chroot_local_user=YES\nallow_writeable_chroot=YES\npam_service_name=vsftpd\nuserlist_enable=NO\n"
      << "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=" << pasv << "\npasv_max_port="
      << pasv + kPassivePorts - 1 << "\n"
      << "log_ftp_protocol=YES\nxferlog_enable=YES\nxferlog_std_format=NO\nvsftpd_log_file=" << dir_
      << "/vsftpd.log\n";
  if (max_rate_bytes > 0) cfg << "local_max_rate=" << max_rate_bytes << "\n";
  if (mode != FtpServerMode::Plain) {
    std::string out;
    check(run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir_ + "/key.pem",
                       "-out", dir_ + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1"},
                      &out),
          "openssl req", out);
    cfg << "ssl_enable=YES\nrsa_cert_file=" << dir_ << "/cert.pem\nrsa_private_key_file=" << dir_ << "/key.pem\n"
        << "force_local_logins_ssl=YES\nforce_local_data_ssl=YES\n"
        << (mode == FtpServerMode::Implicit ? "implicit_ssl=YES\n" : "");
  }
  cfg.close();
  pid_ = spawn({"vsftpd", dir_ + "/vsftpd.conf"}, dir_ + "/server.log",
               {{account.passwd_file, "/etc/passwd"}, {account.shadow_file, "/etc/shadow"}});
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!port_accepts(port_)) {
    if (exited(pid_)) {
      pid_ = -1;
      throw std::runtime_error("vsftpd ended: " + read_file(dir_ + "/server.log"));
    }
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("vsftpd did not start");
    std::this_thread::sleep_for(20ms);
  }
}

std::vector<std::string> FtpServer::received_commands() const {
  // Lines look like: ... FTP command: Client "127.0.0.1", "SIZE db.zip"
  static const std::string kMarker = "FTP command: Client \"127.0.0.1\", \"";
  std::vector<std::string> commands;
  std::stringstream in(read_file(dir_ + "/vsftpd.log"));
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find(kMarker);
    if (at == std::string::npos || line.size() < at + kMarker.size() + 1) continue;
    commands.push_back(line.substr(at + kMarker.size(), line.size() - at - kMarker.size() - 1));
  }
  return commands;
}

void FtpServer::drop_sessions() {
  for (pid_t session : children_of(pid_, false)) kill_process_tree(session);
}

void FtpServer::stop() noexcept {
  if (pid_ > 0) {
    for (pid_t session : children_of(pid_, false)) kill_process_tree(session);
  }
  stop_process(pid_);
  pid_ = -1;
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

}  // namespace dorvex::testing
