// One rule decides who may connect to a socket of the machine: the same
// user, or a member of the machine group by its primary or a supplementary
// group as the kernel knows it for the connection. Whom a program trusts at
// the other end is decided in the same place, for each kind of socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vlx/machinepeer.h"
#include "vlxtest/files.h"
#include "vlxtest/groupmode.h"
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

// A group-mode machine folder of this process (the owner), under a folder of
// root's, and its sticky run/ where members may put entries.
class OwnersRunFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    machine_ = std::make_unique<vlxtest::GroupMachine>("vlxplace");
    dir_ = machine_->Dir();
    run_ = vlx::machine::RuntimeFolder();
  }
  void TearDown() override {
    for (pid_t keeper : keepers_) ::kill(keeper, SIGKILL);
    machine_.reset();
  }
  // A listener at path whose queue is full, kept open by a process of `uid`
  // (this process for root): a blocking connect would wait for ever.
  bool ListenFull(uid_t uid, const std::string& path) {
    auto listen = [path] { return vlxtest::ListenWithFullQueue(path, SOCK_STREAM); };
    if (uid == 0) return listen();
    const pid_t keeper = vlxtest::KeepAsUser(uid, kNogroupGid, {kNogroupGid}, listen);
    if (keeper > 0) keepers_.push_back(keeper);
    return keeper > 0;
  }
  static int AsMember(const std::function<int()>& fn) {
    return vlxtest::RunAsUser(kNobodyUid, kNogroupGid, {kNogroupGid}, fn);
  }

  std::unique_ptr<vlxtest::GroupMachine> machine_;
  std::string dir_, run_;
  std::vector<pid_t> keepers_;
};

// Whatever a member puts at a server socket's name in the owner's run/ is
// replaced by the owner's server (a folder is moved aside), nothing is
// followed or written through, and a member's server cannot take the owner's
// name back: its refusal names the owner.
TEST_F(OwnersRunFolder, TheOwnersServerReplacesWhatAMemberPutAtItsName) {
  const std::string victim = dir_ + "/owners-file";
  std::ofstream(victim) << "the owner's";
  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> plant;  // as the member
  };
  const Case cases[] = {
      {"a socket nobody serves",
       [](const std::string& path) {
         sockaddr_un addr{};
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         return vlx::machine::SocketAddress(path, &addr) && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
       }},
      {"a regular file", [](const std::string& path) { return ::open(path.c_str(), O_CREAT | O_WRONLY, 0666) >= 0; }},
      {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; }},
      {"a link to an owner's file", [&](const std::string& path) { return ::symlink(victim.c_str(), path.c_str()) == 0; }},
      {"a folder with a file in it",
       [](const std::string& path) {
         return ::mkdir(path.c_str(), 0755) == 0 && ::open((path + "/x").c_str(), O_CREAT | O_WRONLY, 0644) >= 0;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = run_ + "/planted" + std::to_string(n++) + ".sock";
    ASSERT_EQ(AsMember([&] { return c.plant(path) ? 0 : 1; }), 0) << c.what;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    std::string why;
    ASSERT_TRUE(vlx::machine::ListenInPlace(fd, path, 4, &why)) << c.what << ": " << why;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISSOCK(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_uid, 0u) << c.what;
    EXPECT_EQ(st.st_mode & 0777, 0660u) << c.what;
    const int client = vlx::machine::ConnectTrusted(path, SOCK_SEQPACKET, vlx::machine::Trusted::kThisUser,
                                                    std::chrono::milliseconds(2000));
    EXPECT_GE(client, 0) << c.what;
    ::close(client);
    ::close(fd);
  }
  EXPECT_EQ(vlxtest::ReadText(victim), "the owner's");

  // The member's server facing the owner's socket: refused, naming it.
  const std::string owners = run_ + "/planted0.sock";
  EXPECT_EQ(AsMember([&] {
              const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
              std::string why;
              if (vlx::machine::ListenInPlace(fd, owners, 4, &why)) return 1;
              return why.find("a socket of uid 0") != std::string::npos ? 0 : 2;
            }),
            0);
}

// A client reaches only a server it trusts, and never waits without end: a
// member's listener is not even connected to (its refusal names the member),
// and a trusted listener that lets nobody in is given up after the patience.
TEST_F(OwnersRunFolder, AClientNeverConnectsToAMembersSocketNorWaitsOnAFullQueue) {
  const std::string members = run_ + "/member.sock", owners = run_ + "/owner.sock";
  ASSERT_TRUE(ListenFull(kNobodyUid, members));
  ASSERT_TRUE(ListenFull(0, owners));
  std::string why;
  errno = 0;
  EXPECT_EQ(vlx::machine::ConnectTrusted(members, SOCK_STREAM, vlx::machine::Trusted::kThisUserOrRoot,
                                         std::chrono::milliseconds(100), nullptr, &why),
            -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_NE(why.find("a socket of uid 65534"), std::string::npos) << why;
  errno = 0;
  EXPECT_EQ(vlx::machine::ConnectTrusted(owners, SOCK_STREAM, vlx::machine::Trusted::kThisUser,
                                         std::chrono::milliseconds(100)),
            -1);
  EXPECT_EQ(errno, EAGAIN);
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
