// vlx-sc: the service control tool of a machine folder, on the service API.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "scmwire.h"
#include "servicedb.h"
#include "vlx/cli.h"
#include "win/comerror.h"
#include "win/machine.h"
#include "win/text.h"
#include "win/winsvc.h"

namespace {

constexpr const char* kUsage =
    "usage: vlx-sc <command> ...\n"
    "  list                         every service: name, display name, start type, state\n"
    "  query <name>                 the state, exit codes and process id of a service\n"
    "  qc <name>                    the configuration of a service\n"
    "  create <name> <image path> [--display T] [--start auto|demand|disabled] [--depend A,B]\n"
    "  config <name> [--path P] [--display T] [--start auto|demand|disabled] [--depend A,B]\n"
    "  start <name> [--wait] [-- ARG ...]\n"
    "                               start (and wait until running); ARGs go to its ServiceMain\n"
    "  stop <name> [--wait]         stop (and wait until stopped)\n"
    "  delete <name>                remove (once stopped)\n"
    "  shutdown                     stop every service, dependents first, and end the manager\n"
    "The image path is the program (absolute or a drive path, quoted when it holds spaces) and its\n"
    "arguments, as one argument. Exit code 0 on success, 1 on a failure (its system error, the error's text and\n"
    "what it means are printed).\n"
    "The manager: $VLX_SERVICE_MANAGER = systemd or vlx (default: systemd when one answers on D-Bus,\n"
    "else vlx-scm, started on demand).\n";

const char* StateName(DWORD s) {
  switch (s) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    default:
      return "UNKNOWN";
  }
}

const char* StartName(DWORD s) {
  static const char* names[] = {"boot", "system", "auto", "demand", "disabled"};
  return s <= SERVICE_DISABLED ? names[s] : "unknown";
}

// Closes the handle on every way out.
struct Handle {
  SC_HANDLE h = nullptr;
  explicit Handle(SC_HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h) CloseServiceHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// What the person should do about an error, where the system's text alone
// does not say it for this command; empty otherwise.
std::string CauseOf(const std::string& command, DWORD e, SC_HANDLE service) {
  const bool configuring = command == "create" || command == "config";
  switch (e) {
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return "no such service";
    case ERROR_INVALID_PARAMETER:
      return configuring ? "the program path must be absolute (or a drive path such as C:\\dir\\program.exe), "
                           "quoted when it holds spaces"
                         : "";
    case ERROR_INVALID_NAME:
      return configuring ? "a service name may not hold '/', '\\' or control characters" : "";
    case ERROR_FILENAME_EXCED_RANGE:
      return configuring ? "the service name is too long: at most 234 letters and digits (a space or any other "
                           "character takes the room of four, a character beyond ASCII more)"
                         : "";
    case RPC_S_SERVER_UNAVAILABLE:
      return "no service manager runs, and only the machine folder's owner starts one";
    case ERROR_ACCESS_DENIED:
      return command == "shutdown" ? "only the machine folder's owner (uid " +
                                         std::to_string(vlx::machine::FolderOwner()) + ") or root may end it"
                                   : "";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: {
      if (command != "start" || service == nullptr) return "";
      std::string program;
      DWORD needed = 0;
      QueryServiceConfigW(service, nullptr, 0, &needed);
      std::vector<BYTE> buffer(needed);
      auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
      vlx::svc::ImageCommand image;
      if (needed != 0 && QueryServiceConfigW(service, c, needed, &needed) &&
          vlx::svc::SplitImagePath(c->lpBinaryPathName, &image) == ERROR_SUCCESS) {
        program = " " + image.program;
      }
      return e == ERROR_FILE_NOT_FOUND ? "the program" + program + " is missing"
                                       : "a folder on the program's path" + program + " is missing";
    }
    default:
      return "";
  }
}

// Prints the failure of `what` with the system error's code, its text and
// (when the text does not say it) what to do; exit code 1.
int Fail(const std::string& what, const std::string& command = "", SC_HANDLE service = nullptr) {
  const DWORD e = GetLastError();
  const std::string text = vlx::text::ToUtf8(vlx::HResultMessage(HRESULT_FROM_WIN32(e)));
  const std::string cause = CauseOf(command, e, service);
  if (cause.empty()) {
    std::fprintf(stderr, "vlx-sc: %s: error %u: %s\n", what.c_str(), e, text.c_str());
  } else {
    std::fprintf(stderr, "vlx-sc: %s: %s (error %u: %s)\n", what.c_str(), cause.c_str(), e, text.c_str());
  }
  return 1;
}

struct Options {
  std::string path;
  bool hasPath = false;
  std::wstring display;
  bool hasDisplay = false;
  DWORD start = SERVICE_NO_CHANGE;
  std::wstring depends;  // double-NUL list
  bool hasDepends = false;
  bool wait = false;
  std::vector<std::string> args;  // after "--": StartService's arguments
};

bool ParseOptions(int argc, char** argv, int first, Options* o, std::string* why) {
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--") {
      o->args.assign(argv + i + 1, argv + argc);
      break;
    }
    if (a == "--wait") {
      o->wait = true;
    } else if (a == "--display" && hasValue) {
      o->display = vlx::text::FromUtf8(argv[++i]);
      o->hasDisplay = true;
    } else if (a == "--path" && hasValue) {
      o->path = argv[++i];
      o->hasPath = true;
    } else if (a == "--start" && hasValue) {
      const std::string v = argv[++i];
      o->start = v == "auto" ? SERVICE_AUTO_START : v == "demand" ? SERVICE_DEMAND_START
                                                   : v == "disabled" ? SERVICE_DISABLED : SERVICE_NO_CHANGE;
      if (o->start == SERVICE_NO_CHANGE) {
        *why = "--start takes auto, demand or disabled";
        return false;
      }
    } else if (a == "--depend" && hasValue) {
      const std::string v = argv[++i];
      size_t at = 0;
      while (at <= v.size()) {
        const size_t comma = v.find(',', at);
        const std::string item = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!item.empty()) o->depends += vlx::text::FromUtf8(item) + L'\0';
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      o->depends += L'\0';
      o->hasDepends = true;
    } else {
      *why = "unknown argument " + a;
      return false;
    }
  }
  return true;
}

DWORD WaitFor(SC_HANDLE h, DWORD state) {
  SERVICE_STATUS st{};
  while (QueryServiceStatus(h, &st) && st.dwCurrentState != state) {
    // A start that ended, or a stop that cannot come, is not waited for.
    if (state == SERVICE_RUNNING && st.dwCurrentState == SERVICE_STOPPED) break;
    ::usleep(50000);
  }
  return st.dwCurrentState;
}

int List(SC_HANDLE scm) {
  for (const std::wstring& name : vlx::svc::ListServices()) {
    vlx::svc::ServiceConfig c;
    if (vlx::svc::ReadServiceConfig(name, &c) != ERROR_SUCCESS) continue;
    Handle h(OpenServiceW(scm, name.c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS st{};
    const bool known = h.h && QueryServiceStatus(h.h, &st);
    std::printf("%-20s %-30s %-9s %s\n", vlx::text::ToUtf8(c.name).c_str(), vlx::text::ToUtf8(c.displayName).c_str(),
                StartName(c.start), known ? StateName(st.dwCurrentState) : "UNKNOWN");
  }
  return 0;
}

// How long a shutdown the manager accepted may take: it stops the services
// one after the other, each ended by force after its StopTimeoutMs, then ends.
std::chrono::milliseconds ShutdownBound() {
  std::chrono::milliseconds bound = vlx::svc::wire::kAnswerBound;
  for (const std::wstring& name : vlx::svc::ListServices()) {
    vlx::svc::ServiceConfig c;
    if (vlx::svc::ReadServiceConfig(name, &c) == ERROR_SUCCESS) bound += std::chrono::milliseconds(c.stopTimeoutMs);
  }
  return bound;
}

// Whether fd has something to read (or was closed) within `limit`.
bool ReadableWithin(int fd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

std::string Seconds(std::chrono::milliseconds ms) { return std::to_string((ms.count() + 999) / 1000) + " s"; }

// Stops every service and ends the manager; nothing to do when none runs.
// Only a manager this user may believe is asked, and no wait is without end.
int Shutdown() {
  std::string socket;
  try {
    socket = vlx::machine::RuntimeFolder() + "/scm.sock";
  } catch (const vlx::machine::UnsafeFolder&) {
    return 1;  // the machine folder's check has said why
  }
  ucred manager{};
  std::string why;
  const int fd = vlx::svc::wire::ConnectToManager(socket, &manager, &why);
  if (fd < 0) {
    if (errno == EACCES) {
      std::fprintf(stderr, "vlx-sc: shutdown: %s (no manager of this machine answers there)\n", why.c_str());
      return 1;
    }
    if (errno == EAGAIN) {
      std::fprintf(stderr, "vlx-sc: shutdown: the service manager at %s let nobody in within %s (its queue stayed full)\n",
                   socket.c_str(), Seconds(vlx::svc::wire::kConnectPatience).c_str());
      return 1;
    }
    return 0;  // nobody serves it: no manager runs
  }
  const std::string who = "the service manager (process " + std::to_string(manager.pid) + ")";
  vlx::svc::wire::Message m;
  m.code = static_cast<uint32_t>(vlx::svc::wire::Op::Shutdown);
  const std::string bytes = vlx::svc::wire::Encode(m);
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    ::close(fd);
    return 0;  // it ended meanwhile
  }
  // Its answer first: a refusal is said at once.
  if (!ReadableWithin(fd, vlx::svc::wire::kAnswerBound)) {
    ::close(fd);
    std::fprintf(stderr, "vlx-sc: shutdown: %s did not answer the request within %s\n", who.c_str(),
                 Seconds(vlx::svc::wire::kAnswerBound).c_str());
    return 1;
  }
  std::string data(vlx::svc::wire::kMaxMessage, '\0');
  const ssize_t n = ::recv(fd, data.data(), data.size(), 0);
  vlx::svc::wire::Message answer;
  if (n <= 0) {
    ::close(fd);
    return 0;  // it ended before it answered: nothing runs
  }
  if (!vlx::svc::wire::Decode(data.data(), static_cast<size_t>(n), &answer, &why)) {
    ::close(fd);
    std::fprintf(stderr, "vlx-sc: shutdown: %s answered with a malformed message (%s)\n", who.c_str(), why.c_str());
    return 1;
  }
  if (answer.code != ERROR_SUCCESS) {
    ::close(fd);
    SetLastError(answer.code);
    return Fail("shutdown: " + who + " refused", "shutdown");
  }
  // Then its end: it closes the connection once every service has stopped.
  const std::chrono::milliseconds bound = ShutdownBound();
  const bool ended = ReadableWithin(fd, bound) && ::recv(fd, data.data(), data.size(), 0) <= 0;
  ::close(fd);
  if (!ended) {
    std::fprintf(stderr,
                 "vlx-sc: shutdown: %s took the request but has not ended within %s (the services' stop time-outs "
                 "together); logs/services.log tells which service it still waits for\n",
                 who.c_str(), Seconds(bound).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (argc < 2) return vlx::cli::BadUsage("vlx-sc", "a command is needed", kUsage);
  const std::string command = argv[1];
  static const char* const kCommands[] = {"list", "query", "qc", "create", "config", "start", "stop", "delete", "shutdown"};
  bool known = false;
  for (const char* c : kCommands) known |= command == c;
  if (!known) return vlx::cli::BadUsage("vlx-sc", "unknown command " + command, kUsage);
  if (command == "shutdown") return argc == 2 ? Shutdown() : vlx::cli::BadUsage("vlx-sc", "too many arguments", kUsage);
  const bool creating = command == "create";
  const int needed = command == "list" ? 2 : creating ? 4 : 3;
  if (argc < needed) return vlx::cli::BadUsage("vlx-sc", command + " needs a service name", kUsage);
  Options o;
  std::string why;
  if (command != "list" && !ParseOptions(argc, argv, needed, &o, &why)) return vlx::cli::BadUsage("vlx-sc", why, kUsage);
  if (!o.args.empty() && command != "start") return vlx::cli::BadUsage("vlx-sc", "only start takes arguments", kUsage);
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  SC_HANDLE scm = manager.h;
  if (scm == nullptr) return Fail("cannot reach the service manager", command);
  if (command == "list") return List(scm);
  const std::wstring name = vlx::text::FromUtf8(argv[2]);
  if (creating) {
    const std::wstring path = vlx::text::FromUtf8(argv[3]);
    Handle created(CreateServiceW(scm, name.c_str(), o.hasDisplay ? o.display.c_str() : name.c_str(),
                                 SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 o.start == SERVICE_NO_CHANGE ? SERVICE_DEMAND_START : o.start, SERVICE_ERROR_NORMAL,
                                 path.c_str(), nullptr, nullptr, o.hasDepends ? o.depends.c_str() : nullptr, nullptr,
                                 nullptr));
    if (!created.h) return Fail("create " + std::string(argv[2]), command);
    return 0;
  }
  Handle service(OpenServiceW(scm, name.c_str(), SERVICE_ALL_ACCESS));
  SC_HANDLE h = service.h;
  if (!h) return Fail(command + " " + argv[2], command);
  SERVICE_STATUS st{};
  if (command == "query") {
    SERVICE_STATUS_PROCESS p{};
    DWORD bytes = 0;
    if (!QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&p), sizeof p, &bytes)) {
      return Fail("query " + std::string(argv[2]), command, h);
    }
    std::printf("SERVICE_NAME: %s\nSTATE: %u %s\nWIN32_EXIT_CODE: %u\nSERVICE_EXIT_CODE: %u\nPID: %u\n", argv[2],
                p.dwCurrentState, StateName(p.dwCurrentState), p.dwWin32ExitCode, p.dwServiceSpecificExitCode,
                p.dwProcessId);
  } else if (command == "qc") {
    DWORD needed = 0;
    QueryServiceConfigW(h, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(h, c, needed, &needed)) return Fail("qc " + std::string(argv[2]), command, h);
    std::printf("SERVICE_NAME: %s\nSTART_TYPE: %u %s\nIMAGE_PATH: %s\nDISPLAY_NAME: %s\nDEPENDENCIES:", argv[2],
                c->dwStartType, StartName(c->dwStartType), vlx::text::ToUtf8(c->lpBinaryPathName).c_str(),
                vlx::text::ToUtf8(c->lpDisplayName).c_str());
    for (const wchar_t* d = c->lpDependencies; *d; d += std::wcslen(d) + 1) {
      std::printf(" %s", vlx::text::ToUtf8(d).c_str());
    }
    std::printf("\n");
  } else if (command == "config") {
    const std::wstring path = vlx::text::FromUtf8(o.path);
    if (!ChangeServiceConfigW(h, SERVICE_NO_CHANGE, o.start, SERVICE_NO_CHANGE, o.hasPath ? path.c_str() : nullptr,
                              nullptr, nullptr, o.hasDepends ? o.depends.c_str() : nullptr, nullptr, nullptr,
                              o.hasDisplay ? o.display.c_str() : nullptr)) {
      return Fail("config " + std::string(argv[2]), command, h);
    }
  } else if (command == "start") {
    std::vector<LPCSTR> args;
    for (const std::string& a : o.args) args.push_back(a.c_str());
    if (!StartServiceA(h, static_cast<DWORD>(args.size()), args.data())) {
      return Fail("start " + std::string(argv[2]), command, h);
    }
    if (o.wait && WaitFor(h, SERVICE_RUNNING) != SERVICE_RUNNING) {
      SetLastError(ERROR_SERVICE_SPECIFIC_ERROR);
      return Fail("start " + std::string(argv[2]) + ": the service ended");
    }
  } else if (command == "stop") {
    if (!ControlService(h, SERVICE_CONTROL_STOP, &st)) return Fail("stop " + std::string(argv[2]));
    if (o.wait) WaitFor(h, SERVICE_STOPPED);
  } else if (command == "delete") {
    if (!DeleteService(h)) return Fail("delete " + std::string(argv[2]), command, h);
  }
  return 0;
}
