// One rule decides who may connect to a socket of the machine: the same
// user, or a member of the machine group by its primary or a supplementary
// group as the kernel knows it for the connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vlx/machinepeer.h"
#include "vlxtest/otheruser.h"
#include "win/machine.h"

namespace {

using vlxtest::kNobodyUid;
using vlxtest::kNogroupGid;

TEST(MachinePeer, OneRuleForEveryPeer) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  char tmpl[] = "/tmp/vlxpeer-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  ::chmod(dir.c_str(), 0755);
  const std::string path = dir + "/peer.sock";
  sockaddr_un addr{};
  ASSERT_TRUE(vlx::machine::SocketAddress(path, &addr));
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ::chmod(path.c_str(), 0777);

  struct Case {
    const char* what;
    const char* machineGroup;  // nullptr: no group mode
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    bool allowed;
  };
  const Case cases[] = {
      {"the same user", nullptr, ::geteuid(), ::getegid(), {}, true},
      {"another user without a machine group", nullptr, kNobodyUid, kNogroupGid, {kNogroupGid}, false},
      {"a member by its primary group", "nogroup", kNobodyUid, kNogroupGid, {}, true},
      {"a member by a supplementary group only", "nogroup", kNobodyUid, 12345, {kNogroupGid}, true},
      {"another user outside the group", "nogroup", kNobodyUid, 12345, {12346}, false},
      {"a machine group nobody has", "vlx-no-such-group", kNobodyUid, kNogroupGid, {kNogroupGid}, false},
  };
  for (const Case& c : cases) {
    if (c.machineGroup) {
      ::setenv(vlx::machine::kGroupEnvVar, c.machineGroup, 1);
    } else {
      ::unsetenv(vlx::machine::kGroupEnvVar);
    }
    bool allowed = !c.allowed;
    ucred seen{};
    std::thread server([&] {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      allowed = vlx::machine::PeerAllowed(fd, &seen);
      ::close(fd);  // the client waits for this
    });
    const int rc = vlxtest::RunAsUser(c.uid, c.gid, c.groups, [&] {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 2;
      char b;
      while (::recv(fd, &b, 1, 0) > 0) {
      }
      return 0;
    });
    server.join();
    EXPECT_EQ(rc, 0) << c.what;
    EXPECT_EQ(allowed, c.allowed) << c.what;
    EXPECT_EQ(seen.uid, c.uid) << c.what;
  }
  ::unsetenv(vlx::machine::kGroupEnvVar);
  ::close(listener);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(MachinePeer, SocketAddressesThatDoNotFitAreRefused) {
  sockaddr_un addr{};
  const std::string fits(sizeof addr.sun_path - 1, 'a');
  ASSERT_TRUE(vlx::machine::SocketAddress(fits, &addr));
  EXPECT_EQ(addr.sun_family, AF_UNIX);
  EXPECT_EQ(std::string(addr.sun_path), fits);
  EXPECT_FALSE(vlx::machine::SocketAddress(fits + "a", &addr));
}

}  // namespace
