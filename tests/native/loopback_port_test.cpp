// The free-port helper of the private test servers: parallel test processes must never be handed
// the same port, and a port stays claimed while its process lives.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "support/loopback_port.h"

namespace dorvex {
namespace {

constexpr int kPortsPerChild = 300;

// A forked process that claims ports, reports them and keeps its claims until released.
struct ClaimingChild {
  pid_t pid = -1;
  int ports_fd = -1;
  int release_fd = -1;

  // Descriptors of other children that this one must not keep open.
  void start(const std::vector<int>& foreign = {}) {
    int ports[2], release[2];
    ASSERT_EQ(::pipe(ports), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int fd : foreign) ::close(fd);
      ::close(ports[0]);
      ::close(release[1]);
      for (int i = 0; i < kPortsPerChild; ++i) {
        int port = 0;
        try {
          port = testing::free_loopback_port();
        } catch (...) {
          ::_exit(2);
        }
        if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(3);
      }
      ::close(ports[1]);
      char byte;
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ports[1]);
    ::close(release[0]);
    ports_fd = ports[0];
    release_fd = release[1];
  }

  std::vector<int> ports() const {
    std::vector<int> found;
    int port = 0;
    while (::read(ports_fd, &port, sizeof port) == sizeof port) found.push_back(port);
    return found;
  }

  int finish() {
    ::close(release_fd);
    ::close(ports_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST(FreeLoopbackPort, ParallelProcessesNeverShareAPort) {
  // The parent claims first, so both children start their search at the same place and race for
  // the very same ports.
  const int parents = testing::free_loopback_port();
  ClaimingChild first, second;
  first.start();
  second.start({first.ports_fd, first.release_fd});
  const std::vector<int> a = first.ports();
  const std::vector<int> b = second.ports();
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(second.finish(), 0);
  ASSERT_EQ(a.size(), static_cast<std::size_t>(kPortsPerChild));
  ASSERT_EQ(b.size(), static_cast<std::size_t>(kPortsPerChild));

  std::set<int> all{parents};
  for (const std::vector<int>* ports : {&a, &b}) {
    for (int port : *ports) {
      EXPECT_TRUE(all.insert(port).second) << "port " << port << " handed out twice";
      EXPECT_GT(port, 1023);
      EXPECT_LT(port, 65536);
    }
  }
}

TEST(FreeLoopbackPort, AClaimEndsWithItsProcess) {
  // A child claims ports and ends; they are free for the next process, which is proved by a
  // second child that searches from the same place (the parent's) and gets the same first port.
  testing::free_loopback_port();
  ClaimingChild gone;
  gone.start();
  const std::vector<int> first = gone.ports();
  ASSERT_EQ(gone.finish(), 0);
  ClaimingChild next;
  next.start();
  const std::vector<int> second = next.ports();
  ASSERT_EQ(next.finish(), 0);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(first.front(), second.front());
}

}  // namespace
}  // namespace dorvex
