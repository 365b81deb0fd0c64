// The client's side of vlx-scm: one connection a manager handle, vlx-scm
// started detached when nobody serves run/scm.sock.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "backend.h"
#include "scmwire.h"
#include "vlx/machinepeer.h"
#include "win/machine.h"
#include "win/process.h"
#include "win/text.h"

namespace vlx::svc {
namespace {

namespace wire = vlx::svc::wire;

// A manager silent this long is stopped or hung: the call fails rather than hang.
std::atomic<int> g_answerBoundMs{static_cast<int>(wire::kAnswerBound.count())};

std::string ScmProgram() {
  const char* given = std::getenv("VLX_SCM_PROGRAM");
  return given ? given : VLX_SCM_DEFAULT_PROGRAM;
}

constexpr int kUnsafe = -2;   // the machine folder's check has said why
constexpr int kNone = -3;     // nobody serves it and this user may not start a manager
constexpr int kForeign = -4;  // run/scm.sock is served by a process of another user

// *why (optional) names what stands at run/scm.sock when it is kForeign.
int Connect(std::string* why = nullptr) {
  int fd = -1;
  try {
    fd = wire::ConnectToManager(vlx::machine::RuntimeFolder() + "/scm.sock", nullptr, why);
  } catch (const vlx::machine::UnsafeFolder&) {
    return kUnsafe;
  }
  return fd < 0 && errno == EACCES ? kForeign : fd;
}

// Only the machine folder's owner starts a manager: its services run as that
// user, whose registry says what they are.
bool OwnsMachine() {
  struct stat st {};
  try {
    return ::stat(vlx::machine::Folder().c_str(), &st) == 0 && st.st_uid == ::geteuid();
  } catch (const vlx::machine::UnsafeFolder&) {
    return false;
  }
}

// A connection to the machine's manager, started detached when none serves.
// The owner also starts its own in place of one a member put on run/scm.sock
// (the new manager replaces the socket); anyone else does not use that one.
int ConnectOrStart() {
  std::string why;
  int fd = Connect(&why);
  if (fd >= 0 || fd == kUnsafe) return fd;
  if (!OwnsMachine()) {
    if (fd == kForeign) {
      vlx::machine::ReportProblem("vlx-scm: " + why);
      return kUnsafe;
    }
    return kNone;
  }
  if (fd == kForeign) vlx::machine::ReportProblem("vlx-scm: " + why + "; a manager of this user replaces it");
  std::wstring program = vlx::text::FromUtf8(ScmProgram());
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si,
                      &pi)) {
    return -1;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);  // for it to listen
  while ((fd == -1 || fd == kForeign) && std::chrono::steady_clock::now() < until) {
    ::usleep(10000);
    fd = Connect();
  }
  return fd == kForeign ? kUnsafe : fd;
}

class ScmBackend : public Backend {
 public:
  ~ScmBackend() override {
    if (fd_ >= 0) ::close(fd_);
  }
  DWORD Hello() {
    wire::Message answer;
    return Call(wire::Op::Hello, {}, &answer);
  }
  DWORD Configured(const ServiceConfig&) override { return ERROR_SUCCESS; }
  DWORD Start(const std::wstring& name, const std::vector<std::string>& args) override {
    std::vector<wire::Field> fields = {vlx::text::ToUtf8(name)};
    for (const std::string& a : args) fields.emplace_back(a);
    wire::Message answer;
    return Call(wire::Op::Start, std::move(fields), &answer);
  }
  DWORD Stop(const std::wstring& name) override {
    wire::Message answer;
    return Call(wire::Op::Stop, {vlx::text::ToUtf8(name)}, &answer);
  }
  DWORD Query(const std::wstring& name, ServiceState* state) override {
    wire::Message answer;
    if (DWORD r = Call(wire::Op::Query, {vlx::text::ToUtf8(name)}, &answer); r != ERROR_SUCCESS) return r;
    answer.Dword(0, &state->state);
    answer.Dword(1, &state->win32Exit);
    answer.Dword(2, &state->specificExit);
    answer.Dword(3, &state->pid);
    return ERROR_SUCCESS;
  }
  DWORD Deleted(const std::wstring&) override { return ERROR_SUCCESS; }
  void Released(const std::wstring& name) override {
    wire::Message answer;
    Call(wire::Op::Forget, {vlx::text::ToUtf8(name)}, &answer);
  }

 private:
  // One request and its answer's code; reconnects once when the manager has gone.
  DWORD Call(wire::Op op, std::vector<wire::Field> fields, wire::Message* answer) {
    wire::Message m;
    m.code = static_cast<uint32_t>(op);
    m.fields = std::move(fields);
    const std::string bytes = wire::Encode(m);
    if (bytes.empty()) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> l(lock_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0) fd_ = ConnectOrStart();
      if (fd_ == kUnsafe || fd_ == kNone) {
        const DWORD why = fd_ == kUnsafe ? ERROR_ACCESS_DENIED : RPC_S_SERVER_UNAVAILABLE;
        fd_ = -1;
        return why;
      }
      if (fd_ < 0) break;
      if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        pollfd p{fd_, POLLIN, 0};
        int ready;
        do {
          ready = ::poll(&p, 1, g_answerBoundMs.load());
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
          // Not sent again: the manager may yet act on it.
          ::close(fd_);
          fd_ = -1;
          return ERROR_SERVICE_REQUEST_TIMEOUT;
        }
        std::string data(wire::kMaxMessage, '\0');
        const ssize_t n = ::recv(fd_, data.data(), data.size(), 0);
        std::string why;
        if (n > 0 && wire::Decode(data.data(), static_cast<size_t>(n), answer, &why)) return answer->code;
      }
      ::close(fd_);
      fd_ = -1;
    }
    return ERROR_SERVICE_REQUEST_TIMEOUT;
  }

  std::mutex lock_;
  int fd_ = -1;
};

}  // namespace

void SetScmAnswerBound(std::chrono::milliseconds bound) { g_answerBoundMs = static_cast<int>(bound.count()); }

std::unique_ptr<Backend> OpenScmBackend(DWORD* error) {
  auto backend = std::make_unique<ScmBackend>();
  *error = backend->Hello();
  if (*error != ERROR_SUCCESS) return nullptr;
  return backend;
}

std::unique_ptr<Backend> OpenBackend(DWORD* error) {
  const char* chosen = std::getenv("VLX_SERVICE_MANAGER");
  const std::string name = chosen ? chosen : "";
  if (name == "systemd" || (name.empty() && SystemdAnswers())) return OpenSystemdBackend(error);
  if (name.empty() || name == "vlx") return OpenScmBackend(error);
  *error = ERROR_INVALID_PARAMETER;  // a manager we do not know
  return nullptr;
}

}  // namespace vlx::svc
