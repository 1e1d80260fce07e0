#include "support/loopback_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace dorvex::testing {

namespace {

constexpr const char* kLockFolder = "/tmp/dorvex-test-ports";
constexpr int kFirstPort = 20000;
constexpr int kDefaultEnd = 32768;  // Linux's default first ephemeral port

// The end (exclusive) of the range: the kernel's first ephemeral port, when it leaves room.
int range_end() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (in >> low && low >= kFirstPort + 1000) return low;
  return kDefaultEnd;
}

// The lock folder, opened without following a link; it must be a folder of this user.
int open_lock_folder() {
  if (::mkdir(kLockFolder, 0700) != 0 && errno != EEXIST)
    throw std::runtime_error(std::string("cannot create ") + kLockFolder);
  const int fd = ::open(kLockFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(std::string(kLockFolder) + " is not a folder of this user");
  }
  return fd;
}

bool bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The claims of this process: the lock descriptors stay open until it ends.
struct Claims {
  std::mutex mutex;
  int folder = -1;
  int next = -1;  // where the next search starts
  std::vector<int> held;
};

Claims& claims() {
  static Claims* instance = new Claims;  // never destroyed: the locks last until the process ends
  return *instance;
}

}  // namespace

int free_loopback_port() {
  Claims& c = claims();
  std::lock_guard<std::mutex> guard(c.mutex);
  const int end = range_end();
  const int size = end - kFirstPort;
  if (c.folder < 0) c.folder = open_lock_folder();
  if (c.next < 0) c.next = static_cast<int>((static_cast<unsigned>(::getpid()) * 2654435761u) % size);
  for (int step = 0; step < size; ++step) {
    const int port = kFirstPort + (c.next + step) % size;
    const std::string name = std::to_string(port) + ".lock";
    const int fd = ::openat(c.folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !bindable(port)) {
      ::close(fd);
      continue;
    }
    c.held.push_back(fd);
    c.next = (c.next + step + 1) % size;
    return port;
  }
  throw std::runtime_error("no free loopback port between " + std::to_string(kFirstPort) + " and " +
                           std::to_string(end));
}

}  // namespace dorvex::testing
