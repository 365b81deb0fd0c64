// Named pipes: the server's non-blocking poll cycle, whole messages, the
// error codes of each state, and the owner-only socket.
#include "win/namedpipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vlx/machinepeer.h"
#include "vlxtest/machine.h"
#include "vlxtest/otheruser.h"
#include "win/machine.h"

namespace {

constexpr const char* kName = "\\\\.\\pipe\\rtp/TestPipe00";

HANDLE MakeServer() {
  return CreateNamedPipeA(kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, 4096,
                          4096, 0, nullptr);
}

// Opens the way to the test pipe's socket for another user, so that only the
// credential check stands; its path.
std::string OpenTheWayToThePipe() {
  const std::string path = vlx::pipe::SocketPath(kName);
  for (const std::string& p : {vlxtest::MachineDir(), vlxtest::MachineDir() + "/run", vlxtest::MachineDir() + "/run/pipe"}) {
    EXPECT_EQ(::chmod(p.c_str(), 0755), 0) << p;
  }
  EXPECT_EQ(::chmod(path.c_str(), 0666), 0) << path;
  return path;
}

HANDLE MakeClient() { return CreateFileA(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr); }

// The error a call left, with the call's result checked to be FALSE.
DWORD FailureOf(BOOL result) {
  EXPECT_FALSE(result);
  return GetLastError();
}

TEST(NamedPipe, NonBlockingServerCycleReportsEachState) {
  HANDLE server = MakeServer();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FailureOf(ConnectNamedPipe(server, nullptr)), ERROR_PIPE_LISTENING);
  char buffer[64];
  DWORD n = 0;
  EXPECT_EQ(FailureOf(ReadFile(server, buffer, sizeof buffer, &n, nullptr)), ERROR_PIPE_LISTENING);

  ULONG pid = 0, uid = 0;
  BOOL thisUser = FALSE;
  EXPECT_EQ(FailureOf(GetNamedPipeClientProcessId(server, &pid)), ERROR_PIPE_LISTENING);
  EXPECT_EQ(FailureOf(VlxGetNamedPipeClientUser(server, &uid, &thisUser)), ERROR_PIPE_LISTENING);

  HANDLE client = MakeClient();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FailureOf(ConnectNamedPipe(server, nullptr)), ERROR_PIPE_CONNECTED);
  EXPECT_EQ(FailureOf(ConnectNamedPipe(server, nullptr)), ERROR_PIPE_CONNECTED);
  EXPECT_EQ(FailureOf(ReadFile(server, buffer, sizeof buffer, &n, nullptr)), ERROR_NO_DATA);
  // The client as the kernel recorded it: this process, this user.
  ASSERT_TRUE(GetNamedPipeClientProcessId(server, &pid));
  EXPECT_EQ(pid, static_cast<ULONG>(::getpid()));
  ASSERT_TRUE(VlxGetNamedPipeClientUser(server, &uid, &thisUser));
  EXPECT_EQ(uid, static_cast<ULONG>(::geteuid()));
  EXPECT_TRUE(thisUser);

  // Two writes are two reads, whole.
  ASSERT_TRUE(WriteFile(client, "first", 5, &n, nullptr));
  EXPECT_EQ(n, 5u);
  ASSERT_TRUE(WriteFile(client, "second!", 7, &n, nullptr));
  ASSERT_TRUE(ReadFile(server, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "first");
  ASSERT_TRUE(ReadFile(server, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "second!");

  // A message longer than the buffer comes in parts, each but the last with ERROR_MORE_DATA.
  ASSERT_TRUE(WriteFile(client, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(FailureOf(ReadFile(server, buffer, 4, &n, nullptr)), ERROR_MORE_DATA);
  EXPECT_EQ(std::string(buffer, n), "0123");
  EXPECT_EQ(FailureOf(ReadFile(server, buffer, 4, &n, nullptr)), ERROR_MORE_DATA);
  ASSERT_TRUE(ReadFile(server, buffer, 4, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "89");

  // Replies reach the client.
  ASSERT_TRUE(WriteFile(server, "ack", 3, &n, nullptr));
  ASSERT_TRUE(ReadFile(client, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "ack");

  // The client goes: the server sees a broken pipe, then listens again.
  ASSERT_TRUE(WriteFile(client, "last", 4, &n, nullptr));
  CloseHandle(client);
  EXPECT_EQ(FailureOf(ConnectNamedPipe(server, nullptr)), ERROR_NO_DATA);
  ASSERT_TRUE(ReadFile(server, buffer, sizeof buffer, &n, nullptr));  // what was sent before is still read
  EXPECT_EQ(std::string(buffer, n), "last");
  EXPECT_EQ(FailureOf(ReadFile(server, buffer, sizeof buffer, &n, nullptr)), ERROR_BROKEN_PIPE);
  EXPECT_EQ(FailureOf(WriteFile(server, "x", 1, &n, nullptr)), ERROR_NO_DATA);
  EXPECT_TRUE(FlushFileBuffers(server));
  EXPECT_TRUE(DisconnectNamedPipe(server));
  EXPECT_EQ(FailureOf(ConnectNamedPipe(server, nullptr)), ERROR_PIPE_LISTENING);

  // The same instance serves the next client.
  client = MakeClient();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FailureOf(ConnectNamedPipe(server, nullptr)), ERROR_PIPE_CONNECTED);
  CloseHandle(client);
  CloseHandle(server);
}

TEST(NamedPipe, ClientErrorsAndServerUniqueness) {
  EXPECT_EQ(MakeClient(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(WaitNamedPipeA(kName, 100));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateFileA("C:\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(CreateNamedPipeA("\\\\.\\pipe\\..", PIPE_ACCESS_DUPLEX, PIPE_NOWAIT, 1, 0, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

  HANDLE server = MakeServer();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WaitNamedPipeA(kName, 100));
  EXPECT_EQ(MakeServer(), INVALID_HANDLE_VALUE);  // one live server per name
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  CloseHandle(server);
  EXPECT_FALSE(WaitNamedPipeA(kName, 100));  // closing the server removes the name
}

TEST(NamedPipe, SocketIsOwnerOnlyAndADeadServersSocketIsReplaced) {
  const std::string path = vlx::pipe::SocketPath(kName);
  ASSERT_EQ(path, vlxtest::MachineDir() + "/run/pipe/rtp%2fTestPipe00");
  HANDLE server = MakeServer();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CloseHandle(server);

  // A socket nobody listens on, as a crashed server leaves it.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  server = MakeServer();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = MakeClient();
  EXPECT_NE(client, INVALID_HANDLE_VALUE);
  CloseHandle(client);
  CloseHandle(server);

  // Something that is not a socket is never replaced.
  ASSERT_EQ(::symlink("/tmp", path.c_str()), 0);
  EXPECT_EQ(MakeServer(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ::unlink(path.c_str());
}

TEST(NamedPipe, AnotherUsersClientIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  HANDLE server = MakeServer();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const std::string path = OpenTheWayToThePipe();
  // The other user comes twice from one process, then once from another.
  auto intrude = [&path](int times) {
    return [&path, times] {
      for (int k = 0; k < times; ++k) {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
        ::send(fd, "intruder", 8, 0);
      }
      return 0;
    };
  };
  auto refusals = [] {
    std::ifstream f(vlx::machine::LogFolder() + "/eventlog.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
      if (line.find("rtp/TestPipe00': refused a client of another user (pid ") !=
          std::string::npos)
        lines.push_back(line);
    return lines;
  };
  char buffer[16];
  DWORD n = 0;
  for (int times : {2, 1}) {
    ASSERT_EQ(vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {}, intrude(times)), 0);  // it reached the socket
    EXPECT_EQ(FailureOf(ConnectNamedPipe(server, nullptr)), ERROR_PIPE_LISTENING);
    EXPECT_EQ(FailureOf(ReadFile(server, buffer, sizeof buffer, &n, nullptr)), ERROR_PIPE_LISTENING);
  }
  // Once per peer.
  const auto logged = refusals();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("uid 65534)"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0], logged[1]);
  // The owner's client is still served.
  HANDLE client = MakeClient();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FailureOf(ConnectNamedPipe(server, nullptr)), ERROR_PIPE_CONNECTED);
  CloseHandle(client);
  CloseHandle(server);
}

// In group mode a member reaches the owner's pipe also when the machine
// group is only one of its supplementary groups (the same rule as every
// other socket of the machine); a user outside the group does not.
TEST(NamedPipe, AMemberByASupplementaryGroupIsServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  HANDLE server = MakeServer();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const std::string path = OpenTheWayToThePipe();
  // Connects, sends its text and (when it stays) waits until the server lets it go.
  auto client = [&path](const char* text, bool stay) {
    return [&path, text, stay] {
      int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
      sockaddr_un addr{};
      if (!vlx::machine::SocketAddress(path, &addr)) return 3;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
      ::send(fd, text, std::strlen(text), 0);
      char b;
      while (stay && ::recv(fd, &b, 1, 0) > 0) {
      }
      ::close(fd);
      return 0;
    };
  };
  char buffer[16] = {};
  DWORD n = 0;
  ASSERT_EQ(vlxtest::RunAsUser(vlxtest::kNobodyUid, 12345, {12346}, client("outsider", false)), 0);
  EXPECT_EQ(FailureOf(ConnectNamedPipe(server, nullptr)), ERROR_PIPE_LISTENING);
  int memberRc = -1;
  std::thread member([&] {
    memberRc = vlxtest::RunAsUser(vlxtest::kNobodyUid, 12345, {vlxtest::kNogroupGid}, client("member", true));
  });
  DWORD state = 0;
  for (int i = 0; i < 500 && (state = FailureOf(ConnectNamedPipe(server, nullptr))) == ERROR_PIPE_LISTENING; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state, static_cast<DWORD>(ERROR_PIPE_CONNECTED));
  for (int i = 0; i < 500 && !ReadFile(server, buffer, sizeof buffer, &n, nullptr); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(std::string(buffer, n), "member");
  // Admitted, but not this user: the server can tell.
  ULONG uid = 0;
  BOOL thisUser = TRUE;
  ASSERT_TRUE(VlxGetNamedPipeClientUser(server, &uid, &thisUser));
  EXPECT_EQ(uid, vlxtest::kNobodyUid);
  EXPECT_FALSE(thisUser);
  DisconnectNamedPipe(server);
  member.join();
  EXPECT_EQ(memberRc, 0);
  CloseHandle(server);
  ::unsetenv(vlx::machine::kGroupEnvVar);
}

// In group mode a member binds the pipe's name before the owner's server
// starts: the owner's client never talks to it, and the owner's server takes
// the name back (run/pipe is the owner's), so the owner's client reaches it.
TEST(NamedPipe, AMembersSocketAtThePipesNameIsNeitherBelievedNorKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  const std::string path = vlx::pipe::SocketPath(kName);
  ASSERT_FALSE(path.empty());
  int bound[2], done[2];
  ASSERT_EQ(::pipe(bound), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::thread member([&] {
    vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, [&] {
      const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
      sockaddr_un addr{};
      const bool listening = vlx::machine::SocketAddress(path, &addr) &&
                             ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                             ::chmod(path.c_str(), 0660) == 0 && ::listen(fd, 8) == 0;
      (void)!::write(bound[1], listening ? "y" : "n", 1);
      char c;
      (void)!::read(done[0], &c, 1);
      return 0;
    });
  });
  char listening = 0;
  ASSERT_EQ(::read(bound[0], &listening, 1), 1);
  ASSERT_EQ(listening, 'y');

  SetLastError(0);
  EXPECT_EQ(MakeClient(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE server = MakeServer();
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE client = MakeClient();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(client, "owner", 5, &n, nullptr));
  for (int i = 0; i < 500 && FailureOf(ConnectNamedPipe(server, nullptr)) == ERROR_PIPE_LISTENING; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  char buffer[16] = {};
  for (int i = 0; i < 500 && !ReadFile(server, buffer, sizeof buffer, &n, nullptr); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(std::string(buffer, n), "owner");
  (void)!::write(done[1], "x", 1);
  member.join();
  CloseHandle(client);
  CloseHandle(server);
  for (int fd : {bound[0], bound[1], done[0], done[1]}) ::close(fd);
  ::unsetenv(vlx::machine::kGroupEnvVar);
}

TEST(NamedPipe, BlockingServerWaitsForItsClient) {
  HANDLE server = CreateNamedPipeA(kName, PIPE_ACCESS_DUPLEX, PIPE_WAIT, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::thread client([] {
    HANDLE c = MakeClient();
    DWORD n = 0;
    WriteFile(c, "hello", 5, &n, nullptr);
    char reply[8];
    ReadFile(c, reply, sizeof reply, &n, nullptr);
    CloseHandle(c);
  });
  EXPECT_TRUE(ConnectNamedPipe(server, nullptr));
  char buffer[16];
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(server, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "hello");
  ASSERT_TRUE(WriteFile(server, "ok", 2, &n, nullptr));
  client.join();
  CloseHandle(server);
}

}  // namespace
