// The configuration pipe of a running emulator: SystemInfo requests copy the
// system description file, and unsafe requests copy nothing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "emulator_client.h"
#include "vlxtest/files.h"
#include "vlxtest/otheruser.h"
#include "vlxtest/registry.h"
#include "vlx/machinepeer.h"
#include "win/machine.h"
#include "win/registry.h"

using namespace emutest;

namespace {

using vlxtest::ReadText;
using vlxtest::WriteText;

// The configuration pipe's name. Start and the member test both open it, and the member test also
// turns it into the socket path behind it.
const std::string kConfigPipe = "\\\\.\\pipe\\rtp/XmlServer";

// The host folder that holds one subfolder per emulated drive letter. A request path such as
// c:/temp/si.xml lands at Drives() + "/c/temp/si.xml".
std::string Drives() { return vlxtest::MachineDir() + "/drives"; }

class ConfigPipe : public testing::Test {
 protected:
  // Tests write their fixture files before calling Start, because the emulator launches here. The
  // zero-timeout WaitNamedPipeA is polled until the pipe exists, since opening it any earlier
  // would fail.
  void Start() {
    emulator_ = std::make_unique<EmulatorProcess>();
    ASSERT_TRUE(WaitUntil([] { return WaitNamedPipeA(kConfigPipe.c_str(), 0) != FALSE; }));
    pipe_ = CreateFileA(kConfigPipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe_, INVALID_HANDLE_VALUE);
  }
  // emulator_ stays null when a test skips before creating it, so Stop is called only when it
  // exists. The pipe is closed first, and Stop must return 0.
  void TearDown() override {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    if (emulator_) {
      EXPECT_EQ(emulator_->Stop(), 0);
    }
  }

  // Sends a 32-bit word and the text; true when 4 zero bytes came back.
  bool Send(const std::string& text) {
    // The four bytes in front of the text are never read as text: a message of exactly these four
    // bytes counts as empty. The member test sends Word(0) there and is answered the same way.
    const std::string message = Word(0xA5A5A5A5u) + text;
    DWORD n = 0;
    if (!WriteFile(pipe_, message.data(), static_cast<DWORD>(message.size()), &n, nullptr)) return false;
    // The buffer is larger than four bytes, so a longer reply shows up as n != 4 rather than being
    // cut short.
    char reply[16];
    if (!ReadFile(pipe_, reply, sizeof reply, &n, nullptr)) return false;
    // Refused and malformed requests get the same four zero bytes, so true only means the emulator
    // answered. Whether a copy happened is judged from the files.
    return n == 4 && std::string(reply, 4) == std::string(4, '\0');
  }

  std::string Log() { return ReadText(vlxtest::MachineDir() + "/logs/vlx-serrat.log"); }

  std::unique_ptr<EmulatorProcess> emulator_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

TEST_F(ConfigPipe, SystemInfoRequestsCopyTheDescription) {
  WriteText(Drives() + "/c/profile/config/systemInfo.xml", "<SystemInfo version='1'/>");
  std::filesystem::create_directories(Drives() + "/c/temp");
  Start();
  ASSERT_TRUE(Send("<SystemInfo Filename=\"c:/temp/si.xml\"/>"));
  EXPECT_EQ(ReadText(Drives() + "/c/temp/si.xml"), "<SystemInfo version='1'/>");
  struct stat st{};
  ASSERT_EQ(::stat((Drives() + "/c/temp/si.xml").c_str(), &st), 0);
  // The copy is written with mode 0600, readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Any root whose name begins the same way is a request; a leading blank is not.
  ASSERT_TRUE(Send("<SystemInformation Filename='C:\\temp\\other.xml'></SystemInformation>"));
  EXPECT_TRUE(std::filesystem::exists(Drives() + "/c/temp/other.xml"));
  ASSERT_TRUE(Send(" <SystemInfo Filename=\"c:/temp/blank.xml\"/>"));
  // A message of 4 bytes has no text; every message is answered.
  ASSERT_TRUE(Send(""));
  EXPECT_FALSE(std::filesystem::exists(Drives() + "/c/temp/blank.xml"));
}

TEST_F(ConfigPipe, ShortMessagesNeverReadAnEarlierMessagesText) {
  WriteText(Drives() + "/c/profile/config/systemInfo.xml", "<SystemInfo/>");
  std::filesystem::create_directories(Drives() + "/c/temp");
  Start();
  // The 200 trailing blanks fill the receive buffer with this request's full text. A shorter
  // message that reused those stale bytes would parse as a complete request and copy a.xml again.
  ASSERT_TRUE(Send("<SystemInfo Filename=\"c:/temp/a.xml\"/>" + std::string(200, ' ')));
  ASSERT_TRUE(std::filesystem::remove(Drives() + "/c/temp/a.xml"));
  // The same beginning without the rest: malformed, nothing copied.
  ASSERT_TRUE(Send("<SystemInfo"));
  EXPECT_FALSE(std::filesystem::exists(Drives() + "/c/temp/a.xml"));
  EXPECT_NE(Log().find("Error loading XML from SystemInfo request message"), std::string::npos);
}

TEST_F(ConfigPipe, UnsafeOrBrokenRequestsCopyNothing) {
  WriteText(Drives() + "/c/profile/config/systemInfo.xml", "<SystemInfo/>");
  std::filesystem::create_directories(Drives() + "/c/temp");
  const std::string outside = vlxtest::MachineDir() + "/outside.txt";
  WriteText(outside, "keep");
  // link.xml points outside the drive. Writing through it would replace "keep", which is checked
  // below.
  ASSERT_EQ(::symlink(outside.c_str(), (Drives() + "/c/temp/link.xml").c_str()), 0);
  Start();
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"climbing out of the drive", "<SystemInfo Filename=\"c:/temp/../../../outside.txt\"/>"},
      {"a host path", "<SystemInfo Filename=\"/tmp/si.xml\"/>"},
      {"a link at the target", "<SystemInfo Filename=\"c:/temp/link.xml\"/>"},
      {"no file name", "<SystemInfo/>"},
      {"a folder that does not exist", "<SystemInfo Filename=\"c:/nowhere/si.xml\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Send(c.text));
  }
  // Without the closing "/>" the XML does not load, and the loading error is logged instead of a
  // copy.
  EXPECT_TRUE(Send("<SystemInfo Filename=\"c:/temp/x.xml\""));  // malformed
  EXPECT_EQ(ReadText(outside), "keep");
  // The check only fails if /tmp/si.xml holds the description, so an unrelated file already at
  // that path does not matter.
  EXPECT_FALSE(std::filesystem::exists("/tmp/si.xml") && ReadText("/tmp/si.xml") == "<SystemInfo/>");
  EXPECT_FALSE(std::filesystem::exists(Drives() + "/c/temp/x.xml"));
  const std::string log = Log();
  EXPECT_NE(log.find("Error copying file 'C:\\profile\\config\\systemInfo.xml' to 'c:\\temp\\link.xml'"),
            std::string::npos) << log;
  // The request without a Filename shows up in the log as a copy to an empty target.
  EXPECT_NE(log.find("Error copying file 'C:\\profile\\config\\systemInfo.xml' to ''"), std::string::npos);
  EXPECT_NE(log.find("Error loading XML from SystemInfo request message"), std::string::npos);
}

// A member of the machine group, whom the pipe admits, never chooses a file
// the emulator's user writes: its request is answered as every message is,
// copies nothing, and the refusal is logged with its pid and uid. The
// emulator's own user is still served.
TEST_F(ConfigPipe, AMembersRequestCopiesNothing) {
  // Switching the uid and gid in RunAsUser needs root, so the test is skipped otherwise, before
  // any emulator exists.
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  WriteText(Drives() + "/c/profile/config/systemInfo.xml", "<SystemInfo/>");
  WriteText(Drives() + "/c/data/important.txt", "the owner's data");
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  // The pipe serves one client at a time: the member's comes first.
  emulator_ = std::make_unique<EmulatorProcess>();
  ASSERT_TRUE(WaitUntil([] { return WaitNamedPipeA(kConfigPipe.c_str(), 0) != FALSE; }));
  // The member connects to the socket behind the pipe name directly, as a SOCK_SEQPACKET client,
  // from inside the child.
  const std::string socket = vlx::pipe::SocketPath(kConfigPipe);
  // The lambda runs as the nobody user in nogroup. Each failing step returns its own code (3
  // address, 2 connect, 4 send, 5 reply) and 0 means every request was answered.
  const int rc = vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, [&socket] {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    if (!vlx::machine::SocketAddress(socket, &addr)) return 3;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
    // One path names an existing file to overwrite and the other a new file. Afterwards the first
    // must keep its text and the second must not exist.
    for (const char* path : {"C:\\data\\important.txt", "c:/data/new.txt"}) {
      const std::string message = Word(0) + "<SystemInfo Filename=\"" + path + "\"/>";
      if (::send(fd, message.data(), message.size(), 0) != static_cast<ssize_t>(message.size())) return 4;
      char reply[16];
      if (::recv(fd, reply, sizeof reply, 0) != 4 || std::string(reply, 4) != std::string(4, '\0')) return 5;
    }
    ::close(fd);
    return 0;
  });
  EXPECT_EQ(rc, 0);
  pipe_ = CreateFileA(kConfigPipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe_, INVALID_HANDLE_VALUE);
  // The emulator's own user, connecting through the same pipe once the member has gone, is still
  // served.
  ASSERT_TRUE(Send("<SystemInfo Filename=\"c:/data/si.xml\"/>"));
  EXPECT_EQ(ReadText(Drives() + "/c/data/si.xml"), "<SystemInfo/>");
  EXPECT_EQ(ReadText(Drives() + "/c/data/important.txt"), "the owner's data");
  EXPECT_FALSE(std::filesystem::exists(Drives() + "/c/data/new.txt"));
  const std::string log = Log();
  EXPECT_NE(log.find("SystemInfo request refused: the client (pid "), std::string::npos) << log;
  EXPECT_NE(log.find(", uid 65534) is not the emulator's user"), std::string::npos) << log;
  ::unsetenv(vlx::machine::kGroupEnvVar);
}

TEST_F(ConfigPipe, TheRegistryNamesTheConfigurationFolder) {
  // With Config\Path set to D:\cfg\, the description is read from Drives()/d/cfg rather than
  // c/profile/config, as the copied drive='d' text shows.
  ASSERT_EQ(vlxtest::SetRegText(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Config", L"Path", L"D:\\cfg\\"),
            ERROR_SUCCESS);
  WriteText(Drives() + "/d/cfg/systemInfo.xml", "<SystemInfo drive='d'/>");
  std::filesystem::create_directories(Drives() + "/c/temp");
  Start();
  ASSERT_TRUE(Send("<SystemInfo Filename=\"c:/temp/si.xml\"/>"));
  EXPECT_EQ(ReadText(Drives() + "/c/temp/si.xml"), "<SystemInfo drive='d'/>");
}

}  // namespace
