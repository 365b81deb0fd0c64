// Runs the built vlx-reg as an operator would, against this test's machine folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vlxtest/machine.h"
#include "win/registry.h"

extern char** environ;

namespace {

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// Runs vlx-reg with stdin from /dev/null (so it never prompts); extraEnv
// entries ("NAME=value") replace those of this process.
Result Tool(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
  std::string dir = vlxtest::MachineDir();
  std::string outPath = dir + "/tool.out", errPath = dir + "/tool.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv{VLX_REG_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& x : extraEnv) replaced |= entry.substr(0, entry.find('=')) == x.substr(0, x.find('='));
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  Result r;
  pid_t pid = -1;
  int rc = posix_spawn(&pid, VLX_REG_TOOL, &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

std::wstring GetText(const wchar_t* key, const wchar_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return L"<no key>";
  wchar_t buf[256] = {};
  DWORD type = 0, size = sizeof buf - sizeof(wchar_t);
  LSTATUS st = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (st != ERROR_SUCCESS) return L"<missing>";
  return type == REG_SZ ? std::wstring(buf) : L"<not text>";
}

// Every test starts from an empty registry, also when the whole binary runs in one process.
class RegTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(vlx::reg::StoreFile()).parent_path(), ec);
  }
};

const char* const kProxy = "HKLM\\Software\\Marquent Group\\Proxy";
const wchar_t* const kProxyW = L"Software\\Marquent Group\\Proxy";

TEST_F(RegTool, AddQueryAndDeleteValuesAsAnOperatorWould) {
  struct Add {
    std::vector<std::string> args;
    const wchar_t* value;
    DWORD dword;  // expected for REG_DWORD values
  };
  const Add adds[] = {
      {{"add", kProxy, "/v", "Debug", "/t", "REG_DWORD", "/d", "1"}, L"Debug", 1},
      {{"add", "HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy", "/v", "AudioSampleThreshold", "/t",
        "reg_dword", "/d", "0x12C0"},
       L"AudioSampleThreshold",
       4800},
      {{"add", "hklm\\software\\marquent group\\proxy\\", "-v", "MuxDebug", "-t", "REG_DWORD", "-d", "4294967295"},
       L"MuxDebug",
       0xFFFFFFFFu},
  };
  for (const auto& a : adds) {
    Result r = Tool(a.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("completed successfully"), std::string::npos);
    EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyW, a.value, 12345), a.dword);
  }
  ASSERT_EQ(Tool({"add", "HKLM\\Software\\Marquent Group\\Config", "/v", "Path", "/d", "D:\\cfg\\ \"x\""}).code, 0);
  EXPECT_EQ(GetText(L"Software\\Marquent Group\\Config", L"Path"), L"D:\\cfg\\ \"x\"");
  ASSERT_EQ(Tool({"add", kProxy, "/v", "Blob", "/t", "REG_BINARY", "/d", "0a0bff"}).code, 0);
  ASSERT_EQ(Tool({"add", "HKCR\\CLSID\\{1}\\InprocServer32", "/ve", "/d", "/opt/lib/x.so"}).code, 0);
  EXPECT_EQ(GetText(L"Software\\Classes\\CLSID\\{1}\\InprocServer32", nullptr), L"/opt/lib/x.so");

  Result q = Tool({"query", kProxy, "/v", "debug"});
  ASSERT_EQ(q.code, 0) << q.err;
  EXPECT_NE(q.out.find("HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy\n    debug    REG_DWORD    0x1\n"),
            std::string::npos)
      << q.out;
  q = Tool({"query", "HKLM\\Software\\Marquent Group"});
  ASSERT_EQ(q.code, 0) << q.err;
  EXPECT_NE(q.out.find("HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Config\n"), std::string::npos) << q.out;
  q = Tool({"query", "HKLM\\Software\\Marquent Group", "/s"});
  EXPECT_NE(q.out.find("    Path    REG_SZ    D:\\cfg\\ \"x\"\n"), std::string::npos) << q.out;
  EXPECT_NE(q.out.find("    Blob    REG_BINARY    0A0BFF\n"), std::string::npos) << q.out;
  EXPECT_NE(q.out.find("    AudioSampleThreshold    REG_DWORD    0x12c0\n"), std::string::npos) << q.out;

  // Overwriting needs /f when nobody can be asked.
  Result r = Tool({"add", kProxy, "/v", "Debug", "/t", "REG_DWORD", "/d", "0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("/f"), std::string::npos) << r.err;
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyW, L"Debug", 9), 1u);
  ASSERT_EQ(Tool({"add", kProxy, "/v", "Debug", "/t", "REG_DWORD", "/d", "0", "/f"}).code, 0);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyW, L"Debug", 9), 0u);

  // Deleting likewise.
  EXPECT_EQ(Tool({"delete", kProxy, "/v", "Debug"}).code, 1);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyW, L"Debug", 9), 0u);
  ASSERT_EQ(Tool({"delete", kProxy, "/v", "Debug", "/f"}).code, 0);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyW, L"Debug", 9), 9u);
  EXPECT_EQ(Tool({"delete", "HKLM\\Software\\Marquent Group"}).code, 1);
  ASSERT_EQ(Tool({"delete", "HKLM\\Software\\Marquent Group", "/f"}).code, 0);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyW, L"AudioSampleThreshold", 9), 9u);
  EXPECT_EQ(Tool({"query", kProxy}).code, 1);
}

TEST_F(RegTool, BadCommandLinesAndMissingKeysGiveClearErrorsAndExitCodes) {
  ASSERT_EQ(Tool({"add", "HKLM\\Software\\Exists", "/v", "x", "/d", "1"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_DWORD", "/d", "12x"}, 2, "not a 32-bit unsigned number"},
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_DWORD", "/d", "4294967296"}, 2, "not a 32-bit"},
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_DWORD", "/d", "-1"}, 2, "not a 32-bit"},
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_QWORD", "/d", "0x-1"}, 2, "not a 64-bit"},
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_QWORD", "/d", "0x+1"}, 2, "not a 64-bit"},
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_DWORD", "/d", "0x 5"}, 2, "not a 32-bit"},
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_DWORD", "/d", "\t5"}, 2, "not a 32-bit"},
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_DWORD", "/d", "+5"}, 2, "not a 32-bit"},
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_DWORD", "/d", "5 "}, 2, "not a 32-bit"},
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_DWORD", "/d", "0x"}, 2, "not a 32-bit"},
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_QWORD", "/d", "18446744073709551616"}, 2, "not a 64-bit"},
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_DWORD"}, 2, "needs /d"},
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_BINARY", "/d", "abc"}, 2, "even number"},
      {{"add", "HKLM\\Software\\T", "/v", "n", "/t", "REG_FOO", "/d", "1"}, 2, "unknown type"},
      {{"add", "HKXX\\Software\\T", "/v", "n", "/d", "1"}, 2, "invalid key name"},
      {{"add", "HKLM\\Software\\T", "/v"}, 2, "/v needs a value"},
      {{"add", "HKLM\\Software\\T", "/q"}, 2, "unknown switch"},
      {{"query"}, 2, "missing argument"},
      {{"frobnicate", "HKLM"}, 2, "unknown command"},
      {{"query", "HKLM\\Software\\Nope"}, 1, "unable to find"},
      {{"query", "HKLM\\Software\\Exists", "/v", "Nope"}, 1, "unable to find"},
      {{"delete", "HKLM\\Software\\Nope", "/f"}, 1, "unable to find"},
      {{"delete", "HKLM\\Software\\Exists", "/v", "Nope", "/f"}, 1, "unable to find"},
      {{"import", "/nonexistent/file.reg"}, 1, "cannot open"},
      {{"export", "HKLM\\Software\\Nope", "/tmp/never-written.reg"}, 1, "unable to find"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Result r = Tool(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\T", 0, KEY_READ, &k),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegTool, ImportExportRoundTripAndBadFilesChangeNothing) {
  std::string dir = vlxtest::MachineDir();
  const std::string handWritten =
      "REGEDIT4\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy]\n"
      "\"Debug\"=dword:00000001\n"
      "\"Path\"=\"C:\\\\profile\\\\config \\\"main\\\"\"\n"
      "\"Bytes\"=hex:01,02,\\\n"
      "  03\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\AudioMonitor]\n"
      "\"Channel\"=dword:00000002\n";
  WriteFile(dir + "/in.reg", handWritten);
  Result r = Tool({"import", dir + "/in.reg"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\AudioMonitor", L"Channel", 1), 2u);
  EXPECT_EQ(GetText(kProxyW, L"Path"), L"C:\\profile\\config \"main\"");

  ASSERT_EQ(Tool({"export", "HKLM\\Software\\Marquent Group", dir + "/out.reg"}).code, 0);
  std::string exported = ReadFile(dir + "/out.reg");
  EXPECT_NE(exported.find("\"Path\"=\"C:\\\\profile\\\\config \\\"main\\\"\"\n"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"Bytes\"=hex:01,02,03\n"), std::string::npos) << exported;
  // The export file is not overwritten without /y, and the refusal names /y.
  r = Tool({"export", "HKLM\\Software\\Marquent Group", dir + "/out.reg"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("exists, overwrite? Add /y to confirm"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir + "/out.reg"), exported);

  ASSERT_EQ(Tool({"delete", "HKLM\\Software\\Marquent Group", "/f"}).code, 0);
  ASSERT_EQ(Tool({"import", dir + "/out.reg"}).code, 0);
  ASSERT_EQ(Tool({"export", "HKLM\\Software\\Marquent Group", dir + "/out.reg", "/y"}).code, 0);
  EXPECT_EQ(ReadFile(dir + "/out.reg"), exported);

  // A file with a bad line is refused as a whole, with the line named.
  WriteFile(dir + "/bad.reg",
            "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy]\n\"Debug\"=dword:00000005\n"
            "\"Path\"=\"C:\\profile\"\n");
  r = Tool({"import", dir + "/bad.reg"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("line 4"), std::string::npos) << r.err;
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyW, L"Debug", 0), 1u);
}

// A file much longer than one read: every value of it is imported, and a bad
// line at its very end, read long after the first values, still leaves the
// registry as it was.
// An export is written to a new file of its own: a user's file at the name
// its temporary once had ("<file>.part") and a link there stay as they are.
TEST_F(RegTool, AnExportLeavesEveryOtherFileAsItIs) {
  const std::string dir = vlxtest::MachineDir();
  ASSERT_EQ(Tool({"add", "HKLM\\Software\\Marquent Group\\Proxy", "/v", "Debug", "/t", "REG_DWORD", "/d", "5"}).code, 0);
  WriteFile(dir + "/mine.reg.part", "the user's own file");
  WriteFile(dir + "/precious.txt", "precious");
  ASSERT_EQ(::symlink((dir + "/precious.txt").c_str(), (dir + "/linked.reg.part").c_str()), 0);
  for (const char* name : {"mine.reg", "linked.reg"}) {
    SCOPED_TRACE(name);
    const Result r = Tool({"export", "HKLM\\Software\\Marquent Group", dir + "/" + name});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(ReadFile(dir + "/" + name).find("\"Debug\"=dword:00000005"), std::string::npos);
  }
  EXPECT_EQ(ReadFile(dir + "/mine.reg.part"), "the user's own file");
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/linked.reg.part"));
  EXPECT_EQ(ReadFile(dir + "/precious.txt"), "precious");
}

TEST_F(RegTool, ALongFileImportsWholeOrNotAtAll) {
  const std::string dir = vlxtest::MachineDir();
  const wchar_t kLong[] = L"Software\\Marquent Group\\Long";
  std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Long]\n";
  constexpr int kValues = 3000;  // about 300 KiB: many reads
  for (int i = 0; i < kValues; ++i) {
    // 32 bytes, the first one the value's last digit, wrapped onto a second line.
    text += "\"V" + std::to_string(i) + "\"=hex:0" + std::to_string(i % 10);
    for (int b = 1; b < 32; ++b) text += ",ff";
    text += ",\\\n  01\n";
  }
  WriteFile(dir + "/bad.reg", text + "\"Last\"=dword:xyz\n");
  Result r = Tool({"import", dir + "/bad.reg"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("line " + std::to_string(3 + 2 * kValues + 1) + ": dword"), std::string::npos) << r.err;
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLong, 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));

  WriteFile(dir + "/good.reg", text);
  r = Tool({"import", dir + "/good.reg"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLong, 0, KEY_READ, &key), ERROR_SUCCESS);
  for (int i : {0, 1234, kValues - 1}) {
    BYTE data[64];
    DWORD size = sizeof data;
    ASSERT_EQ(RegQueryValueExW(key, (L"V" + std::to_wstring(i)).c_str(), nullptr, nullptr, data, &size), ERROR_SUCCESS)
        << i;
    EXPECT_EQ(size, 33u);
    EXPECT_EQ(data[0], i % 10);
    EXPECT_EQ(data[31], 0xff);
    EXPECT_EQ(data[32], 1);
  }
  RegCloseKey(key);
}

// Import reads regular files of a bounded size only: a FIFO is neither
// waited on nor read, a device is not read without end, a file past the
// registry's own limit is refused before it is read; the help says so.
TEST_F(RegTool, ImportReadsOnlyRegularFilesWithinTheLimit) {
  const std::string dir = vlxtest::MachineDir();
  const std::string fifo = dir + "/in.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir + "/big.reg";
  {
    std::ofstream f(big, std::ios::binary);
    f << "REGEDIT4\n";
  }
  ASSERT_EQ(::truncate(big.c_str(), (64 << 20) + 1), 0);
  // Were the tool to wait on the FIFO, a writer would give it a file it takes.
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        const std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy]\n\"Debug\"=dword:00000009\n";
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(i < 30 ? 100 : 10));
    }
  });
  struct Case {
    std::string file;
    std::string said;
  };
  const Case cases[] = {
      {fifo, "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {big, "is larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    const Result r = Tool({"import", c.file});
    EXPECT_EQ(r.code, 1) << c.file;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.file << ": " << r.err;
    EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << c.file << ": " << r.err;
  }
  // Nobody read the FIFO: let the writer end.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  ::close(reader);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyW, L"Debug", 0), 0u);
  EXPECT_NE(Tool({"/?"}).out.find("at most 64 MiB"), std::string::npos);
}

TEST_F(RegTool, UsesTheMachineFolderNamedByTheEnvironment) {
  std::string other = vlxtest::MachineDir() + "/other-machine";
  Result r = Tool({"add", kProxy, "/v", "Debug", "/t", "REG_DWORD", "/d", "7"}, {"VLX_MACHINE_DIR=" + other});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyW, L"Debug", 0), 0u);
  r = Tool({"query", kProxy, "/v", "Debug"}, {"VLX_MACHINE_DIR=" + other});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("0x7"), std::string::npos);
  EXPECT_NE(ReadFile(other + "/registry/registry.reg").find("\"Debug\"=dword:00000007"), std::string::npos);
}

// The operator sees on the tool's standard error that the store is damaged
// (here: cut short), and the tool's first change keeps the damaged file.
TEST_F(RegTool, ADamagedStoreIsReportedOnStandardErrorAndKept) {
  ASSERT_EQ(Tool({"add", kProxy, "/v", "Debug", "/t", "REG_DWORD", "/d", "1"}).code, 0);
  ASSERT_EQ(Tool({"add", kProxy, "/v", "Name", "/d", "x"}).code, 0);
  const std::string file = vlx::reg::StoreFile();
  std::string text = ReadFile(file);
  text = text.substr(0, text.find("\"Name\""));
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << text; }

  Result r = Tool({"query", kProxy, "/v", "Debug"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
  r = Tool({"add", kProxy, "/v", "Name", "/d", "y", "/f"});
  EXPECT_EQ(r.code, 0) << r.err;
  bool kept = false;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path())) {
    kept = kept || ReadFile(e.path().string()) == text;
  }
  EXPECT_TRUE(kept);
}

}  // namespace
