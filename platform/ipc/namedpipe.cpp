// Named pipes over AF_UNIX SOCK_SEQPACKET sockets in the machine's run/pipe
// folder. The server binds its socket under a temporary name, sets the
// owner-only mode and only then links it to the pipe's name, so no client can
// reach a socket with looser rights.
#include "win/namedpipe.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "handles.h"
#include "win/eventlog.h"
#include "vlx/machinepeer.h"
#include "win/machine.h"
#include "win/text.h"

namespace vlx::pipe {

namespace {

// Compared case-insensitively by SocketPath and CreateFileA; everything after it becomes the
// socket's file name.
constexpr const char* kPipePrefix = "\\\\.\\pipe\\";

// Who may use this machine's pipes: the machine's one rule.
bool PeerOfSocketAllowed(int fd, ucred* peer = nullptr) { return vlx::machine::PeerAllowed(fd, peer); }

bool FillAddress(const std::string& path, sockaddr_un* addr) { return vlx::machine::SocketAddress(path, addr); }

// The folder of the pipe sockets: a directory of ours that nobody else can write.
std::string PipeFolder() {
  // An unsafe folder is reported and turned into an empty string, which SocketPath answers with
  // ERROR_ACCESS_DENIED.
  try {
    return vlx::machine::RuntimeSubfolder("pipe");
  } catch (const vlx::machine::UnsafeFolder& e) {
    vlx::machine::ReportProblem(e.what());
    return {};
  }
}

// Maps errno from socket, bind, listen, link and connect to Win32 codes. A missing name and a name
// with no listening socket both read as ERROR_FILE_NOT_FOUND; an unlisted errno gives
// ERROR_GEN_FAILURE.
DWORD ErrorOfErrno(int err) {
  switch (err) {
    case ENOENT: case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;
    case EACCES: case EPERM: return ERROR_ACCESS_DENIED;
    case EAGAIN: return ERROR_PIPE_BUSY;
    case EPIPE: case ECONNRESET: case ENOTCONN: return ERROR_NO_DATA;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: case ENOBUFS: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

// One end of a connection: reads whole messages, keeping the unread rest of a
// message that was longer than the reader's buffer.
class PipeEnd : public vlx::kernel::KObject {
 public:
  // ReadFile, WriteFile and FlushFileBuffers reach both ends through these without knowing which
  // one a handle holds.
  virtual BOOL Read(void* buffer, DWORD toRead, DWORD* read) = 0;
  virtual BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) = 0;
  virtual BOOL Flush() = 0;

 protected:
  // Under the caller's lock, on the connected socket fd.
  BOOL ReadMessage(int fd, bool nonBlocking, void* buffer, DWORD toRead, DWORD* read) {
    if (rest_.empty()) {
      const int flags = nonBlocking ? MSG_DONTWAIT : 0;
      // MSG_PEEK with MSG_TRUNC returns the next message's full length without consuming it, so
      // the buffer below is sized exactly. A non-blocking end with nothing queued gets
      // ERROR_NO_DATA.
      ssize_t n = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | flags);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Fail(ERROR_NO_DATA);
        return Fail(ERROR_BROKEN_PIPE);
      }
      if (n == 0) {
        // Either an empty message or the end of the connection.
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        // A zero timeout only checks for a hangup. Otherwise the empty message is consumed so it
        // is not seen again, and 0 bytes is reported as success.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR))) return Fail(ERROR_BROKEN_PIPE);
        ::recv(fd, nullptr, 0, MSG_DONTWAIT);
        *read = 0;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
      }
      std::vector<char> message(static_cast<size_t>(n));
      ssize_t got = ::recv(fd, message.data(), message.size(), MSG_DONTWAIT);
      if (got < 0) return Fail(ERROR_BROKEN_PIPE);
      message.resize(static_cast<size_t>(got));
      rest_ = std::move(message);
      restAt_ = 0;
    }
    // A 100-byte message read with toRead 30 returns 30 and ERROR_MORE_DATA twice more, then the
    // last 10 with TRUE.
    const size_t left = rest_.size() - restAt_;
    const size_t n = std::min<size_t>(left, toRead);
    if (n) std::memcpy(buffer, rest_.data() + restAt_, n);
    restAt_ += n;
    *read = static_cast<DWORD>(n);
    if (restAt_ < rest_.size()) return Fail(ERROR_MORE_DATA);
    rest_.clear();
    restAt_ = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }

  BOOL WriteMessage(int fd, bool nonBlocking, const void* buffer, DWORD toWrite, DWORD* written) {
    *written = 0;
    if (toWrite == 0) return TRUE;
    // A SEQPACKET send moves the whole message or nothing. MSG_NOSIGNAL turns a vanished peer into
    // EPIPE, and so ERROR_NO_DATA, instead of a signal.
    ssize_t n = ::send(fd, buffer, toWrite, MSG_NOSIGNAL | (nonBlocking ? MSG_DONTWAIT : 0));
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return TRUE;  // the reader is behind: nothing written
      if (errno == EMSGSIZE) return Fail(ERROR_NOT_ENOUGH_QUOTA);
      return Fail(ERROR_NO_DATA);
    }
    *written = static_cast<DWORD>(n);
    return TRUE;
  }

  // Waits up to about a second, checking each millisecond, until SIOCOUTQ shows an empty send
  // queue or the peer hangs up. It returns TRUE even on timeout.
  static BOOL FlushSocket(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
      int queued = 0;
      if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued <= 0) break;
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return TRUE;
  }

  static BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
  }

  // Called on every new or dropped client so that a new client never receives the rest of the
  // previous client's message.
  void DropRest() {
    rest_.clear();
    restAt_ = 0;
  }

  // Serializes reads and writes on one end; in a server, it also guards the client fields and
  // refused_.
  std::mutex lock_;

 private:
  // The last message received and the offset of its first unread byte; they are empty and 0
  // between messages.
  std::vector<char> rest_;
  size_t restAt_ = 0;
};

// Owns the listening socket and at most one connected client. Connect accepts a client, and
// Disconnect drops it so that Connect can accept the next one.
class PipeServer final : public PipeEnd {
 public:
  PipeServer(int listenFd, std::string name, std::string path, dev_t dev, ino_t ino, bool nonBlocking)
      : listenFd_(listenFd), name_(std::move(name)), path_(std::move(path)), dev_(dev), ino_(ino),
        nonBlocking_(nonBlocking) {}
  ~PipeServer() override {
    if (clientFd_ >= 0) ::close(clientFd_);
    ::close(listenFd_);
    // Remove the name only while it is still our socket.
    struct stat st{};
    // If another server has since renamed its socket over this path, dev and ino differ and that
    // name is left alone.
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
  }

  BOOL Connect() {
    std::lock_guard guard(lock_);
    // With a client already attached, the result is ERROR_NO_DATA if it hung up (Disconnect first)
    // and ERROR_PIPE_CONNECTED otherwise.
    if (clientFd_ >= 0) {
      pollfd p{clientFd_, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR))) return Fail(ERROR_NO_DATA);
      return Fail(ERROR_PIPE_CONNECTED);
    }
    while (true) {
      if (!nonBlocking_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The listening socket is non-blocking, so a blocking server waits here, without a
        // timeout, before accept4.
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return Fail(ERROR_GEN_FAILURE);
      }
      // Without SOCK_NONBLOCK the accepted socket blocks; a PIPE_NOWAIT server gets non-blocking
      // reads and writes through MSG_DONTWAIT instead.
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
          // A non-blocking server makes one attempt; a blocking one goes back to waiting.
          if (nonBlocking_) return Fail(ERROR_PIPE_LISTENING);
          continue;
        }
        return Fail(ERROR_GEN_FAILURE);
      }
      ucred peer{};
      if (!PeerOfSocketAllowed(fd, &peer)) {
        ::close(fd);  // a stranger: refused, as if nobody had come
        LogRefused(peer);
        continue;
      }
      clientFd_ = fd;
      client_ = peer;
      DropRest();
      // A PIPE_NOWAIT server reports success as FALSE with ERROR_PIPE_CONNECTED.
      if (nonBlocking_) return Fail(ERROR_PIPE_CONNECTED);
      return TRUE;
    }
  }

  BOOL Disconnect() {
    std::lock_guard guard(lock_);
    if (clientFd_ >= 0) ::close(clientFd_);
    clientFd_ = -1;
    DropRest();
    return TRUE;
  }

  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    std::lock_guard guard(lock_);
    *read = 0;
    if (clientFd_ < 0) return Fail(ERROR_PIPE_LISTENING);
    return ReadMessage(clientFd_, nonBlocking_, buffer, toRead, read);
  }

  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override {
    std::lock_guard guard(lock_);
    *written = 0;
    if (clientFd_ < 0) return Fail(ERROR_PIPE_LISTENING);
    return WriteMessage(clientFd_, nonBlocking_, buffer, toWrite, written);
  }

  // The attached client's credentials as the kernel recorded them when it connected.
  BOOL Client(ucred* peer) {
    std::lock_guard guard(lock_);
    if (clientFd_ < 0) return Fail(ERROR_PIPE_LISTENING);
    *peer = client_;
    return TRUE;
  }

  // The fd is copied under the lock and flushed outside it, so the wait of up to a second does not
  // hold up Read and Write.
  BOOL Flush() override {
    int fd;
    {
      std::lock_guard guard(lock_);
      fd = clientFd_;
      if (fd < 0) return TRUE;
    }
    return FlushSocket(fd);
  }

 private:
  // Logs a refused peer once, however often it comes back.
  void LogRefused(const ucred& peer) {
    // Each pid and uid pair is logged once for the server's lifetime.
    if (!refused_.insert({peer.pid, peer.uid}).second) return;
    const std::wstring text = L"Pipe '" + vlx::text::FromUtf8(name_) + L"': refused a client of another user (pid " +
                              std::to_wstring(peer.pid) + L", uid " + std::to_wstring(peer.uid) + L")";
    // If the event source cannot be registered, nothing is logged.
    if (HANDLE source = RegisterEventSourceW(nullptr, L"VlxPlatform")) {
      LPCWSTR strings[] = {text.c_str()};
      ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
      DeregisterEventSource(source);
    }
  }

  int listenFd_;
  int clientFd_ = -1;
  ucred client_{};  // of clientFd_
  std::string name_;
  std::string path_;
  // Identity of the socket file at the pipe's path right after creation, checked by the
  // destructor.
  dev_t dev_;
  ino_t ino_;
  bool nonBlocking_;
  std::set<std::pair<pid_t, uid_t>> refused_;  // under lock_
};

// The client end always blocks: CreateFileA clears O_NONBLOCK, and nonBlocking is passed as false.
class PipeClient final : public PipeEnd {
 public:
  explicit PipeClient(int fd) : fd_(fd) {}
  ~PipeClient() override { ::close(fd_); }
  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    std::lock_guard guard(lock_);
    *read = 0;
    return ReadMessage(fd_, false, buffer, toRead, read);
  }
  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override {
    std::lock_guard guard(lock_);
    return WriteMessage(fd_, false, buffer, toWrite, written);
  }
  BOOL Flush() override { return FlushSocket(fd_); }

 private:
  int fd_;
};

// Whether a live server holds the socket at path.
bool ServerAlive(const std::string& path) {
  sockaddr_un addr{};
  if (!FillAddress(path, &addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // EAGAIN means the listener's backlog is full, which still proves a server. A refused connection
  // means the socket file has no listener left.
  bool alive = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN;
  ::close(fd);
  return alive;
}

// Together with the pid, it keeps temporary socket names distinct across threads and processes.
std::atomic<unsigned> gTempCounter{0};

// In group mode this user owns the machine folder (and so run/pipe, whose
// entries it may replace whoever made them).
bool OwnerOfPipes() { return vlx::machine::GroupConfigured() && ::geteuid() == vlx::machine::FolderOwner(); }

}  // namespace

// Takes the part after the prefix, which must be non-empty, at most 256 bytes, and not "." or
// "..", which would name the folder or its parent. It is escaped into one file name in the pipe
// folder, so "a/b" never reaches a subfolder.
std::string SocketPath(const std::string& pipeName) {
  const size_t prefixLength = std::strlen(kPipePrefix);
  if (pipeName.size() <= prefixLength || strncasecmp(pipeName.c_str(), kPipePrefix, prefixLength) != 0) {
    SetLastError(ERROR_INVALID_NAME);
    return {};
  }
  const std::string rest = pipeName.substr(prefixLength);
  if (rest == "." || rest == ".." || rest.size() > 256) {
    SetLastError(ERROR_INVALID_NAME);
    return {};
  }
  // The same escaping as shared-memory names: '/', '\' and every other
  // character outside [A-Za-z0-9_.-] become %xx.
  const std::string escaped = vlx::machine::ShmName(rest).substr(vlx::machine::ShmPrefix().size());
  const std::string folder = PipeFolder();
  if (folder.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  std::string path = folder + "/" + escaped;
  // sun_path must also hold the terminating NUL, hence >=.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return {};
  }
  return path;
}

}  // namespace vlx::pipe

using vlx::pipe::PipeClient;
using vlx::pipe::PipeEnd;
using vlx::pipe::PipeServer;

// Only a non-zero maxInstances and the access bits are checked, and the buffer sizes, timeout and
// security attributes are ignored. A name holds one server: link fails on an existing name, and a
// live server makes the call fail with ERROR_PIPE_BUSY.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES) {
  if (!name || maxInstances == 0 || (openMode & PIPE_ACCESS_DUPLEX) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string path = vlx::pipe::SocketPath(name);
  if (path.empty()) return INVALID_HANDLE_VALUE;

  struct stat existing{};
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  if (exists && (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::geteuid())) {
    // In group mode a member may bind the name before the owner's server
    // starts; the owner's run/pipe is its own, so it takes the name back.
    if (existing.st_uid == ::geteuid() || !vlx::pipe::OwnerOfPipes()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    vlx::machine::ReportProblem("pipe " + std::string(name) + ": " + path +
                                " was not a socket of the machine folder's owner (uid " +
                                std::to_string(existing.st_uid) + " made it); replaced");
  } else if (exists && vlx::pipe::ServerAlive(path)) {
    SetLastError(ERROR_PIPE_BUSY);
    return INVALID_HANDLE_VALUE;
  }

  // The temporary name lies in the same folder, so link and rename stay within one filesystem.
  const std::string temp = path.substr(0, path.rfind('/') + 1) + ".new." + std::to_string(::getpid()) + "." +
                           std::to_string(vlx::pipe::gTempCounter++);
  sockaddr_un addr{};
  if (!vlx::pipe::FillAddress(temp, &addr)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetLastError(vlx::pipe::ErrorOfErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    SetLastError(err == EEXIST ? ERROR_PIPE_BUSY : vlx::pipe::ErrorOfErrno(err));
    return INVALID_HANDLE_VALUE;
  };
  ::unlink(temp.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(errno);
  // bind creates the socket file with a umask-dependent mode, so the mode is set before the name
  // is reachable.
  if (::chmod(temp.c_str(), vlx::machine::SharedMode()) != 0) return fail(errno);
  vlx::machine::ApplyGroupPath(temp);
  if (::listen(fd, 8) != 0) return fail(errno);
  // A fresh name is linked (another server that came first wins); a dead
  // server's socket is replaced in one step.
  if (exists ? ::rename(temp.c_str(), path.c_str()) != 0 : ::link(temp.c_str(), path.c_str()) != 0) {
    return fail(errno);
  }
  ::unlink(temp.c_str());
  struct stat st{};
  // The identity recorded here lets the destructor remove only this server's socket.
  if (::lstat(path.c_str(), &st) != 0) return fail(errno);
  auto server = std::make_shared<PipeServer>(fd, name, path, st.st_dev, st.st_ino, (pipeMode & PIPE_NOWAIT) != 0);
  HANDLE h = vlx::kernel::InsertHandle(server, GENERIC_READ | GENERIC_WRITE);
  return h ? h : INVALID_HANDLE_VALUE;
}

// Only blocking connects without OVERLAPPED are supported; a blocking server waits inside Connect.
BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped) {
  auto server = vlx::kernel::LookupAs<PipeServer>(pipe);
  if (!server) return FALSE;
  if (overlapped) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return server->Connect();
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  auto server = vlx::kernel::LookupAs<PipeServer>(pipe);
  return server ? server->Disconnect() : FALSE;
}

// The pid is the one recorded when the client was accepted. Without a client, Client fails with
// ERROR_PIPE_LISTENING.
BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* clientProcessId) {
  auto server = vlx::kernel::LookupAs<PipeServer>(pipe);
  ucred peer{};
  if (!server || !clientProcessId) {
    if (server) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!server->Client(&peer)) return FALSE;
  *clientProcessId = static_cast<ULONG>(peer.pid);
  return TRUE;
}

BOOL VlxGetNamedPipeClientUser(HANDLE pipe, ULONG* userId, BOOL* thisUser) {
  auto server = vlx::kernel::LookupAs<PipeServer>(pipe);
  ucred peer{};
  if (!server || !userId || !thisUser) {
    if (server) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!server->Client(&peer)) return FALSE;
  *userId = static_cast<ULONG>(peer.uid);
  *thisUser = peer.uid == ::geteuid() ? TRUE : FALSE;
  return TRUE;
}

// Returns at once: it checks only that a socket file exists at the path, and ignores the timeout.
BOOL WaitNamedPipeA(LPCSTR name, DWORD) {
  const std::string path = vlx::pipe::SocketPath(name ? name : "");
  if (path.empty()) return FALSE;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  if (!name || strncasecmp(name, vlx::pipe::kPipePrefix, std::strlen(vlx::pipe::kPipePrefix)) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  const std::string path = vlx::pipe::SocketPath(name);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  sockaddr_un addr{};
  vlx::pipe::FillAddress(path, &addr);
  // A non-blocking connect fails with EAGAIN when the server's backlog is full; ErrorOfErrno turns
  // that into ERROR_PIPE_BUSY instead of waiting.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetLastError(vlx::pipe::ErrorOfErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    SetLastError(vlx::pipe::ErrorOfErrno(err));
    return INVALID_HANDLE_VALUE;
  }
  ucred server{};
  // A client talks only to a server of its own user or of the machine
  // folder's owner, never to another member's.
  if (!vlx::machine::PeerTrusted(fd, vlx::machine::Trusted::kAdmittedThisUserOrOwner, &server)) {
    ::close(fd);
    vlx::machine::ReportProblem("pipe " + std::string(name) + " is served by uid " + std::to_string(server.uid) +
                                ", neither this user nor the machine folder's owner; not used");
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  HANDLE h = vlx::kernel::InsertHandle(std::make_shared<PipeClient>(fd), GENERIC_READ | GENERIC_WRITE);
  return h ? h : INVALID_HANDLE_VALUE;
}

// Only pipe handles are served. A null buffer is accepted only with a zero length, and OVERLAPPED
// is refused.
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
  DWORD dummy = 0;
  if (!read) read = &dummy;
  *read = 0;
  auto end = vlx::kernel::LookupAs<PipeEnd>(file);
  if (!end) return FALSE;
  if (overlapped || (!buffer && toRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return end->Read(buffer, toRead, read);
}

// The same checks as ReadFile; the message is sent whole or not at all.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) {
  DWORD dummy = 0;
  if (!written) written = &dummy;
  *written = 0;
  auto end = vlx::kernel::LookupAs<PipeEnd>(file);
  if (!end) return FALSE;
  if (overlapped || (!buffer && toWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return end->Write(buffer, toWrite, written);
}

// For both ends, this waits up to about a second for the socket's send queue to drain.
BOOL FlushFileBuffers(HANDLE file) {
  auto end = vlx::kernel::LookupAs<PipeEnd>(file);
  return end ? end->Flush() : FALSE;
}
