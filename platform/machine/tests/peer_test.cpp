// One rule decides who may connect to a socket of the machine: the same
// user, or a member of the machine group by its primary or a supplementary
// group as the kernel knows it for the connection. Whom a program trusts at
// the other end is decided in the same place, for each kind of socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vlx/machinepeer.h"
#include "vlxtest/machine.h"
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

// Whom each kind of socket trusts at its other end, asked by a member of the
// machine group about servers of its own user, of root, of the machine
// folder's owner and of another member.
TEST(MachinePeer, EachKindOfSocketTrustsItsOwnServers) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  using vlx::machine::Trusted;
  constexpr uid_t kOwner = 65533, kOtherMember = 65532;
  char tmpl[] = "/tmp/vlxtrust-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  ::chmod(dir.c_str(), 0755);
  const std::string ownMachine = vlxtest::MachineDir();
  const std::string machine = dir + "/machine";
  ASSERT_EQ(::mkdir(machine.c_str(), 0700), 0);
  ASSERT_EQ(::chown(machine.c_str(), kOwner, kNogroupGid), 0);
  ASSERT_EQ(::chmod(machine.c_str(), 02750), 0);
  const std::string sockets = dir + "/sockets";
  ASSERT_EQ(::mkdir(sockets.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(sockets.c_str(), 01777), 0);
  ::setenv(vlx::machine::kEnvVar, machine.c_str(), 1);
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);

  // A socket listening as `uid` (root: this process) at sockets/<uid>.sock.
  int ownListener = -1;
  auto listenAs = [&](uid_t uid, std::vector<pid_t>* keepers) {
    const std::string path = sockets + "/" + std::to_string(uid) + ".sock";
    auto listen = [path, &ownListener] {
      sockaddr_un addr{};
      ownListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      return vlx::machine::SocketAddress(path, &addr) &&
             ::bind(ownListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
             ::chmod(path.c_str(), 0777) == 0 && ::listen(ownListener, 4) == 0;
    };
    if (uid == 0) return listen();
    const pid_t keeper = vlxtest::KeepAsUser(uid, kNogroupGid, {}, listen);
    if (keeper > 0) keepers->push_back(keeper);
    return keeper > 0;
  };
  struct Case {
    const char* server;
    uid_t uid;
    bool thisUser, thisUserOrRoot, thisUserRootOrOwner, admittedThisUserOrOwner;
  };
  const Case cases[] = {
      {"the member's own", kNobodyUid, true, true, true, true},
      {"root's", 0, false, true, true, false},
      {"the folder owner's", kOwner, false, false, true, true},
      {"another member's", kOtherMember, false, false, false, false},
  };
  std::vector<pid_t> keepers;
  for (const Case& c : cases) ASSERT_TRUE(listenAs(c.uid, &keepers)) << c.server;
  for (const Case& c : cases) {
    const std::string path = sockets + "/" + std::to_string(c.uid) + ".sock";
    // One bit for each kind, in the order of the table; 16 when no connection.
    const int trusted = vlxtest::RunAsUser(kNobodyUid, kNogroupGid, {kNogroupGid}, [&] {
      int bits = 0;
      const Trusted kinds[] = {Trusted::kThisUser, Trusted::kThisUserOrRoot, Trusted::kThisUserRootOrOwner,
                               Trusted::kAdmittedThisUserOrOwner};
      for (int k = 0; k < 4; ++k) {
        sockaddr_un addr{};
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!vlx::machine::SocketAddress(path, &addr) ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
          return 16;
        ucred server{};
        if (vlx::machine::PeerTrusted(fd, kinds[k], &server)) bits |= 1 << k;
        if (server.uid != c.uid) return 16 + 1;
        ::close(fd);
      }
      return bits;
    });
    const int expected = (c.thisUser ? 1 : 0) | (c.thisUserOrRoot ? 2 : 0) | (c.thisUserRootOrOwner ? 4 : 0) |
                         (c.admittedThisUserOrOwner ? 8 : 0);
    EXPECT_EQ(trusted, expected) << c.server << " (bits: this user, or root, root or owner, admitted this user or owner)";
  }
  for (pid_t keeper : keepers) ::kill(keeper, SIGKILL);
  ::close(ownListener);
  ::unsetenv(vlx::machine::kGroupEnvVar);
  ::setenv(vlx::machine::kEnvVar, ownMachine.c_str(), 1);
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
