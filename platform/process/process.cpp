// CreateProcess and process handles. A process object is signalled when its
// pidfd becomes readable; one watcher thread polls every pidfd and reaps our
// own children, so a child whose handles were all closed leaves no zombie.
#include "win/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel_objects.h"
#include "vlx/trustedfile.h"
#include "win/text.h"
#include "win/winpath.h"

// The current process environment, copied when the caller gives no block.
extern char** environ;

#ifndef P_PIDFD
// waitid's id type for a pidfd, defined here when the system headers lack it.
#define P_PIDFD 3
#endif

namespace vlx::kernel {
namespace {

// Opens a descriptor that refers to this exact process and becomes readable when it ends; returns
// -1 on failure.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Kernel object for a started process: it is ready once ended, and it stays ready because Acquire
// changes nothing.
class ProcessObject final : public Waitable {
 public:
  // signalFd: a pidfd of the process of its own (or -1), kept to signal it
  // without the risk of a reused pid.
  ProcessObject(pid_t pid, bool detached, int signalFd) : pid_(pid), detached_(detached), signalFd_(signalFd) {}
  ~ProcessObject() override {
    if (signalFd_ >= 0) ::close(signalFd_);
  }
  bool Ready(const ThreadObject*) const override { return ended_; }
  bool Acquire(ThreadObject*) override { return false; }

  pid_t Pid() const { return pid_; }
  bool Detached() const { return detached_; }
  // Under DispatchLock.
  bool Ended() const { return ended_; }
  DWORD ExitCode() const { return exitCode_; }
  int SignalFd() const { return signalFd_; }
  // Both callers hold DispatchLock; the code is stored before Signalled, so waiters that wake read
  // the final value.
  void MarkEnded(DWORD code) {
    ended_ = true;
    exitCode_ = code;
    Signalled();
  }

 private:
  const pid_t pid_;
  const bool detached_;
  const int signalFd_;
  bool ended_ = false;
  // STILL_ACTIVE until the watcher records the real code.
  DWORD exitCode_ = STILL_ACTIVE;
};

// Watches the pidfds of every process this process started.
class Watcher {
 public:
  static Watcher& Get() {
    // Never destroyed: its thread runs to the end of the process.
    static Watcher* const w = new Watcher;
    return *w;
  }

  // Takes over pidfd; obj is told when the process ends.
  void Add(int pidfd, const std::shared_ptr<ProcessObject>& obj) {
    // The entry is stored before the pidfd joins epoll, and Ended takes the same mutex, so an
    // event that fires at once still finds it.
    std::lock_guard<std::mutex> lock(mutex_);
    // A weak pointer: the watcher does not keep the object alive, but it still reaps the child
    // after every handle is gone.
    entries_[pidfd] = Entry{obj, obj->Detached()};
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = pidfd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, pidfd, &ev);
  }

 private:
  struct Entry {
    std::weak_ptr<ProcessObject> object;
    bool detached;
  };

  Watcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    // The thread captures this, which stays valid because the instance is never freed.
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    epoll_event events[16];
    for (;;) {
      // Blocks with no timeout and handles at most 16 ended processes per wake; a failed wait
      // returns -1 and the loop simply waits again.
      const int n = ::epoll_wait(epoll_, events, 16, -1);
      for (int i = 0; i < n; ++i) Ended(events[i].data.fd);
    }
  }

  // The entry and the epoll registration are removed under the mutex, while reaping and signalling
  // happen outside it, so the watcher's mutex is never held together with DispatchLock.
  void Ended(int pidfd) {
    Entry entry;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(pidfd);
      if (it == entries_.end()) return;
      entry = it->second;
      entries_.erase(it);
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, pidfd, nullptr);
    }
    DWORD code = 0;
    // A detached process is no longer our child once its intermediate parent exits, so it cannot
    // be reaped here and its code stays 0.
    if (!entry.detached) {
      siginfo_t info{};
      int r;
      do {
        r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED);
      } while (r < 0 && errno == EINTR);
      if (r == 0) {
        // A normal exit gives its status; death by a signal gives 128 plus the signal number, e.g.
        // SIGKILL from TerminateProcess gives 137.
        code = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                          : 128u + static_cast<DWORD>(info.si_status);
      }
    }
    ::close(pidfd);
    // Nothing is signalled when every handle to the object is closed; the child has still been
    // reaped above.
    if (std::shared_ptr<ProcessObject> obj = entry.object.lock()) {
      std::lock_guard<std::mutex> lock(DispatchLock());
      obj->MarkEnded(code);
    }
  }

  const int epoll_;
  std::mutex mutex_;
  std::map<int, Entry> entries_;
};

}  // namespace
}  // namespace vlx::kernel

namespace vlx::process {

// Splits a command line into words: space and tab separate them, an empty or blank line gives no
// words, and backslash rules apply only to words after the first.
std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  std::vector<std::wstring> words;
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  while (i < n && blank(line[i])) ++i;
  if (i >= n) return words;
  // The program name: quoted parts, no escapes.
  {
    // e.g. "C:\Program Files\a.exe" keeps its backslashes and its space as one word.
    std::wstring word;
    bool quoted = false;
    for (; i < n && (quoted || !blank(line[i])); ++i) {
      if (line[i] == L'"') {
        quoted = !quoted;
      } else {
        word += line[i];
      }
    }
    words.push_back(word);
  }
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::wstring word;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      // A run of backslashes is literal unless a quote follows: 2n backslashes and a quote give n
      // backslashes and the quote toggles quoting, while 2n+1 give n backslashes and a literal
      // quote, e.g. a\\\"b becomes a\"b.
      if (line[i] == L'\\') {
        size_t slashes = 0;
        while (i < n && line[i] == L'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == L'"') {
          word.append(slashes / 2, L'\\');
          if (slashes % 2 == 1) {
            word += L'"';
            ++i;
          }
          // An even count leaves the quote to the case below.
        } else {
          word.append(slashes, L'\\');
        }
        continue;
      }
      if (line[i] == L'"') {
        // Inside quotes, a doubled quote yields one literal quote and ends the quoted part, so
        // "a""b" becomes a"b.
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          word += L'"';
          quoted = false;
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      word += line[i++];
    }
    // Pushed even when empty, so "" given as an argument gives an empty word.
    words.push_back(word);
  }
  return words;
}

// A drive-letter path such as C:\x is mapped to the host, an absolute host path passes as it is,
// and anything else, including a relative name, gives an empty string.
std::string HostPathOf(const std::wstring& name) {
  const std::string utf8 = vlx::text::ToUtf8(name);
  if (utf8.size() >= 2 && utf8[1] == ':' &&
      ((utf8[0] >= 'a' && utf8[0] <= 'z') || (utf8[0] >= 'A' && utf8[0] <= 'Z'))) {
    return vlx::winpath::HostPath(utf8);
  }
  if (!utf8.empty() && utf8[0] == '/') return utf8;
  return {};
}

}  // namespace vlx::process

namespace {

using vlx::kernel::ProcessObject;

// The environment of the child: the block given, or ours; VLX_START_SHOWWINDOW
// only when the caller hands a show state.
std::vector<std::string> ChildEnvironment(const void* block, bool wide, const STARTUPINFOW* si) {
  std::vector<std::string> env;
  if (block == nullptr) {
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  } else if (wide) {
    // A block is a run of NUL-terminated strings ended by an empty string; wide blocks are
    // converted to UTF-8.
    for (const wchar_t* p = static_cast<const wchar_t*>(block); *p; p += std::wcslen(p) + 1) {
      env.push_back(vlx::text::ToUtf8(p));
    }
  } else {
    for (const char* p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1) env.emplace_back(p);
  }
  // Any inherited VLX_START_SHOWWINDOW entry is dropped, so the child sees one only when this call
  // sets it, e.g. wShowWindow 3 gives VLX_START_SHOWWINDOW=3.
  std::erase_if(env, [](const std::string& s) { return s.rfind("VLX_START_SHOWWINDOW=", 0) == 0; });
  if (si && (si->dwFlags & STARTF_USESHOWWINDOW)) {
    env.push_back("VLX_START_SHOWWINDOW=" + std::to_string(si->wShowWindow));
  }
  return env;
}

// The pointers point into the buffers of strings, so strings must outlive them and must not
// change; the trailing null ends the list for execve.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// In the child, before exec: default signal handling and an empty mask (a
// Windows process starts with none of its creator's), descriptors, folder.
// Only async-signal-safe calls. Returns an errno on failure.
int PrepareChild(bool detached, bool inheritHandles, const char* folder) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Points stdin, stdout and stderr at /dev/null; devnull is kept open when it already is one of
  // them.
  if (detached) {
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull < 0) return errno;
    for (int fd = 0; fd < 3; ++fd) ::dup2(devnull, fd);
    if (devnull > 2) ::close(devnull);
  }
  // Our own pipes are close-on-exec already; this marks everything else.
  if (!inheritHandles) ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  if (folder && ::chdir(folder) != 0) return errno;
  return 0;
}

// What the child reports through the pipe before exec fails.
struct ChildFailure {
  int stage;  // 1: preparing (current folder), 2: exec
  int error;
};

// Makes one write and ignores the result; the (void)! form silences an unused-result warning.
void WriteAll(int fd, const void* data, size_t size) {
  (void)!::write(fd, data, size);
}

// True only when exactly size bytes arrive; end of file, which comes when exec closes the child's
// copy of the write end, gives false.
bool ReadAll(int fd, void* data, size_t size) {
  ssize_t r;
  do {
    r = ::read(fd, data, size);
  } while (r < 0 && errno == EINTR);
  return r == static_cast<ssize_t>(size);
}

// Stage 1 is always ERROR_DIRECTORY, whatever the errno; exec errors map by errno, and any other
// errno gives ERROR_BAD_FORMAT.
DWORD ErrorOfChild(const ChildFailure& f) {
  if (f.stage == 1) return ERROR_DIRECTORY;
  switch (f.error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_BAD_FORMAT;
  }
}

// Starts the checked program; returns the pid and its pidfd, or 0 with *error.
pid_t Start(const vlx::TrustedFile& program, char* const argv[], char* const envp[], bool detached,
            bool inheritHandles, const char* folder, int* pidfdOut, DWORD* error) {
  // report carries the child's pid (detached only) and any failure record back to us; go lets a
  // detached child continue once we hold its pidfd.
  int report[2];
  int go[2];
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  auto closeAll = [&] {
    for (int fd : {report[0], report[1], go[0], go[1]}) ::close(fd);
  };
  const pid_t first = ::fork();
  if (first < 0) {
    closeAll();
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  if (first == 0) {
    if (detached) {
      // The intermediate: a new session, the real child, and gone at once.
      ::setsid();
      const pid_t child = ::fork();
      // The intermediate exits with 0, or with 1 when the second fork failed; its status is not
      // read.
      if (child != 0) ::_exit(child < 0 ? 1 : 0);
      // The creator opens a pidfd of this pid before we may end.
      const pid_t self = ::getpid();
      WriteAll(report[1], &self, sizeof self);
      char byte;
      // Waits for the creator's go byte; without it the child ends with 127.
      if (::read(go[0], &byte, 1) != 1) ::_exit(127);
    }
    // Stage 1 covers preparation; stage 2 is set only when preparation succeeded, so errno is read
    // right after exec returns.
    ChildFailure failure{1, PrepareChild(detached, inheritHandles, folder)};
    if (failure.error == 0) {
      failure.stage = 2;
      vlx::ExecTrustedFile(program, argv, envp);
      failure.error = errno;
    }
    WriteAll(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(go[0]);
  // With our write end of report closed, a successful exec leaves no writer and the read below
  // sees end of file.
  pid_t pid = first;
  int pidfd = -1;
  if (detached) {
    int status = 0;
    // Reaps the intermediate, which exits right after forking the real child; that child is then
    // no longer ours.
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    // No pid arrives when the intermediate's fork failed, because the pipe then has no writer
    // left.
    if (!ReadAll(report[0], &pid, sizeof pid)) {
      ::close(report[0]);
      ::close(go[1]);
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return 0;
    }
    pidfd = vlx::kernel::PidfdOpen(pid);  // it waits for the go below, so the pid is still its own
    WriteAll(go[1], "g", 1);
  } else {
    pidfd = vlx::kernel::PidfdOpen(pid);  // our unreaped child: the pid cannot be reused yet
  }
  ::close(go[1]);
  ChildFailure failure{};
  // failed is true only when a full failure record arrived; end of file after a successful exec
  // means success.
  const bool failed = ReadAll(report[0], &failure, sizeof failure);
  ::close(report[0]);
  if (failed) {
    // Reaps our own failed child so no zombie stays; a detached one belongs to another parent.
    if (!detached) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (pidfd >= 0) ::close(pidfd);
    *error = ErrorOfChild(failure);
    return 0;
  }
  *pidfdOut = pidfd;
  return pid;
}

// Validates the arguments, checks the program, builds argv and the environment, and starts the
// child, then wraps it in one ProcessObject that both returned handles refer to.
BOOL Create(const std::wstring* application, const std::wstring* commandLine, BOOL inheritHandles, DWORD flags,
            void* environment, bool wideEnvironment, const std::wstring* folder, const STARTUPINFOW* si,
            LPPROCESS_INFORMATION info) {
  if (info == nullptr || (application == nullptr && commandLine == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((flags & (CREATE_SUSPENDED | DEBUG_PROCESS)) || (si && (si->dwFlags & STARTF_USESTDHANDLES))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::vector<std::wstring> words;
  if (commandLine) words = vlx::process::SplitCommandLine(*commandLine);
  // An application name wins over the command line as the program, but argv still comes from the
  // command line, e.g. application x with line "y -v" runs x with argv y, -v.
  const std::wstring programName = application ? *application : (words.empty() ? std::wstring() : words[0]);
  if (programName.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Without a command line, argv holds just the program name.
  if (words.empty()) words.push_back(programName);

  vlx::TrustedFile program;
  std::string why;
  // A relative name gets no host path and is passed on as given.
  const std::string hostProgram = vlx::process::HostPathOf(programName);
  DWORD checked = vlx::OpenTrustedFile(hostProgram.empty() ? vlx::text::ToUtf8(programName) : hostProgram,
                                                &program, &why);
  if (checked == ERROR_BAD_PATHNAME) checked = ERROR_FILE_NOT_FOUND;  // a name we do not search for
  if (checked != ERROR_SUCCESS) {
    SetLastError(checked);
    return FALSE;
  }
  std::string hostFolder;
  if (folder) {
    hostFolder = vlx::process::HostPathOf(*folder);
    // Only a drive-letter or absolute folder is accepted.
    if (hostFolder.empty()) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }

  std::vector<std::string> args;
  for (const std::wstring& w : words) args.push_back(vlx::text::ToUtf8(w));
  std::vector<std::string> env = ChildEnvironment(environment, wideEnvironment, si);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  // CREATE_NO_WINDOW also starts the child detached, in its own session with its standard streams
  // on /dev/null.
  const bool detached = (flags & (DETACHED_PROCESS | CREATE_NO_WINDOW)) != 0;

  int pidfd = -1;
  DWORD error = ERROR_SUCCESS;
  const pid_t pid = Start(program, argv.data(), envp.data(), detached, inheritHandles != FALSE,
                          folder ? hostFolder.c_str() : nullptr, &pidfd, &error);
  if (pid == 0) {
    SetLastError(error);
    return FALSE;
  }
  // The object gets its own duplicate of the pidfd for TerminateProcess, because the watcher
  // closes the original when the process ends; a failed dup leaves -1, which TerminateProcess
  // refuses.
  auto obj = std::make_shared<ProcessObject>(pid, detached, pidfd >= 0 ? ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0) : -1);
  if (pidfd >= 0) {
    vlx::kernel::Watcher::Get().Add(pidfd, obj);
  } else {
    // The process has already gone (a detached one reaped by its new parent).
    std::lock_guard<std::mutex> lock(vlx::kernel::DispatchLock());
    obj->MarkEnded(0);
  }
  info->hProcess = vlx::kernel::InsertHandle(obj, PROCESS_ALL_ACCESS);
  // Both handles name the same object, and the thread id is the pid.
  info->hThread = vlx::kernel::InsertHandle(obj, THREAD_ALL_ACCESS);
  info->dwProcessId = static_cast<DWORD>(pid);
  info->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

std::wstring Wide(const char* s) { return vlx::text::FromUtf8(s); }

}  // namespace

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD dwCreationFlags, void* lpEnvironment,
                    LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  // The copies leave the caller's command line unchanged; each pointer passed on is null exactly
  // when the caller's was.
  std::wstring application = lpApplicationName ? lpApplicationName : L"";
  std::wstring commandLine = lpCommandLine ? lpCommandLine : L"";
  std::wstring folder = lpCurrentDirectory ? lpCurrentDirectory : L"";
  return Create(lpApplicationName ? &application : nullptr, lpCommandLine ? &commandLine : nullptr,
                bInheritHandles, dwCreationFlags, lpEnvironment, (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT) != 0,
                lpCurrentDirectory ? &folder : nullptr, lpStartupInfo, lpProcessInformation);
}

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD dwCreationFlags, void* lpEnvironment,
                    LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  // Narrow strings are read as UTF-8.
  std::wstring application = lpApplicationName ? Wide(lpApplicationName) : L"";
  std::wstring commandLine = lpCommandLine ? Wide(lpCommandLine) : L"";
  std::wstring folder = lpCurrentDirectory ? Wide(lpCurrentDirectory) : L"";
  // Only dwFlags and wShowWindow are copied, the only startup fields Create reads.
  STARTUPINFOW si{};
  if (lpStartupInfo) {
    si.dwFlags = lpStartupInfo->dwFlags;
    si.wShowWindow = lpStartupInfo->wShowWindow;
  }
  return Create(lpApplicationName ? &application : nullptr, lpCommandLine ? &commandLine : nullptr,
                bInheritHandles, dwCreationFlags, lpEnvironment, false, lpCurrentDirectory ? &folder : nullptr,
                lpStartupInfo ? &si : nullptr, lpProcessInformation);
}

BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode) {
  std::shared_ptr<ProcessObject> obj = vlx::kernel::LookupAs<ProcessObject>(hProcess);
  // A handle that is not a process gives FALSE with no error set here.
  if (!obj || lpExitCode == nullptr) {
    if (obj) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(vlx::kernel::DispatchLock());
  if (!obj->Ended()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  // No status is ever collected for a detached process, so its recorded 0 is not reported.
  if (obj->Detached()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  *lpExitCode = obj->ExitCode();
  return TRUE;
}

// The exit code argument is ignored; the process gets SIGKILL, and a non-detached one then reports
// 137.
BOOL TerminateProcess(HANDLE hProcess, UINT) {
  std::shared_ptr<ProcessObject> obj = vlx::kernel::LookupAs<ProcessObject>(hProcess);
  if (!obj) return FALSE;
  // Holding DispatchLock keeps the Ended check consistent with the watcher's MarkEnded.
  std::lock_guard<std::mutex> lock(vlx::kernel::DispatchLock());
  if (obj->Ended() || obj->SignalFd() < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::syscall(SYS_pidfd_send_signal, obj->SignalFd(), SIGKILL, nullptr, 0) != 0) {
    // ESRCH means the process has already ended.
    SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetProcessId(HANDLE hProcess) {
  std::shared_ptr<ProcessObject> obj = vlx::kernel::LookupAs<ProcessObject>(hProcess);
  // Gives 0 for a handle that is not a process.
  return obj ? static_cast<DWORD>(obj->Pid()) : 0;
}
