// vlx-scm's client connections under many peers: connections of several
// users come and go, send requests or garbage, read their answers or never
// do. Whatever they do, serving them never blocks, no user holds more than
// its share of connections, no connection more than its share of waiting
// answers, and every answer a client reads is one well-formed message.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scmclients.h"
#include "scratch_machine.h"

namespace {

namespace wire = vlx::svc::wire;

constexpr size_t kUsers = 6;
constexpr vlx::svc::ClientLimits kLimits{4, 3};

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "scm clients: %s\n", what);
    std::abort();
  }
}

// Reads every answer waiting for a client; each is one whole message.
void ReadAnswers(int fd) {
  char data[wire::kMaxMessage];
  for (;;) {
    const ssize_t n = ::recv(fd, data, sizeof data, MSG_DONTWAIT);
    if (n <= 0) return;
    wire::Message m;
    std::string why;
    Check(wire::Decode(data, static_cast<size_t>(n), &m, &why), "an answer does not decode");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool scratch = (vlxfuzz::UseScratchMachineFolder(), true);
  (void)scratch;
  Input in{data, size};
  std::vector<int> clients;  // the peers' ends; -1 once closed
  {
    vlx::svc::ScmClients served(kLimits);
    const auto answer = [](const wire::Message& request, const ucred&) {
      wire::Message a = request;  // echoes: as long as the request, so always encodable
      return a;
    };
    while (in.More() && clients.size() < 64) {
      const uint8_t op = in.Byte();
      const size_t pick = in.Byte() % (clients.empty() ? 1 : clients.size());
      switch (op % 5) {
        case 0: {  // a peer of one of the users connects
          int pair[2];
          if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) break;
          const int small = 2048;  // so that a client that does not read fills it soon
          ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
          const ucred peer{static_cast<pid_t>(1000 + clients.size()), static_cast<uid_t>(1000 + in.Byte() % kUsers),
                           100};
          const bool taken = served.Add(pair[0], peer);
          Check(served.CountOf(peer.uid) <= kLimits.perPeer, "a user holds more than its connections");
          if (!taken) {
            char byte;
            Check(::recv(pair[1], &byte, 1, MSG_DONTWAIT) == 0, "a refused connection was not closed");
          }
          clients.push_back(pair[1]);
          break;
        }
        case 1: {  // a request, or the input's bytes as they come
          if (clients.empty() || clients[pick] < 0) break;
          const size_t length = in.Byte();
          std::string bytes;
          if (length % 2 == 0) {
            wire::Message m;
            m.code = 1 + in.Byte() % 7;
            m.fields.emplace_back(std::string(length, 'q'));
            bytes = wire::Encode(m);
          } else {
            for (size_t i = 0; i < length && in.More(); ++i) bytes += static_cast<char>(in.Byte());
          }
          for (int repeat = 1 + in.Byte() % 16; repeat > 0; --repeat) {
            ::send(clients[pick], bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          }
          break;
        }
        case 2:  // a client reads what waits for it
          if (!clients.empty() && clients[pick] >= 0) ReadAnswers(clients[pick]);
          break;
        case 3:  // a client goes
          if (!clients.empty() && clients[pick] >= 0) {
            ::close(clients[pick]);
            clients[pick] = -1;
          }
          break;
        case 4: {  // the manager's loop comes round, as often as the input says
          for (int round = 1 + in.Byte() % 8; round > 0; --round) {
            std::vector<pollfd> fds;
            served.AppendPollFds(&fds);
            Check(fds.size() == served.Count(), "a connection without its poll entry");
            if (fds.empty()) break;
            ::poll(fds.data(), fds.size(), 0);
            for (const pollfd& p : fds) {
              served.Handle(p, answer);
              Check(served.Queued(p.fd) <= kLimits.queuedAnswers, "a connection holds more answers than its share");
            }
          }
          break;
        }
      }
    }
  }
  for (int fd : clients) {
    if (fd >= 0) {
      ReadAnswers(fd);
      ::close(fd);
    }
  }
  return 0;
}
