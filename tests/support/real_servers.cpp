#include "support/real_servers.h"

#include "support/process_table.h"
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace dorvex::testing {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool program_exists(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";
  std::stringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::string make_temp_dir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Starts argv in the background with stdout and stderr appended to log_file. With binds, the
// program runs in a private mount namespace where each (source, target) file is bound over target;
// the rest of the machine keeps seeing the real files.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log_file,
            const std::vector<std::pair<std::string, std::string>>& binds) {
  auto args = c_argv(argv);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!binds.empty()) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        ::_exit(126);
      for (const auto& [source, target] : binds)
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(126);
    }
    int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
    ::close(null_fd);
    ::setpgid(0, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

void stop_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

bool port_accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

void check(int rc, const std::string& what, const std::string& output) {
  if (rc != 0) throw std::runtime_error(what + " failed (" + std::to_string(rc) + "): " + output);
}


std::string skip_reason_without(const std::vector<std::string>& programs) {
  if (std::getenv("DORVEX_REQUIRE_REAL_SERVERS") != nullptr) return {};
  for (const auto& p : programs) {
    if (!program_exists(p)) return p + " is not installed (set DORVEX_REQUIRE_REAL_SERVERS to require it)";
  }
  return {};
}

int run_program(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>& extra_env) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  auto args = c_argv(argv);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    for (const auto& e : extra_env) ::putenv(const_cast<char*>(e.c_str()));
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    // No copy of the pipe may outlive this program (a server it starts would hold it open).
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(null_fd);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// --- MariaDB ---

MariaDbServer::MariaDbServer() : MariaDbServer(Options{}) {}

MariaDbServer::MariaDbServer(Options options) : options_(std::move(options)) {
  // Members still exist here (unlike in a constructor's function-try-block), so a failed start
  // can clean up what it made.
  try {
    start();
  } catch (...) {
    stop();
    throw;
  }
}

void MariaDbServer::start() {
  dir_ = make_temp_dir("dorvex_mariadb");
  port_ = free_loopback_port();
  std::string out;
  // A private temporary folder: servers bootstrapping side by side clash over names in /tmp.
  fs::create_directories(dir_ + "/tmp");
  check(run_program({"mariadb-install-db", "--no-defaults", "--datadir=" + dir_ + "/data", "--user=root",
                     "--auth-root-authentication-method=normal", "--tmpdir=" + dir_ + "/tmp"},
                    &out),
        "mariadb-install-db", out);
  launch();
  std::string password = kPassword;
  std::string quoted;
  for (char c : password) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  sql(std::string("CREATE USER '") + kUser + "'@'%' IDENTIFIED BY '" + quoted + "'; GRANT ALL ON *.* TO '" + kUser +
      "'@'%' WITH GRANT OPTION;");
}

void MariaDbServer::launch() {
  std::vector<std::string> argv{"mariadbd", "--no-defaults", "--datadir=" + dir_ + "/data", "--user=root",
                                "--port=" + std::to_string(port_), "--bind-address=127.0.0.1", "--socket=" + dir_ + "/s.sock",
                                "--log-bin=" + dir_ + "/data/binlog", "--server-id=1", "--skip-name-resolve",
                                "--tmpdir=" + dir_ + "/tmp"};
  if (!options_.binlog_format.empty()) argv.push_back("--binlog-format=" + options_.binlog_format);
  if (options_.service_controlled) {
    write_service_command(argv);
    std::string out;
    check(run_program({service_command(), "start"}, &out), "mysqlctl start", out + read_file(dir_ + "/server.log"));
    return;
  }
  pid_ = spawn(argv, dir_ + "/server.log");
  auto until = std::chrono::steady_clock::now() + 60s;
  while (true) {
    if (exited(pid_)) {
      pid_ = -1;
      throw std::runtime_error("mariadbd ended: " + read_file(dir_ + "/server.log"));
    }
    if (run_program({"mysqladmin", "--no-defaults", "--socket=" + dir_ + "/s.sock", "-uroot", "ping"}) == 0) break;
    if (std::chrono::steady_clock::now() > until) {
      throw std::runtime_error("mariadbd did not start in 60 s: " + read_file(dir_ + "/server.log"));
    }
    std::this_thread::sleep_for(100ms);
  }
}

void MariaDbServer::write_service_command(const std::vector<std::string>& server_argv) const {
  std::string server;
  for (const std::string& word : server_argv) server += " '" + word + "'";
  std::ofstream(service_command())
      << "#!/bin/sh\n"
         "D='" << dir_ << "'\n"
         "running() { [ -f \"$D/pid\" ] && ps -o stat= -p \"$(cat \"$D/pid\")\" | grep -qv Z; }\n"
         "case \"$1\" in stop|restart) if [ -f \"$D/pid\" ]; then kill \"$(cat \"$D/pid\")\" 2>/dev/null; i=0\n"
         "  while running; do i=$((i + 1)); [ $i -gt 600 ] && exit 1; sleep 0.1; done; rm -f \"$D/pid\"; fi;; esac\n"
         "case \"$1\" in start|restart) running && exit 0\n"
         " " << server << " >>\"$D/server.log\" 2>&1 </dev/null &\n"
         "  echo $! > \"$D/pid\"; i=0\n"
         "  until mysqladmin --no-defaults --socket=\"$D/s.sock\" -uroot ping >/dev/null 2>&1; do\n"
         "    running || exit 1; i=$((i + 1)); [ $i -gt 600 ] && exit 1; sleep 0.1; done;; esac\n"
         "exit 0\n";
  fs::permissions(service_command(), fs::perms::owner_all);
}

void MariaDbServer::halt() {
  if (options_.service_controlled) {
    run_program({service_command(), "stop"});
    return;
  }
  stop_process(pid_);
  pid_ = -1;
}

void MariaDbServer::resume() {
  if (options_.service_controlled) {
    std::string out;
    check(run_program({service_command(), "start"}, &out), "mysqlctl start", out);
    return;
  }
  if (pid_ <= 0) launch();
}

MariaDbServer::~MariaDbServer() { stop(); }

void MariaDbServer::stop() noexcept {
  if (options_.service_controlled && !dir_.empty() && fs::exists(service_command())) run_program({service_command(), "stop"});
  stop_process(pid_);
  pid_ = -1;
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

std::string MariaDbServer::sql(const std::string& statements, const std::string& database) const {
  std::string out;
  std::vector<std::string> argv{"mysql",   "--no-defaults", "--default-character-set=utf8mb4",
                                "--socket=" + dir_ + "/s.sock", "-uroot", "--batch", "--skip-column-names"};
  if (!database.empty()) argv.push_back("--database=" + database);
  argv.insert(argv.end(), {"-e", statements});
  check(run_program(argv, &out), "mysql", out);
  return out;
}

// --- PostgreSQL ---

namespace {
const std::string kPgBin = "/usr/lib/postgresql/15/bin/";
}

PostgresServer::PostgresServer() {
  // Members still exist here (unlike in a constructor's function-try-block), so a failed start
  // can clean up what it made.
  try {
    start();
  } catch (...) {
    stop();
    throw;
  }
}

void PostgresServer::start() {
  dir_ = make_temp_dir("dorvex_pg");
  port_ = free_loopback_port();
  passwd* pg = ::getpwnam("postgres");
  if (pg == nullptr) throw std::runtime_error("no system user postgres");
  ::chown(dir_.c_str(), pg->pw_uid, pg->pw_gid);
  std::string pwfile = dir_ + "/pw";
  {
    std::ofstream out(pwfile);
    out << kPassword << "\n";
  }
  ::chown(pwfile.c_str(), pg->pw_uid, pg->pw_gid);
  ::chmod(pwfile.c_str(), 0600);
  std::string out;
  check(run_program({"runuser", "-u", "postgres", "--", kPgBin + "initdb", "-D", dir_ + "/data", "-U", "postgres",
                     "--auth-local=trust", "--auth-host=scram-sha-256", "--pwfile=" + pwfile},
                    &out),
        "initdb", out);
  check(run_program({"runuser", "-u", "postgres", "--", kPgBin + "pg_ctl", "-D", dir_ + "/data", "-l",
                     dir_ + "/server.log", "-o",
                     "-p " + std::to_string(port_) + " -k " + dir_ + " -c listen_addresses=127.0.0.1", "-w", "-t",
                     "60", "start"},
                    &out),
        "pg_ctl start", out + read_file(dir_ + "/server.log"));
  started_ = true;
}

PostgresServer::~PostgresServer() { stop(); }

void PostgresServer::stop() noexcept {
  if (started_) {
    started_ = false;
    try {
      run_program({"runuser", "-u", "postgres", "--", kPgBin + "pg_ctl", "-D", dir_ + "/data", "-m", "immediate",
                   "-w", "stop"});
    } catch (...) {
    }
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string PostgresServer::sql(const std::string& statements, const std::string& database) const {
  std::string out;
  std::string conninfo = "dbname='";
  for (char c : database) {
    if (c == '\'' || c == '\\') conninfo += '\\';
    conninfo += c;
  }
  conninfo += "'";
  check(run_program({"runuser", "-u", "postgres", "--", "psql", "-X", "-v", "ON_ERROR_STOP=1", "-tA", "-h", dir_,
                     "-p", std::to_string(port_), "-U", "postgres", "-d", conninfo, "-c", statements},
                    &out),
        "psql", out);
  return out;
}

// --- sshd ---

SshServer::SshServer() : SshServer(Options{}) {}

SshServer::SshServer(Options options) : options_(options) {
  // Members still exist here (unlike in a constructor's function-try-block), so a failed start
  // can clean up what it made.
  try {
    start();
  } catch (...) {
    stop();
    throw;
  }
}

namespace {

// passwd_text with a line for user added: a uid no line of the text uses, the nobody group.
std::pair<std::string, long> add_account_line(const std::string& passwd_text, const std::string& user,
                                              const std::string& home, const std::string& shell) {
  std::set<long> used;
  std::stringstream in(passwd_text);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t a = line.find(':'), b = line.find(':', a + 1), c = line.find(':', b + 1);
    if (c == std::string::npos) continue;
    try {
      used.insert(std::stol(line.substr(b + 1, c - b - 1)));
    } catch (const std::exception&) {
    }
  }
  long uid = 61000;
  while (used.count(uid)) ++uid;
  std::string text = passwd_text;
  if (!text.empty() && text.back() != '\n') text += '\n';
  return {text + user + ":x:" + std::to_string(uid) + ":65534::" + home + ":" + shell + "\n", uid};
}

void write_file_with_mode(const std::string& target, const std::string& text, mode_t mode) {
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + target);
  }
  ::chmod(target.c_str(), mode);
}

}  // namespace

PrivateAccount make_private_account(const std::string& dir, const std::string& user, const std::string& password,
                                    const std::string& home, const std::string& shell) {
  const std::string pw_file = dir + "/password";
  {
    std::ofstream pw(pw_file);
    pw << password << "\n";
  }
  ::chmod(pw_file.c_str(), 0600);
  std::string hash;
  const int rc = run_program({"openssl", "passwd", "-6", "-in", pw_file}, &hash);
  fs::remove(pw_file);
  check(rc, "openssl passwd", hash);
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  PrivateAccount account{dir + "/passwd", dir + "/shadow", 0};
  auto [passwd, uid] = add_account_line(read_file("/etc/passwd"), user, home, shell);
  account.uid = static_cast<uid_t>(uid);
  write_file_with_mode(account.passwd_file, passwd, 0644);
  std::string shadow = read_file("/etc/shadow");
  if (!shadow.empty() && shadow.back() != '\n') shadow += '\n';
  write_file_with_mode(account.shadow_file, shadow + user + ":" + hash + ":19000:0:99999:7:::\n", 0640);
  return account;
}

void SshServer::start() {
  dir_ = make_temp_dir("dorvex_sshd");
  port_ = free_loopback_port();
  user_ = "dvxtun" + std::to_string(::getpid());
  password_ = "tunnel pw " + std::to_string(::getpid()) + "'\"$";
  std::string out;
  check(run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/host_key"}, &out), "ssh-keygen",
        out);
  // The test account exists only for this sshd: it runs in a mount namespace of its own where
  // private copies of /etc/passwd and /etc/shadow, holding the account, are bound over the real
  // files. The machine's own account files are never written.
  PrivateAccount account = make_private_account(dir_, user_, password_);
  passwd_copy_ = account.passwd_file;
  shadow_copy_ = account.shadow_file;
  check(run_program({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", dir_ + "/host_rsa_key"}, &out),
        "ssh-keygen", out);
  // The user reaches its own folder through the (otherwise private) fixture folder.
  fs::create_directories(files_dir());
  ::chmod(dir_.c_str(), 0711);
  if (::chown(files_dir().c_str(), account.uid, 65534) != 0) throw std::runtime_error("chown failed");
  write_file_with_mode(dir_ + "/authorized_keys", "", 0644);
  {
    std::ofstream cfg(dir_ + "/sshd_config");
    cfg << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << dir_ << "/host_key\nPidFile " << dir_
        << "/sshd.pid\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\nUsePAM yes\n"
        << "PermitRootLogin no\nAllowUsers " << user_ << "\nAllowTcpForwarding yes\nPermitTTY no\n"
        << "HostKey " << dir_ << "/host_rsa_key\nSubsystem sftp internal-sftp\nPubkeyAuthentication yes\n"
        << "AuthorizedKeysFile " << dir_ << "/authorized_keys\nStrictModes no\n";
    if (options_.allow_sha1_rsa) cfg << "HostKeyAlgorithms +ssh-rsa\nPubkeyAcceptedAlgorithms +ssh-rsa\n";
  }
  fs::create_directories("/run/sshd");
  pid_ = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", dir_ + "/sshd_config"}, dir_ + "/sshd.log",
               {{passwd_copy_, "/etc/passwd"}, {shadow_copy_, "/etc/shadow"}});
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!port_accepts(port_)) {
    if (exited(pid_)) {
      pid_ = -1;
      throw std::runtime_error("sshd ended: " + read_file(dir_ + "/sshd.log"));
    }
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("sshd did not start");
    std::this_thread::sleep_for(50ms);
  }
}

SshServer::~SshServer() { stop(); }

void SshServer::authorize_key(const std::string& public_key_line) const {
  std::ofstream out(dir_ + "/authorized_keys", std::ios::app);
  out << public_key_line << (public_key_line.empty() || public_key_line.back() != '\n' ? "\n" : "");
  if (!out) throw std::runtime_error("cannot write authorized_keys");
}

std::string SshServer::rsa_host_key_md5() const {
  std::string out;
  check(run_program({"ssh-keygen", "-l", "-E", "md5", "-f", rsa_host_key_file()}, &out), "ssh-keygen", out);
  const std::size_t start = out.find("MD5:");
  if (start == std::string::npos) throw std::runtime_error("no MD5 fingerprint: " + out);
  return out.substr(start + 4, out.find(' ', start) - start - 4);
}

void SshServer::drop_sessions() const {
  for (pid_t session : children_of(pid_, false)) kill_process_tree(session);
}

void SshServer::stop() noexcept {
  stop_process(pid_);
  pid_ = -1;
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

}  // namespace dorvex::testing
