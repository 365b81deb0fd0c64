// vlx-service: a service program for the manager's tests and for a person
// trying the service manager. It reports start-pending, then running; on the
// stop control stop-pending, then stopped; and logs each control it gets.
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "vlx/cli.h"
#include "win/text.h"
#include "win/winsvc.h"

namespace {

constexpr const char* kUsage =
    "usage: vlx-service [--start-ms N] [--stop-ms N] [--fail-start | --hang-start] [--ignore-stop]\n"
    "A service program: run it through a service manager (vlx-sc create <name> <path of vlx-service> ...).\n"
    "  --start-ms N    time spent start-pending before reporting running (default 0)\n"
    "  --stop-ms N     time spent stop-pending before reporting stopped (default 0)\n"
    "  --fail-start    end with exit code 1 before reporting running\n"
    "  --hang-start    never report running\n"
    "  --ignore-stop   report stop-pending on the stop control and stay\n"
    "Each control received, and the arguments StartService gave (\"started with arguments [a] [b]\"),\n"
    "are logged on standard error.\n";

struct Options {
  unsigned startMs = 0;
  unsigned stopMs = 0;
  bool failStart = false;
  bool hangStart = false;
  bool ignoreStop = false;
};

Options g_options;
std::string g_name;
SERVICE_STATUS_HANDLE g_handle = nullptr;
std::mutex g_lock;
std::condition_variable g_stopAsked;
bool g_stop = false;
SERVICE_STATUS g_status{};

void Log(const std::string& text) {
  std::fprintf(stderr, "vlx-service %s: %s\n", g_name.c_str(), text.c_str());
  std::fflush(stderr);
}

void Report(DWORD state, DWORD waitHintMs = 0) {
  std::lock_guard<std::mutex> l(g_lock);
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  g_status.dwWaitHint = waitHintMs;
  ++g_status.dwCheckPoint;
  SetServiceStatus(g_handle, &g_status);
}

DWORD Handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    Log("control 1 (stop)");
    if (g_options.ignoreStop) {
      Report(SERVICE_STOP_PENDING);
      return NO_ERROR;
    }
    std::lock_guard<std::mutex> l(g_lock);
    g_stop = true;
    g_stopAsked.notify_all();
    return NO_ERROR;
  }
  if (control == SERVICE_CONTROL_INTERROGATE) {
    Log("control 4 (interrogate)");
    return NO_ERROR;
  }
  Log("control " + std::to_string(control) + " (not handled)");
  return ERROR_CALL_NOT_IMPLEMENTED;
}

void ServiceMain(DWORD argc, LPSTR* argv) {
  g_name = argv[0];
  if (argc > 1) {
    std::string args;
    for (DWORD i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + "[" + argv[i] + "]";
    Log("started with arguments " + args);
  }
  g_handle = RegisterServiceCtrlHandlerExA(argv[0], Handler, nullptr);
  Report(SERVICE_START_PENDING, g_options.startMs + 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(g_options.startMs));
  if (g_options.failStart) {
    Log("failing to start");
    std::_Exit(1);
  }
  if (!g_options.hangStart) Report(SERVICE_RUNNING);
  {
    std::unique_lock<std::mutex> l(g_lock);
    g_stopAsked.wait(l, [] { return g_stop; });
  }
  Report(SERVICE_STOP_PENDING, g_options.stopMs + 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(g_options.stopMs));
  Report(SERVICE_STOPPED);
}

bool ParseMs(const char* text, unsigned* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v > 3600000ul || text[0] == '-') return false;
  *out = static_cast<unsigned>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--start-ms" || a == "--stop-ms") && i + 1 < argc) {
      if (!ParseMs(argv[++i], a == "--start-ms" ? &g_options.startMs : &g_options.stopMs)) {
        return vlx::cli::BadUsage("vlx-service", a + " takes milliseconds (0 to 3600000)", kUsage);
      }
    } else if (a == "--fail-start") {
      g_options.failStart = true;
    } else if (a == "--hang-start") {
      g_options.hangStart = true;
    } else if (a == "--ignore-stop") {
      g_options.ignoreStop = true;
    } else {
      return vlx::cli::BadUsage("vlx-service", "unknown argument " + a, kUsage);
    }
  }
  char name[] = "vlx-service";
  const SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    std::fprintf(stderr, "vlx-service: not started by a service manager (error %u)\n", GetLastError());
    return 1;
  }
  return 0;
}
