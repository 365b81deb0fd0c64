// vlx-scm's client connections: answers never block the manager, a client that
// does not read is dropped, and each user holds a bounded number of them.
#include "scmclients.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "win/machine.h"

namespace vlx::svc {

ScmClients::~ScmClients() {
  for (const auto& [fd, c] : connections_) ::close(fd);
}

size_t ScmClients::CountOf(uid_t uid) const {
  size_t n = 0;
  for (const auto& [fd, c] : connections_) n += c.peer.uid == uid ? 1 : 0;
  return n;
}

size_t ScmClients::Queued(int fd) const {
  const auto it = connections_.find(fd);
  return it == connections_.end() ? 0 : it->second.queue.size();
}

bool ScmClients::Add(int fd, const ucred& peer) {
  if (CountOf(peer.uid) >= limits_.perPeer) {
    vlx::machine::ReportProblem("vlx-scm: user " + std::to_string(peer.uid) + " holds " +
                                std::to_string(limits_.perPeer) + " connections; further ones are refused");
    ::close(fd);
    return false;
  }
  connections_[fd].peer = peer;
  return true;
}

void ScmClients::AppendPollFds(std::vector<pollfd>* fds) const {
  for (const auto& [fd, c] : connections_) {
    fds->push_back({fd, static_cast<short>(POLLIN | (c.queue.empty() ? 0 : POLLOUT)), 0});
  }
}

bool ScmClients::Flush(int fd, Connection& c) {
  while (!c.queue.empty()) {
    const std::string& bytes = c.queue.front();
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n < 0) return false;
    c.queue.pop_front();  // a packet goes whole or not at all
  }
  return true;
}

void ScmClients::Close(int fd) {
  ::close(fd);
  connections_.erase(fd);
}

void ScmClients::Handle(const pollfd& ready, const Answerer& answer) {
  const auto it = connections_.find(ready.fd);
  if (it == connections_.end() || ready.revents == 0) return;
  Connection& c = it->second;
  if ((ready.revents & POLLOUT) && !Flush(ready.fd, c)) return Close(ready.fd);
  if (!(ready.revents & (POLLIN | POLLHUP | POLLERR))) return;
  char data[wire::kMaxMessage + 1];
  const ssize_t n = ::recv(ready.fd, data, sizeof data, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) return Close(ready.fd);
  wire::Message request;
  std::string why;
  if (!wire::Decode(data, static_cast<size_t>(n), &request, &why)) {
    std::fprintf(stderr, "vlx-scm: malformed request dropped: %s\n", why.c_str());
    return Close(ready.fd);
  }
  c.queue.push_back(wire::Encode(answer(request, c.peer)));
  if (!Flush(ready.fd, c)) return Close(ready.fd);
  if (c.queue.size() > limits_.queuedAnswers) {
    vlx::machine::ReportProblem("vlx-scm: a client of user " + std::to_string(c.peer.uid) +
                                " that does not read its answers was dropped");
    Close(ready.fd);
  }
}

}  // namespace vlx::svc
