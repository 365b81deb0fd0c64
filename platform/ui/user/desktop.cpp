// The desktop bus: each UI process listens on run/desktop/<pid> (AF_UNIX
// SOCK_SEQPACKET) for broadcasts of registered messages from the other UI
// processes of the machine folder and for introspection requests ("tree",
// "snap"). Packets are read and answered on the UI thread when it looks at
// its queue; the bytes of an answer are then sent by a short-lived thread
// of their own, so a slow reader never holds the UI thread.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include "desktop_wire.h"
#include "user_internal.h"
#include "vlx/machinepeer.h"
#include "win/machine.h"
#include "win/text.h"

namespace vlx::user {

namespace {

using Clock = std::chrono::steady_clock;

// Connections of one user open at once: more are closed at once, so one
// user never keeps another's (or the owner's own) requests out.
constexpr size_t kMaxConnectionsPerPeer = 8;
// A connection that sends nothing for this long is closed.
constexpr auto kIdleLimit = std::chrono::milliseconds(2000);
constexpr auto kIdleCheck = std::chrono::milliseconds(500);
// Packets read from one connection per look at the queue: a peer that keeps
// sending never holds the UI thread.
constexpr int kPacketsPerLook = 64;
constexpr DWORD ES_PASSWORD_STYLE = 0x20;
constexpr size_t kMaxAnswer = 256u << 20;

struct Connection {
  int fd;
  uid_t peer;
  Clock::time_point lastHeard;
};

struct Bus {
  int listenFd = -1;
  int idleTimer = -1;  // a timerfd ticking while connections are open
  pid_t owner = 0;
  std::string path;
  std::vector<Connection> connections;
};

Bus& TheBus() {
  static auto* b = new Bus;
  return *b;
}

using vlx::machine::PeerAllowed;

std::string DesktopFolder() {
  try {
    return vlx::machine::RuntimeSubfolder("desktop");
  } catch (const vlx::machine::UnsafeFolder& e) {
    vlx::machine::ReportProblem(std::string("desktop bus: ") + e.what());
    return {};
  }
}

// Whether the server reached at run/desktop/<pid> is that very process, of
// the user the socket belongs to: a socket another process renamed over
// the entry is not believed. Else the reason, logged.
std::string NotServedBy(const ucred& server, pid_t pid, uid_t socketOwner) {
  if (server.pid == pid && server.uid == socketOwner) return {};
  const std::string why = "run/desktop/" + std::to_string(pid) + " is served by process " +
                          std::to_string(server.pid) + " of uid " + std::to_string(server.uid) + ", not by process " +
                          std::to_string(pid);
  vlx::machine::ReportProblem("desktop bus: " + why);
  return why;
}

bool FillAddress(const std::string& path, sockaddr_un* a) { return vlx::machine::SocketAddress(path, a); }

// ---- What a request answers --------------------------------------------------------------

std::string Quoted(const std::wstring& text) {
  return "\"" + vlx::text::EscapeControls(vlx::text::ToUtf8(text), true) + "\"";
}

bool IsPasswordEdit(Window* w) {
  if (!(w->style & ES_PASSWORD_STYLE) || w->cls->name.size() != 4) return false;
  std::wstring n = w->cls->name;
  for (wchar_t& c : n) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return n == L"edit";
}

void TreeLines(Window* w, int depth, std::string* out) {
  const HWND h = w->handle;
  std::wstring text(static_cast<size_t>(std::max(GetWindowTextLengthW(h), 0)) + 1, L'\0');
  text.resize(static_cast<size_t>(std::max(GetWindowTextW(h, text.data(), static_cast<int>(text.size())), 0)));
  if (!IsWindow(h)) return;
  if (IsPasswordEdit(w)) text.assign(text.size(), L'*');
  RECT r{};
  GetWindowRect(h, &r);
  char head[256];
  std::snprintf(head, sizeof head, "hwnd=0x%llx parent=0x%llx depth=%d class=",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(w->parent ? w->parent->handle : nullptr)),
                depth);
  char mid[256];
  std::snprintf(mid, sizeof mid, " id=%lld rect=%ld,%ld,%ld,%ld visible=%d enabled=%d focus=%d capture=%d text=",
                static_cast<long long>(w->id), static_cast<long>(r.left), static_cast<long>(r.top),
                static_cast<long>(r.right), static_cast<long>(r.bottom), IsWindowVisible(h) ? 1 : 0,
                IsWindowEnabled(h) ? 1 : 0, GetFocus() == h ? 1 : 0, GetCapture() == h ? 1 : 0);
  *out += head + Quoted(w->cls->name) + mid + Quoted(text) + "\n";
  std::vector<HWND> children;
  for (Window* c : w->children) children.push_back(c->handle);
  for (HWND c : children)
    if (Window* cw = Find(c)) TreeLines(cw, depth + 1, out);
}

std::string Tree() {
  std::vector<HWND> tops;
  for (Window* w : TopLevels()) tops.push_back(w->handle);
  std::string out;
  for (HWND h : tops)
    if (Window* w = Find(h)) TreeLines(w, 0, &out);
  return out;
}

cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The shown top-levels as one picture, encoded as PNG.
bool Snap(std::string* png, std::string* error) {
  cairo_surface_t* s = nullptr;
  if (!ComposeShown(&s, error)) return false;
  const cairo_status_t st = cairo_surface_write_to_png_stream(s, &AppendPng, png);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) {
    *error = "the picture could not be encoded";
    return false;
  }
  return true;
}

// ---- Receiving ------------------------------------------------------------------------------

Connection* Find(int fd) {
  auto& c = TheBus().connections;
  auto it = std::find_if(c.begin(), c.end(), [fd](const Connection& x) { return x.fd == fd; });
  return it == c.end() ? nullptr : &*it;
}

void TickWhileConnected() {
  Bus& b = TheBus();
  if (b.idleTimer < 0) return;
  const bool any = !b.connections.empty();
  itimerspec period{};
  if (any) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kIdleCheck).count();
    period.it_value.tv_sec = period.it_interval.tv_sec = ns / 1000000000;
    period.it_value.tv_nsec = period.it_interval.tv_nsec = ns % 1000000000;
  }
  itimerspec old{};
  ::timerfd_gettime(b.idleTimer, &old);
  const bool ticking = old.it_interval.tv_sec || old.it_interval.tv_nsec;
  if (any != ticking) ::timerfd_settime(b.idleTimer, 0, &period, nullptr);
}

void Forget(int fd) {
  UnwatchDescriptor(fd);
  auto& c = TheBus().connections;
  c.erase(std::remove_if(c.begin(), c.end(), [fd](const Connection& x) { return x.fd == fd; }), c.end());
  TickWhileConnected();
}

void Close(int fd) {
  Forget(fd);
  ::close(fd);
}

// The answer's bytes go out on a thread of their own; the reader has a few
// seconds for each chunk.
void Answer(int fd, std::string body, bool error) {
  Forget(fd);
  std::thread([fd, body = std::move(body), error] {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    for (const std::string& chunk : wire::EncodeAnswer(body, error))
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size())) break;
    ::close(fd);
  }).detach();
}

void OnConnection(int fd) {
  for (int taken = 0; taken < kPacketsPerLook; ++taken) {
    unsigned char buffer[64];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return Close(fd);
    Connection* c = Find(fd);
    if (!c) return;
    c->lastHeard = Clock::now();
    const wire::Packet p =
        static_cast<size_t>(n) > sizeof buffer ? wire::Packet{} : wire::Parse(buffer, static_cast<size_t>(n));
    switch (p.kind) {
      case wire::Kind::Broadcast:
        if (!PostBroadcastFromPeer(c->peer, p.message.id, static_cast<WPARAM>(p.message.wParam),
                                   static_cast<LPARAM>(p.message.lParam)))
          vlx::machine::ReportProblem("desktop bus: dropped broadcasts of uid " + std::to_string(c->peer) + " beyond " +
                                      std::to_string(kMaxWaitingBroadcasts) + " waiting");
        break;
      case wire::Kind::Tree: return Answer(fd, Tree(), false);
      case wire::Kind::Snap: {
        std::string png, error;
        if (Snap(&png, &error)) return Answer(fd, std::move(png), false);
        return Answer(fd, error, true);
      }
      case wire::Kind::Malformed:
        vlx::machine::ReportProblem("desktop bus: dropped a malformed packet");
        return Close(fd);
    }
  }
}

void OnListen() {
  Bus& b = TheBus();
  for (;;) {
    const int fd = ::accept4(b.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred peer{};
    if (!PeerAllowed(fd, &peer)) {
      vlx::machine::ReportProblem("desktop bus: refused a peer of another user");
      ::close(fd);
      continue;
    }
    const auto open = std::count_if(b.connections.begin(), b.connections.end(),
                                    [&](const Connection& c) { return c.peer == peer.uid; });
    if (static_cast<size_t>(open) >= kMaxConnectionsPerPeer) {
      vlx::machine::ReportProblem("desktop bus: refused connections of uid " + std::to_string(peer.uid) + " beyond " +
                                  std::to_string(kMaxConnectionsPerPeer) + " open");
      ::close(fd);
      continue;
    }
    b.connections.push_back(Connection{fd, peer.uid, Clock::now()});
    WatchDescriptor(fd, POLLIN, [fd](short) { OnConnection(fd); });
    TickWhileConnected();
  }
}

void OnIdleTick() {
  Bus& b = TheBus();
  uint64_t ticks;
  [[maybe_unused]] ssize_t r = ::read(b.idleTimer, &ticks, sizeof ticks);
  const auto now = Clock::now();
  std::vector<int> idle;
  for (const Connection& c : b.connections)
    if (now - c.lastHeard >= kIdleLimit) idle.push_back(c.fd);
  for (int fd : idle) Close(fd);
}

void RemoveOwnSocket() {
  Bus& b = TheBus();
  // A forked child inherits this handler but not the socket's name.
  if (b.listenFd >= 0 && ::getpid() == b.owner) ::unlink(b.path.c_str());
}

}  // namespace

void StartDesktopBus() {
  Bus& b = TheBus();
  if (b.listenFd >= 0) return;
  const std::string folder = DesktopFolder();
  if (folder.empty()) return;
  const pid_t pid = ::getpid();
  const std::string path = folder + "/" + std::to_string(pid);
  sockaddr_un addr{};
  if (!FillAddress(folder + "/.new." + std::to_string(pid), &addr) || path.size() >= sizeof addr.sun_path) {
    vlx::machine::ReportProblem("desktop bus: the machine folder's path is too long for a socket: " + folder);
    return;
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Nobody reaches a socket with looser rights, and the name appears only once it listens.
  std::string placing;
  if (!vlx::machine::ListenInPlace(fd, path, 16, &placing)) {
    vlx::machine::ReportProblem("desktop bus: cannot listen on " + placing);
    ::close(fd);
    return;
  }
  b.listenFd = fd;
  b.owner = pid;
  b.path = path;
  b.idleTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (b.idleTimer >= 0) WatchDescriptor(b.idleTimer, POLLIN, [](short) { OnIdleTick(); });
  static const bool registered = [] { return std::atexit(&RemoveOwnSocket) == 0; }();
  (void)registered;
  WatchDescriptor(fd, POLLIN, [](short) { OnListen(); });
}

void SendBroadcastToOthers(UINT msg, WPARAM wParam, LPARAM lParam) {
  const std::string folder = DesktopFolder();
  if (folder.empty()) return;
  const std::string packet =
      wire::EncodeBroadcast(wire::Broadcast{msg, static_cast<uint64_t>(wParam), static_cast<uint64_t>(lParam)});
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const std::string own = std::to_string(::getpid());
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name == own || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string path = folder + "/" + name;
    struct stat st{};
    sockaddr_un addr{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || !FillAddress(path, &addr)) continue;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // Nobody listens: its process is gone. Ours is removed; another
      // member's is left to its owner.
      if (errno == ECONNREFUSED && st.st_uid == ::geteuid()) ::unlink(path.c_str());
      ::close(fd);
      continue;
    }
    ucred server{};
    const long long named = name.size() <= 9 ? std::strtoll(name.c_str(), nullptr, 10) : -1;  // fits a pid_t
    if (PeerAllowed(fd, &server) && NotServedBy(server, static_cast<pid_t>(named), st.st_uid).empty())
      ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace vlx::user

// ---- Asking another process ---------------------------------------------------------------

bool vlx::ui::AskUiProcess(DWORD pid, const std::string& request, std::string* answer, std::string* error,
                           DWORD timeoutMs) {
  using namespace vlx::user;
  answer->clear();
  const std::string folder = DesktopFolder();
  if (folder.empty()) {
    *error = "the machine folder's run/desktop cannot be used";
    return false;
  }
  const std::string path = folder + "/" + std::to_string(pid);
  sockaddr_un addr{};
  struct stat st{};
  if (!FillAddress(path, &addr) || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    // Each machine folder has its own desktop: the program may well run, in another one.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      *error = "no process " + std::to_string(pid) + " runs";
    } else {
      *error = "process " + std::to_string(pid) + " has no window in the machine folder " + vlx::machine::Folder() +
               " (looked in " + folder + "): VLX_MACHINE_DIR must name the program's own machine folder";
    }
    return false;
  }
  // Never blocking on a listener that lets nobody in (its queue full).
  const int fd = vlx::machine::ConnectWithin(path, SOCK_SEQPACKET, std::chrono::milliseconds(timeoutMs));
  if (fd < 0) {
    *error = errno == EAGAIN ? "process " + std::to_string(pid) + " let nobody in within " +
                                   std::to_string(timeoutMs) + " ms (its queue of connections stayed full)"
                             : "process " + std::to_string(pid) + " does not answer: " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const std::string& why) {
    ::close(fd);
    *error = why;
    answer->clear();
    return false;
  };
  ucred server{};
  if (!PeerAllowed(fd, &server)) return fail("process " + std::to_string(pid) + " belongs to another user");
  if (const std::string why = NotServedBy(server, static_cast<pid_t>(pid), st.st_uid); !why.empty()) return fail(why);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return fail(std::string("cannot send the request: ") + std::strerror(errno));
  std::vector<unsigned char> buffer(wire::kChunkHeader + wire::kChunkMax + 1);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(timeoutMs));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0)
      return fail("process " + std::to_string(pid) + " did not answer within " + std::to_string(timeoutMs) +
                  " ms (its UI thread does not look at its queue)");
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("process " + std::to_string(pid) + " closed the connection before answering");
    wire::Chunk c;
    if (static_cast<size_t>(n) > buffer.size() || !wire::ParseChunk(buffer.data(), static_cast<size_t>(n), &c))
      return fail("process " + std::to_string(pid) + " sent a malformed answer");
    if (answer->size() + c.data.size() > kMaxAnswer) return fail("the answer is too large");
    *answer += c.data;
    if (c.flags & wire::kLast) {
      ::close(fd);
      if (c.flags & wire::kError) {
        *error = *answer;
        answer->clear();
        return false;
      }
      return true;
    }
  }
}
