// The service side: ServiceMain on its own thread, controls on the
// dispatcher's, states told to the manager with systemd's notification
// protocol. SIGTERM is caught by a handler that only writes to a pipe, so it
// reaches the dispatcher whichever thread the kernel gives it to.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "servicedb.h"
#include "win/text.h"
#include "win/winsvc.h"

struct VlxServiceStatus {
  std::mutex lock;
  LPHANDLER_FUNCTION_EX handlerEx = nullptr;
  LPHANDLER_FUNCTION handler = nullptr;
  void* context = nullptr;
  DWORD state = 0;
};

namespace {

constexpr char kStopSignal = 'T';
constexpr char kReportedStopped = 'S';
constexpr char kMainReturned = 'M';

VlxServiceStatus g_status;
std::atomic<int> g_wake{-1};  // write end of the dispatcher's pipe
std::atomic<bool> g_dispatching{false};

void Wake(char why) {
  const int fd = g_wake.load();
  if (fd >= 0) (void)!::write(fd, &why, 1);
}

void OnTerm(int) {
  const int saved = errno;
  Wake(kStopSignal);
  errno = saved;
}

// The text a state tells the manager.
std::string NotifyText(const SERVICE_STATUS& s) {
  std::string text;
  switch (s.dwCurrentState) {
    case SERVICE_START_PENDING:
      text = "STATUS=Starting";
      break;
    case SERVICE_RUNNING:
      text = "READY=1\nSTATUS=Running";
      break;
    case SERVICE_STOP_PENDING:
      text = "STOPPING=1\nSTATUS=Stopping";
      break;
    case SERVICE_STOPPED:
      text = "STATUS=Stopped";
      if (s.dwWin32ExitCode != 0) {
        text += " (error " + std::to_string(s.dwWin32ExitCode);
        if (s.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
          text += ", service code " + std::to_string(s.dwServiceSpecificExitCode);
        }
        text += ")";
      }
      break;
    default:
      return {};
  }
  // A pending state's wait hint lengthens the manager's time-out.
  if ((s.dwCurrentState == SERVICE_START_PENDING || s.dwCurrentState == SERVICE_STOP_PENDING) && s.dwWaitHint > 0) {
    text += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(s.dwWaitHint) * 1000u);
  }
  return text;
}

void Control(DWORD control) {
  LPHANDLER_FUNCTION_EX handlerEx;
  LPHANDLER_FUNCTION handler;
  void* context;
  {
    std::lock_guard<std::mutex> l(g_status.lock);
    handlerEx = g_status.handlerEx;
    handler = g_status.handler;
    context = g_status.context;
  }
  if (handlerEx) {
    handlerEx(control, 0, nullptr, context);
  } else if (handler) {
    handler(control);
  }
}

// ServiceMain's arguments: the service's name, then those StartService gave.
std::vector<std::string> MainArgs(const std::wstring& name) {
  std::vector<std::string> args = {vlx::text::ToUtf8(name)};
  if (const char* given = std::getenv("VLX_SERVICE_ARGS")) {
    for (std::string& a : vlx::svc::SplitServiceArgs(given)) args.push_back(std::move(a));
  }
  return args;
}

BOOL Dispatch(const std::wstring& tableName, const std::function<void(const std::vector<std::string>&)>& runMain) {
  if (std::getenv("NOTIFY_SOCKET") == nullptr) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  if (g_dispatching.exchange(true)) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    g_dispatching = false;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
  g_wake = pipeFds[1];
  struct sigaction term {};
  term.sa_handler = OnTerm;
  ::sigemptyset(&term.sa_mask);
  struct sigaction previous {};
  ::sigaction(SIGTERM, &term, &previous);

  // Said at once, so that the manager knows this program speaks the protocol
  // and waits for its READY=1 (one that says nothing counts as running).
  ::sd_notify(0, "STATUS=Starting");

  // An own-process service answers to whatever name its manager gave it.
  const char* given = std::getenv("VLX_SERVICE_NAME");
  const std::wstring name = given ? vlx::text::FromUtf8(given) : tableName;
  std::thread main([&runMain, args = MainArgs(name)] {
    runMain(args);
    Wake(kMainReturned);
  });
  bool stopped = false;
  bool returned = false;
  while (!(stopped && returned)) {
    char why = 0;
    const ssize_t n = ::read(pipeFds[0], &why, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    if (why == kStopSignal) {
      Control(SERVICE_CONTROL_STOP);
    } else if (why == kReportedStopped) {
      stopped = true;
    } else if (why == kMainReturned) {
      returned = true;
    }
  }
  main.join();
  ::sigaction(SIGTERM, &previous, nullptr);
  g_wake = -1;
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  g_dispatching = false;
  return TRUE;
}

SERVICE_STATUS_HANDLE Register(LPHANDLER_FUNCTION_EX handlerEx, LPHANDLER_FUNCTION handler, void* context) {
  if (handlerEx == nullptr && handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> l(g_status.lock);
  g_status.handlerEx = handlerEx;
  g_status.handler = handler;
  g_status.context = context;
  return &g_status;
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
  if (table == nullptr || table[0].lpServiceProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const LPSERVICE_MAIN_FUNCTIONW proc = table[0].lpServiceProc;
  return Dispatch(table[0].lpServiceName ? table[0].lpServiceName : L"", [proc](const std::vector<std::string>& args) {
    std::vector<std::wstring> wide;
    for (const std::string& a : args) wide.push_back(vlx::text::FromUtf8(a));
    std::vector<LPWSTR> argv;
    for (std::wstring& w : wide) argv.push_back(w.data());
    argv.push_back(nullptr);
    proc(static_cast<DWORD>(wide.size()), argv.data());
  });
}

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  if (table == nullptr || table[0].lpServiceProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const LPSERVICE_MAIN_FUNCTIONA proc = table[0].lpServiceProc;
  return Dispatch(vlx::text::FromUtf8(table[0].lpServiceName ? table[0].lpServiceName : ""),
                  [proc](std::vector<std::string> args) {
                    std::vector<LPSTR> argv;
                    for (std::string& a : args) argv.push_back(a.data());
                    argv.push_back(nullptr);
                    proc(static_cast<DWORD>(args.size()), argv.data());
                  });
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR, LPHANDLER_FUNCTION_EX handler, void* context) {
  return Register(handler, nullptr, context);
}
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR, LPHANDLER_FUNCTION_EX handler, void* context) {
  return Register(handler, nullptr, context);
}
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR, LPHANDLER_FUNCTION handler) {
  return Register(nullptr, handler, nullptr);
}
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR, LPHANDLER_FUNCTION handler) {
  return Register(nullptr, handler, nullptr);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  if (handle != &g_status) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (status == nullptr || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_RUNNING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> l(g_status.lock);
    g_status.state = status->dwCurrentState;
  }
  const std::string text = NotifyText(*status);
  const bool told = text.empty() || ::sd_notify(0, text.c_str()) >= 0;
  // Stopped is stopped, whether or not a manager still listens: the
  // dispatcher returns and the program ends.
  if (status->dwCurrentState == SERVICE_STOPPED) Wake(kReportedStopped);
  if (!told) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  return TRUE;
}
