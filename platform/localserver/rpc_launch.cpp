// Activation of local servers: the registered LocalServer32 program is started
// with "-Embedding" when no server listens, one launcher at a time, and the
// client waits a bounded time for its class to be served.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "rpc_client.h"
#include "rpc_internal.h"
#include "rpc_transport.h"
#include "vlx/trustedfile.h"
#include "win/registry.h"
#include "win/text.h"

extern char** environ;

namespace vlx::com {
namespace {

std::atomic<DWORD> g_startTimeoutMs{30000};
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// A connection that a stopping server closes at once is retried with a new server.
constexpr int kActivationAttempts = 3;

using Clock = std::chrono::steady_clock;

// True once the process has ended (gone, or a zombie waiting for its parent).
bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  const char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

// The program of a LocalServer32 value: the text up to the end, or the quoted part.
std::wstring ProgramOf(const std::wstring& value) {
  if (!value.empty() && value[0] == L'"') {
    const size_t end = value.find(L'"', 1);
    return value.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
  }
  return value;
}

// Opens the registered program for running exactly the file that was checked.
HRESULT CheckProgram(const std::string& path, TrustedFile* program, std::wstring* why) {
  const std::wstring shown = L"the registered server '" + vlx::text::FromUtf8(path) + L"'";
  std::string reason;
  switch (OpenTrustedFile(path, program, &reason)) {
    case ERROR_SUCCESS: break;
    case ERROR_BAD_PATHNAME: *why = shown + L" is not an absolute path"; return CO_E_APPNOTFOUND;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: *why = shown + L" does not exist"; return CO_E_APPNOTFOUND;
    default:
      *why = shown + L" is not started: " + vlx::text::FromUtf8(reason);
      return E_ACCESSDENIED;
  }
  struct stat sb {};
  if (::fstat(program->Fd(), &sb) != 0 || (sb.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
    *why = shown + L" is not executable";
    return CO_E_APPNOTFOUND;
  }
  return S_OK;
}

// Starts the program detached from this process (it is not our child, so it
// outlives us and leaves no zombie); returns its pid or -1 with *error.
pid_t StartDetached(const TrustedFile& program, int* error) {
  std::string arg0 = program.Path();
  std::string arg1 = "-Embedding";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    *error = errno;
    return -1;
  }
  const pid_t middle = ::fork();
  if (middle < 0) {
    *error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (middle == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    const pid_t server = ::fork();
    if (server != 0) ::_exit(server < 0 ? 1 : 0);
    // The server starts with no signal blocked or ignored, whatever the client
    // had (a client that waits for SIGTERM blocks it): it must end on SIGTERM.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const pid_t self = ::getpid();
    (void)!::write(report[1], &self, sizeof self);
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull > 0) {
      ::dup2(devnull, 0);
      ::close(devnull);
    }
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    ExecTrustedFile(program, argv, environ);
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t server = -1;
  int execError = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &server, sizeof server);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof server)) {
    ::close(report[0]);
    *error = ECHILD;
    return -1;
  }
  do {
    n = ::read(report[0], &execError, sizeof execError);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof execError)) {
    *error = execError;
    return -1;
  }
  return server;
}

// Waits for the class's server to listen: S_OK with the connection, or
// CO_E_SERVER_EXEC_FAILURE once the server has died or the deadline has passed.
HRESULT WaitForServer(REFCLSID clsid, pid_t server, Clock::time_point deadline,
                      std::shared_ptr<rpc::ClientConnection>* out, std::wstring* why) {
  for (;;) {
    const HRESULT hr = rpc::ConnectToServer(clsid, out, why);
    if (hr != S_FALSE) return hr;
    // What still stands at the class's name, when something does.
    const std::wstring standing = why->empty() ? L"" : L" (" + *why + L")";
    if (server > 0 && ProcessGone(server)) {
      *why = L"the server ended before it registered its class" + standing;
      return CO_E_SERVER_EXEC_FAILURE;
    }
    if (Clock::now() >= deadline) {
      *why = L"the server did not register its class within " + std::to_wstring(g_startTimeoutMs.load()) + L" ms" +
             standing;
      return CO_E_SERVER_EXEC_FAILURE;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The launchers' lock for a class, taken within the deadline.
class LaunchLock {
 public:
  LaunchLock(REFCLSID clsid, Clock::time_point deadline) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    bool held = false;
    fd_ = rpc::TakeLockFile(rpc::ClassLaunchLockPath(clsid), std::max(wait, std::chrono::milliseconds(0)), &held, &why_);
    if (held) why_ = "another client is starting the server and did not finish in time: " + why_;
  }
  ~LaunchLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  LaunchLock(const LaunchLock&) = delete;
  LaunchLock& operator=(const LaunchLock&) = delete;
  bool Held() const { return fd_ >= 0; }
  const std::string& Why() const { return why_; }

 private:
  int fd_ = -1;
  std::string why_;
};

// A connection to the class's server, starting it when none listens.
HRESULT ConnectOrLaunch(REFCLSID clsid, Clock::time_point deadline, std::shared_ptr<rpc::ClientConnection>* out,
                        std::wstring* why) {
  HRESULT hr = rpc::ConnectToServer(clsid, out, why);
  if (hr != S_FALSE) return hr;
  std::wstring value;
  if (!detail::ReadClassKeyText(clsid, L"LocalServer32", &value)) {
    *why = L"the class has no LocalServer32 program registered";
    return REGDB_E_CLASSNOTREG;
  }
  TrustedFile program;
  hr = CheckProgram(vlx::text::ToUtf8(ProgramOf(value)), &program, why);
  if (FAILED(hr)) return hr;
  LaunchLock lock(clsid, deadline);
  if (!lock.Held()) {
    *why = vlx::text::FromUtf8(lock.Why());
    return CO_E_SERVER_EXEC_FAILURE;
  }
  // Another launcher may have started it while we waited for the lock.
  hr = rpc::ConnectToServer(clsid, out, why);
  if (hr != S_FALSE) return hr;
  int error = 0;
  const pid_t server = StartDetached(program, &error);
  if (server < 0) {
    *why = L"the server '" + vlx::text::FromUtf8(program.Path()) + L"' could not be started: " +
           vlx::text::FromUtf8(std::strerror(error));
    return CO_E_SERVER_EXEC_FAILURE;
  }
  return WaitForServer(clsid, server, deadline, out, why);
}

}  // namespace

void SetLocalServerStartTimeout(DWORD ms) { g_startTimeoutMs = ms; }
DWORD LocalServerStartTimeout() { return g_startTimeoutMs; }

std::wstring ModuleFileName() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::wstring() : vlx::text::FromUtf8(exe.string());
}

namespace detail {

HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv, std::wstring* why) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g_startTimeoutMs.load());
  HRESULT hr = CO_E_SERVER_EXEC_FAILURE;
  for (int attempt = 0; attempt < kActivationAttempts; ++attempt) {
    std::shared_ptr<rpc::ClientConnection> connection = rpc::CachedConnection(clsid);
    if (!connection) {
      hr = ConnectOrLaunch(clsid, deadline, &connection, why);
      if (FAILED(hr)) return hr;
      rpc::CacheConnection(clsid, connection);
    }
    hr = connection->GetClassObject(clsid, riid, ppv);
    // A server that is ending (or just ended) gives way to a new one.
    if (hr != CO_E_SERVER_STOPPING && hr != RPC_E_DISCONNECTED) return hr;
    rpc::CacheConnection(clsid, nullptr);
    *why = L"the server was ending; a new one is started";
    std::this_thread::sleep_for(kPollInterval);
  }
  return hr;
}

}  // namespace detail

namespace {

// The COM runtime asks this area for the class objects no library serves.
[[maybe_unused]] const bool g_servedClassObjects =
    (detail::SetServedClassObjects({&detail::FindRegisteredClassObject, &detail::GetLocalServerClassObject}), true);

}  // namespace
}  // namespace vlx::com
