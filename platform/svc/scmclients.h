// The client connections of vlx-scm. The manager serves every client from one
// thread, so no client may hold it: answers are sent without blocking and
// wait in a short queue of their connection while the client does not read;
// a client whose queue is full is dropped, and one user holds a bounded
// number of connections. Each drop and refusal is reported once per user.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scmwire.h"

namespace vlx::svc {

struct ClientLimits {
  size_t perPeer = 32;        // connections of one user
  size_t queuedAnswers = 8;   // answers waiting for a client that does not read
};

class ScmClients {
 public:
  // The answer to one request of a peer.
  using Answerer = std::function<wire::Message(const wire::Message& request, const ucred& peer)>;

  explicit ScmClients(ClientLimits limits = {}) : limits_(limits) {}
  ~ScmClients();
  ScmClients(const ScmClients&) = delete;
  ScmClients& operator=(const ScmClients&) = delete;

  // Takes over an accepted connection of an admitted peer; closes it (false)
  // when that user already holds its share.
  bool Add(int fd, const ucred& peer);
  // One poll entry a connection: POLLIN, and POLLOUT while answers wait.
  void AppendPollFds(std::vector<pollfd>* fds) const;
  // Acts on what poll reported for one of those entries: sends what waits,
  // reads and answers one request, closes a connection that ended or broke
  // the format.
  void Handle(const pollfd& ready, const Answerer& answer);

  bool Empty() const { return connections_.empty(); }
  size_t Count() const { return connections_.size(); }
  size_t CountOf(uid_t uid) const;
  // Answers waiting on the connection fd (0 when it is not one of ours).
  size_t Queued(int fd) const;

 private:
  struct Connection {
    ucred peer{};
    std::deque<std::string> queue;
  };
  // Sends what waits until the socket would block; false when the connection broke.
  static bool Flush(int fd, Connection& c);
  void Close(int fd);

  ClientLimits limits_;
  std::map<int, Connection> connections_;
};

}  // namespace vlx::svc
