// The frame-report link: one AF_UNIX SOCK_SEQPACKET socket per endpoint and
// channel in the machine's run folder, messages kept whole, and both ends
// talking only to a process of their own user.
#include "vastrel/Vastrel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "vlx/machinepeer.h"
#include "win/machine.h"

namespace vastrel {

std::string EndpointPath(const char* endpoint, int channelIndex) {
  if (endpoint == nullptr || channelIndex < 0 || channelIndex > 9999) return {};
  const size_t n = std::strlen(endpoint);
  if (n == 0 || n > 32) return {};
  for (size_t i = 0; i < n; ++i) {
    const char c = endpoint[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return {};
  }
  std::string path = vlx::machine::RuntimeFolder() + "/ipm-" + endpoint + "-" + std::to_string(channelIndex);
  return path.size() < sizeof(sockaddr_un{}.sun_path) ? path : std::string();
}

namespace {

// Both ends talk only to a process of their own user.
bool PeerIsThisUser(int fd) { return vlx::machine::PeerTrusted(fd, vlx::machine::Trusted::kThisUser); }

int ReadMessage(int fd, void* buffer, int length) {
  if (buffer == nullptr || length <= 0) return -1;
  for (;;) {
    const ssize_t n = recv(fd, buffer, static_cast<size_t>(length), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return -1;
  }
}

int WriteMessage(int fd, const void* buffer, int length) {
  if (buffer == nullptr || length <= 0) return -1;
  for (;;) {
    const ssize_t n = send(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return -1;
  }
}

class CClient final : public VastrelClient {
 public:
  explicit CClient(int fd) : m_fd(fd) {}
  ~CClient() override { close(m_fd); }
  int Read(void* buffer, int length) override {
    if (m_cancelled.load()) return 0;
    return ReadMessage(m_fd, buffer, length);
  }
  int Write(const void* buffer, int length) override { return WriteMessage(m_fd, buffer, length); }
  void CancelRead() {
    m_cancelled = true;
    shutdown(m_fd, SHUT_RD);
  }

 private:
  int m_fd;
  std::atomic<bool> m_cancelled{false};
};

}  // namespace

CVastrelServer::~CVastrelServer() {
  ClosePeer();
  if (m_listen >= 0) {
    close(m_listen);
    unlink(m_path.c_str());
  }
}

bool CVastrelServer::Listen(const char* endpoint, int channelIndex) {
  m_problem.clear();
  m_path = EndpointPath(endpoint, channelIndex);  // the machine folder's check throws UnsafeFolder
  if (m_path.empty()) {
    m_problem = "the endpoint name is not plain ([A-Za-z0-9_], 1 to 32 characters) or the path is too long";
    return false;
  }
  m_listen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  // Whatever stands at the name (a stale socket, in the owner's run folder a
  // member's entry) is replaced by the machine's one rule for server sockets.
  if (m_listen < 0 || !vlx::machine::ListenInPlace(m_listen, m_path, 4, &m_problem)) {
    if (m_problem.empty()) m_problem = std::string("cannot make a socket: ") + std::strerror(errno);
    if (m_listen >= 0) close(m_listen);
    m_listen = -1;
    return false;
  }
  return true;
}

bool CVastrelServer::Accept(int timeoutMs) {
  if (m_listen < 0) return false;
  for (;;) {
    pollfd p{m_listen, POLLIN, 0};
    const int r = poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!PeerIsThisUser(fd)) {
      close(fd);
      continue;
    }
    ClosePeer();
    m_peer = fd;
    return true;
  }
}

int CVastrelServer::Read(void* buffer, int length, int timeoutMs) {
  if (m_peer < 0) return -1;
  if (timeoutMs >= 0) {
    pollfd p{m_peer, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return -2;
    if (r < 0) return -1;
  }
  return ReadMessage(m_peer, buffer, length);
}

int CVastrelServer::Write(const void* buffer, int length) {
  return m_peer < 0 ? -1 : WriteMessage(m_peer, buffer, length);
}

void CVastrelServer::Hangup() {
  if (m_peer >= 0) shutdown(m_peer, SHUT_RDWR);
}

void CVastrelServer::ClosePeer() {
  if (m_peer >= 0) close(m_peer);
  m_peer = -1;
}

}  // namespace vastrel

extern "C" __attribute__((visibility("default"))) VastrelClient* VastrelCreateByChan(int messageSize, int mode,
                                                                                     int channelIndex,
                                                                                     const char* endpoint,
                                                                                     int timeoutMs) {
  if (messageSize <= 0 || messageSize > 65536) return nullptr;
  std::string path;
  try {
    path = vastrel::EndpointPath(endpoint, channelIndex);
  } catch (const vlx::machine::UnsafeFolder&) {
    return nullptr;  // the machine folder's check has said why; nothing crosses this C call
  }
  if (path.empty()) return nullptr;
  // Only a server of this user, and never a listener that lets nobody in.
  const int fd = vlx::machine::ConnectTrusted(path, SOCK_SEQPACKET, vlx::machine::Trusted::kThisUser,
                                              std::chrono::milliseconds(2000));
  if (fd < 0) return nullptr;
  return new vastrel::CClient(fd);
}

extern "C" __attribute__((visibility("default"))) void VastrelCancelRead(VastrelClient* client) {
  if (auto* c = dynamic_cast<vastrel::CClient*>(client)) c->CancelRead();
}
