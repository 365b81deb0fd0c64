// CreateProcess: what the started program really gets (session, descriptors,
// folder, environment, arguments), its handle and exit code, and what is
// refused before anything runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vlxtest/machine.h"
#include "win/machine.h"
#include "win/process.h"
#include "win/winpath.h"

namespace {

namespace fs = std::filesystem;

// Path of the probe program, taken from the VLX_PROCESS_PROBE macro; every command line quotes it.
const std::string kProbe = VLX_PROCESS_PROBE;

// The probe's report: key -> values (arg and fds may repeat).
std::multimap<std::string, std::string> ReadReport(const std::string& path) {
  std::multimap<std::string, std::string> r;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    const size_t eq = line.find('=');
    // Only the first '=' splits a line, so a value may itself contain '='. Lines without any '='
    // are dropped.
    if (eq != std::string::npos) r.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return r;
}

std::string One(const std::multimap<std::string, std::string>& r, const std::string& key) {
  auto it = r.find(key);
  return it == r.end() ? "<none>" : it->second;
}

std::vector<std::string> All(const std::multimap<std::string, std::string>& r, const std::string& key) {
  std::vector<std::string> v;
  // emplace puts equal keys after the existing ones, so the values come out in the order the probe
  // wrote them, for example argv order for "arg".
  for (auto [b, e] = r.equal_range(key); b != e; ++b) v.push_back(b->second);
  return v;
}

// Runs the probe with a command line and flags, waits for its end.
struct Started {
  BOOL created = FALSE;
  DWORD error = 0;
  PROCESS_INFORMATION pi{};
};

// Only creates the process and does not wait; Finish does the waiting. When si is null, an empty
// STARTUPINFOA with only cb set is passed.
Started Start(const std::string& commandLine, DWORD flags, const char* folder = nullptr, STARTUPINFOA* si = nullptr,
          void* env = nullptr, const char* application = nullptr, BOOL inherit = FALSE) {
  Started r;
  // CreateProcessA takes a writable command line, so a copy is passed rather than the caller's
  // string.
  std::string line = commandLine;
  STARTUPINFOA none{};
  none.cb = sizeof none;
  r.created = CreateProcessA(application, line.data(), nullptr, nullptr, inherit, flags, env, folder,
                             si ? si : &none, &r.pi);
  // The error is read straight after the call, before any other call can change the last error.
  r.error = r.created ? 0 : GetLastError();
  return r;
}

void Finish(Started& r) {
  // A fatal assertion here only returns from Finish; the calling test goes on and reads whatever
  // report exists.
  ASSERT_TRUE(r.created) << "error " << r.error;
  // The 20 s bound turns a child that hangs into a failure instead of a stalled test run.
  ASSERT_EQ(WaitForSingleObject(r.pi.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(r.pi.hThread);
  CloseHandle(r.pi.hProcess);
}

std::string Report() { return vlxtest::MachineDir() + "/report.txt"; }

TEST(CreateProcess, DetachedChildHasItsOwnSessionNullStdioAndNoZombie) {
  const std::string folder = vlxtest::MachineDir() + "/work";
  fs::create_directories(folder);
  // Both flags are expected to give the same detached child.
  for (DWORD flags : {DETACHED_PROCESS, CREATE_NO_WINDOW}) {
    SCOPED_TRACE(flags);
    // Removing the old report keeps a stale one from satisfying the checks below.
    fs::remove(Report());
    Started r = Start("\"" + kProbe + "\" " + Report(), flags, folder.c_str());
    Finish(r);
    const auto report = ReadReport(Report());
    EXPECT_NE(One(report, "session"), std::to_string(::getsid(0)));
    EXPECT_NE(One(report, "parent"), std::to_string(::getpid()));
    // Exactly descriptors 0, 1 and 2, each on /dev/null, and no others.
    EXPECT_EQ(One(report, "fds"), "0:/dev/null,1:/dev/null,2:/dev/null,");
    // canonical() matches getcwd, which reports the resolved folder.
    EXPECT_EQ(One(report, "cwd"), fs::canonical(folder).string());
    EXPECT_EQ(One(report, "machine"), vlxtest::MachineDir());
    // Neither the intermediate nor the child is left for us to reap.
    int status = 0;
    errno = 0;
    // waitpid(-1, WNOHANG) failing with ECHILD means this process has no children at all, not even
    // exited ones that are waiting to be reaped.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    DWORD code = 0;
    // The handle of a detached process yields no exit code.
    EXPECT_FALSE(GetExitCodeProcess(r.pi.hProcess, &code));
  }
}

TEST(CreateProcess, WaitedChildGivesStillActiveThenItsExitCode) {
  const std::string hold = vlxtest::MachineDir() + "/go";
  // The probe waits for the "go" file, then reports and exits with 7.
  Started r = Start("\"" + kProbe + "\" --hold " + hold + " " + Report() + " 7", 0);
  ASSERT_TRUE(r.created) << r.error;
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(r.pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // While the process runs, its thread handle is not signalled either.
  EXPECT_EQ(WaitForSingleObject(r.pi.hThread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(GetProcessId(r.pi.hProcess), r.pi.dwProcessId);
  // Creating the hold file releases the probe.
  std::ofstream(hold).put('x');
  // The thread handle names the same object: it is signalled too.
  ASSERT_EQ(WaitForSingleObject(r.pi.hThread, 20000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(r.pi.hProcess, &code));
  EXPECT_EQ(code, 7u);
  const auto report = ReadReport(Report());
  EXPECT_EQ(One(report, "session"), std::to_string(::getsid(0)));
  EXPECT_EQ(One(report, "parent"), std::to_string(::getpid()));
  // With no folder given, the child starts in this process's current directory.
  EXPECT_EQ(One(report, "cwd"), fs::current_path().string());
  CloseHandle(r.pi.hThread);
  CloseHandle(r.pi.hProcess);
}

TEST(TerminateProcess, EndsAHeldChildOrDetachedProcessOnce) {
  // The "never" file is never created, so the probe holds until it is ended.
  const std::string hold = vlxtest::MachineDir() + "/never";
  for (DWORD flags : {DWORD{0}, DETACHED_PROCESS}) {
    SCOPED_TRACE(flags);
    Started r = Start("\"" + kProbe + "\" --hold " + hold + " " + Report() + " 7", flags);
    ASSERT_TRUE(r.created) << r.error;
    // The 200 ms wait only confirms the probe is still holding.
    EXPECT_EQ(WaitForSingleObject(r.pi.hProcess, 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "it holds";
    EXPECT_TRUE(TerminateProcess(r.pi.hProcess, 1));
    ASSERT_EQ(WaitForSingleObject(r.pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    if (flags == 0) {
      ASSERT_TRUE(GetExitCodeProcess(r.pi.hProcess, &code));
      // A terminated child reports 128 plus the signal number, as a shell does for a killed
      // process.
      EXPECT_EQ(code, 128u + SIGKILL);
      // kill(pid, 0) still succeeds on a zombie, so failing here shows the child was reaped as
      // well as ended.
      EXPECT_EQ(::kill(static_cast<pid_t>(r.pi.dwProcessId), 0), -1) << "reaped";
    }
    // Once it has ended there is nothing to end, and no other process (a
    // reused pid) is signalled.
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(r.pi.hProcess, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(r.pi.hThread);
    CloseHandle(r.pi.hProcess);
  }
  // A null handle is refused as well.
  EXPECT_FALSE(TerminateProcess(nullptr, 1));
}

TEST(CreateProcess, ChildWhoseHandlesAreClosedIsStillReaped) {
  Started r = Start("\"" + kProbe + "\" " + Report(), 0);
  ASSERT_TRUE(r.created);
  const pid_t pid = static_cast<pid_t>(r.pi.dwProcessId);
  CloseHandle(r.pi.hThread);
  CloseHandle(r.pi.hProcess);
  // Gone from the process table once the watcher has reaped it.
  while (::kill(pid, 0) == 0) ::usleep(10000);
  EXPECT_EQ(errno, ESRCH);
}

TEST(CreateProcess, HandlesAreNotInheritedUnlessAsked) {
  // It is opened without O_CLOEXEC, and 0 to 2 are taken, so this descriptor is at least 3.
  const int open = ::open("/dev/zero", O_RDONLY);  // inheritable: no close-on-exec
  ASSERT_GE(open, 3);
  for (BOOL inherit : {FALSE, TRUE}) {
    SCOPED_TRACE(inherit);
    fs::remove(Report());
    Started r = Start("\"" + kProbe + "\" " + Report(), 0, nullptr, nullptr, nullptr, nullptr, inherit);
    Finish(r);
    const std::string fds = One(ReadReport(Report()), "fds");
    // The descriptor must show in the child's list exactly when inherit is TRUE.
    EXPECT_EQ(fds.find(std::to_string(open) + ":/dev/zero") != std::string::npos, inherit == TRUE) << fds;
  }
  ::close(open);
}

TEST(CreateProcess, ArgumentsFollowTheQuotingRules) {
  // The command line is "probe" report 0 "a b" c\"d e\\f. The quotes group a b, the backslash
  // before a quote gives c"d, and backslashes not followed by a quote stay literal, so e\\f keeps
  // both of them.
  Started r = Start("\"" + kProbe + "\" " + Report() + " 0 \"a b\" c\\\"d e\\\\f", 0);
  Finish(r);
  const auto args = All(ReadReport(Report()), "arg");
  const std::vector<std::string> expected = {kProbe, Report(), "0", "a b", "c\"d", "e\\\\f"};
  EXPECT_EQ(args, expected);
}

TEST(CreateProcess, EnvironmentGivenOrInheritedAndTheShowState) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  // wShowWindow is honoured only with STARTF_USESHOWWINDOW; the probe sees the value as
  // VLX_START_SHOWWINDOW.
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = 0;  // SW_HIDE
  // An environment block is a run of NUL-terminated strings ended by an empty one; the literal's
  // own final NUL supplies the closing terminator.
  const char block[] = "PROBE_EXTRA=given\0OTHER=1\0";
  // const_cast is needed because the environment parameter is a non-const void*.
  Started r = Start("\"" + kProbe + "\" " + Report(), 0, nullptr, &si, const_cast<char*>(block));
  Finish(r);
  auto report = ReadReport(Report());
  EXPECT_EQ(One(report, "extra"), "given");
  EXPECT_EQ(One(report, "machine"), "-");  // not inherited when a block is given
  EXPECT_EQ(One(report, "show"), "0");

  fs::remove(Report());
  ::setenv("VLX_START_SHOWWINDOW", "5", 1);  // ours is not passed on without the flag
  Started plain = Start("\"" + kProbe + "\" " + Report(), 0);
  ::unsetenv("VLX_START_SHOWWINDOW");
  Finish(plain);
  report = ReadReport(Report());
  EXPECT_EQ(One(report, "show"), "-");
  EXPECT_EQ(One(report, "machine"), vlxtest::MachineDir());
}

TEST(CreateProcess, DrivePathsMapToTheMachineDrives) {
  // DrivesFolder()/c is the folder behind drive c:.
  const std::string profile = vlx::winpath::DrivesFolder() + "/c/profile";
  fs::create_directories(profile);
  fs::copy_file(kProbe, profile + "/corvantis.exe");
  ::chmod((profile + "/corvantis.exe").c_str(), 0755);
  // Both the program and the folder are given as drive paths.
  Started r = Start("c:\\profile\\corvantis.exe " + Report(), DETACHED_PROCESS, "c:\\profile");
  Finish(r);
  const auto report = ReadReport(Report());
  EXPECT_EQ(One(report, "cwd"), fs::canonical(profile).string());
  // argv[0] stays as written on the command line, not as the mapped host path.
  EXPECT_EQ(All(report, "arg").front(), "c:\\profile\\corvantis.exe");
}

TEST(CreateProcess, RefusedProgramsAndFoldersStartNothing) {
  const std::string dir = vlxtest::MachineDir();
  const std::string writable = dir + "/writable";
  fs::copy_file(kProbe, writable);
  ::chmod(writable.c_str(), 0775);
  // Drive c: exists, so "c:\missing.exe" fails on the file and not on the drive.
  fs::create_directories(vlx::winpath::DrivesFolder() + "/c");
  const std::string plain = dir + "/plain";
  fs::copy_file(kProbe, plain);
  ::chmod(plain.c_str(), 0644);
  struct Case {
    std::string program;
    const char* folder;
    DWORD error;
  };
  // A missing file gives FILE_NOT_FOUND, while a missing parent folder gives PATH_NOT_FOUND. A
  // directory given as the program is ACCESS_DENIED, and a missing or relative start folder is
  // ERROR_DIRECTORY.
  const Case cases[] = {
      {dir + "/missing", nullptr, ERROR_FILE_NOT_FOUND},
      {dir + "/nofolder/probe", nullptr, ERROR_PATH_NOT_FOUND},
      {"probe", nullptr, ERROR_FILE_NOT_FOUND},
      {"c:\\missing.exe", nullptr, ERROR_FILE_NOT_FOUND},
      {writable, nullptr, ERROR_ACCESS_DENIED},
      {dir, nullptr, ERROR_ACCESS_DENIED},
      {kProbe, "/no/such/folder", ERROR_DIRECTORY},
      {kProbe, "relative", ERROR_DIRECTORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Started r = Start("\"" + c.program + "\" " + Report(), 0, c.folder);
    EXPECT_FALSE(r.created);
    EXPECT_EQ(r.error, c.error);
    // Each refusal must come before anything runs, so no report appears.
    EXPECT_FALSE(fs::exists(Report()));
  }
  // Not executable: refused for root too, who may run anything with an x bit only.
  Started r = Start("\"" + plain + "\" " + Report(), 0);
  EXPECT_FALSE(r.created);
  EXPECT_EQ(r.error, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists(Report()));
}

TEST(SplitCommandLine, QuotingRules) {
  struct Case {
    std::wstring line;
    std::vector<std::wstring> words;
  };
  // Traced from the cases: 2n backslashes before a quote give n backslashes and the quote toggles
  // quoting. 2n+1 backslashes give n backslashes and a literal quote. Inside quotes, a doubled
  // quote gives one quote.
  const Case cases[] = {
      {L"", {}},
      {L"   ", {}},
      {L"prog", {L"prog"}},
      {L"  prog  a\tb  ", {L"prog", L"a", L"b"}},
      {L"\"c:\\Program Files\\x.exe\" a", {L"c:\\Program Files\\x.exe", L"a"}},
      // The program name takes no escapes.
      {L"c:\\dir\\\"x y\"\\ z", {L"c:\\dir\\x y\\", L"z"}},
      {L"p \"a b c\" d e", {L"p", L"a b c", L"d", L"e"}},
      {L"p \"ab\\\"c\" \"\\\\\" d", {L"p", L"ab\"c", L"\\", L"d"}},
      {L"p a\\\\\\b d\"e f\"g h", {L"p", L"a\\\\\\b", L"de fg", L"h"}},
      {L"p a\\\\\\\"b c d", {L"p", L"a\\\"b", L"c", L"d"}},
      {L"p a\\\\\\\\\"b c\" d e", {L"p", L"a\\\\b c", L"d", L"e"}},
      {L"p a\"b\"\" c d", {L"p", L"ab\"", L"c", L"d"}},
      {L"p \"unterminated arg", {L"p", L"unterminated arg"}},
      {L"p \"\"", {L"p", L""}},
      {L"p trailing\\", {L"p", L"trailing\\"}},
  };
  for (const Case& c : cases) {
    // The message narrows each wide character on its own, which is enough for these ASCII cases.
    EXPECT_EQ(vlx::process::SplitCommandLine(c.line), c.words) << std::string(c.line.begin(), c.line.end());
  }
}

}  // namespace
