// The frame-report link keeps message boundaries both ways, ends a read at a
// dead peer or a cancel, and refuses names it cannot serve.
#include "vastrel/Vastrel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "vlx/machinepeer.h"
#include "vlxtest/groupmode.h"
#include "vlxtest/otheruser.h"
#include "win/machine.h"

namespace {

TEST(Vastrel, KeepsMessageBoundariesBothWays) {
  vastrel::CVastrelServer server;
  ASSERT_TRUE(server.Listen("PRMSOURCE", 2));
  std::unique_ptr<VastrelClient> client(VastrelCreateByChan(72, 3, 2, "PRMSOURCE", -1));
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(server.Accept(1000));
  unsigned char a[72], b[72];
  std::memset(a, 1, sizeof a);
  std::memset(b, 2, sizeof b);
  EXPECT_EQ(client->Write(a, 72), 72);
  EXPECT_EQ(client->Write(b, 10), 10);
  unsigned char got[200];
  EXPECT_EQ(server.Read(got, sizeof got, 1000), 72);
  EXPECT_EQ(got[71], 1);
  EXPECT_EQ(server.Read(got, sizeof got, 1000), 10);  // a short message stays short
  EXPECT_EQ(server.Write(b, 72), 72);
  EXPECT_EQ(client->Read(got, 72), 72);
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(server.Read(got, 72, 20), -2);  // nothing more: time-out
}

TEST(Vastrel, DeadPeerAndCancelReadAsEndOfFile) {
  vastrel::CVastrelServer server;
  ASSERT_TRUE(server.Listen("PRMSOURCE", 0));
  std::unique_ptr<VastrelClient> client(VastrelCreateByChan(72, 3, 0, "PRMSOURCE", -1));
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(server.Accept(1000));
  unsigned char buf[72];
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    VastrelCancelRead(client.get());
  });
  EXPECT_EQ(client->Read(buf, 72), 0);  // a pending read ends
  canceller.join();
  EXPECT_EQ(client->Read(buf, 72), 0);
  EXPECT_EQ(client->Write(buf, 72), 72);  // writes still go out
  EXPECT_EQ(server.Read(buf, 72, 1000), 72);
  client.reset();
  EXPECT_EQ(server.Read(buf, 72, 1000), 0);
}

TEST(Vastrel, RefusesUnplainNamesAndMissingServers) {
  EXPECT_EQ(VastrelCreateByChan(72, 3, 0, "PRMSOURCE", -1), nullptr);  // nobody listens
  for (const char* bad : {"", "../x", "a/b", "PRM SOURCE", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}) {
    EXPECT_EQ(vastrel::EndpointPath(bad, 0), "") << bad;
    EXPECT_EQ(VastrelCreateByChan(72, 3, 0, bad, -1), nullptr) << bad;
  }
  EXPECT_EQ(vastrel::EndpointPath("PRMSOURCE", -1), "");
  EXPECT_EQ(VastrelCreateByChan(0, 3, 0, "PRMSOURCE", -1), nullptr);
}

// A socket nobody serves at path, as the member.
bool PlantDeadSocket(const std::string& path) {
  sockaddr_un addr{};
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  const bool bound = vlx::machine::SocketAddress(path, &addr) &&
                     ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  return ::close(fd) == 0 && bound;
}

// In group mode a member's entry at the link's name (a socket it serves, one
// nobody serves, a file) keeps the engine off nothing: the engine's server
// replaces it. The host's client never connects to a member's socket nor
// waits on it; a member's server cannot take the engine's name and is told
// whose it is.
TEST(Vastrel, WhatAMemberPutsAtTheLinksNameGivesWayToTheEngine) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  const std::string path = vastrel::EndpointPath("PRMSOURCE", 0);
  ASSERT_FALSE(path.empty());
  struct Case {
    const char* what;
    std::function<bool()> plant;  // as the member; what it opens stays open
  };
  const Case cases[] = {
      {"a socket the member serves, its queue full",
       [&] { return vlxtest::ListenWithFullQueue(path, SOCK_SEQPACKET); }},
      {"a socket nobody serves", [&] { return PlantDeadSocket(path); }},
      {"a file of the member's", [&] { return ::open(path.c_str(), O_CREAT | O_WRONLY, 0666) >= 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ended however the case ends.
    const std::unique_ptr<pid_t, void (*)(pid_t*)> member(
        new pid_t(vlxtest::KeepAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, c.plant)),
        [](pid_t* pid) {
          if (*pid > 0) ::kill(*pid, SIGKILL);
          delete pid;
        });
    ASSERT_GT(*member, 0);
    // The host's client finds the member's entry: not used, not waited on.
    EXPECT_EQ(VastrelCreateByChan(72, 3, 0, "PRMSOURCE", -1), nullptr);
    vastrel::CVastrelServer server;
    ASSERT_TRUE(server.Listen("PRMSOURCE", 0)) << server.Problem();
    std::unique_ptr<VastrelClient> client(VastrelCreateByChan(72, 3, 0, "PRMSOURCE", -1));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(server.Accept(5000));
    unsigned char message[72] = {7};
    EXPECT_EQ(client->Write(message, 72), 72);
    EXPECT_EQ(server.Read(message, 72, 5000), 72);
    EXPECT_EQ(vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, [] {
                vastrel::CVastrelServer squatter;
                if (squatter.Listen("PRMSOURCE", 0)) return 1;
                return squatter.Problem().find("a socket of uid 0") != std::string::npos ? 0 : 2;
              }),
              0);
  }
  ::unsetenv(vlx::machine::kGroupEnvVar);
}

}  // namespace
