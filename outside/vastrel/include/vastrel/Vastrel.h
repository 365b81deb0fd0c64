// Vastrel: the inter-process messaging (IPM) library (stand-in). A client
// connects to an endpoint of a channel: an AF_UNIX SOCK_SEQPACKET socket
// "<machine>/run/ipm-<endpoint>-<channel index>", so message boundaries are
// kept and a dead peer reads as end of file. Both ends check that the peer
// runs as the same user. Hosts load the library by name and look up
// VastrelCreateByChan; the engine side links it and uses CVastrelServer.
#pragma once

#include <string>

// The client object. The host calls its three virtual functions through the
// table in this order: deleting destructor, Read, Write.
class VastrelClient {
 public:
  virtual ~VastrelClient() = default;
  // Reads one message into buffer (at most length bytes): its length, 0 at
  // end of file (peer gone or cancelled), -1 on error.
  virtual int Read(void* buffer, int length) = 0;
  // Writes one message of length bytes: length, or -1 on error.
  virtual int Write(const void* buffer, int length) = 0;
};

extern "C" {
// Connects to endpoint for channelIndex (0-based). messageSize is the size of
// every message (1 to 65536); mode and timeoutMs are accepted as given (the
// connection is made at once or not at all). NULL when the endpoint name is
// not plain ([A-Za-z0-9_], 1 to 32 characters), nobody serves it, the socket
// or its server is another user's (never connected to, nothing sent), or its
// queue stays full for 2 s.
VastrelClient* VastrelCreateByChan(int messageSize, int mode, int channelIndex, const char* endpoint, int timeoutMs);
// Ends a pending Read of the client with end of file (from any thread); later
// Reads return 0 at once. Writes still go out.
void VastrelCancelRead(VastrelClient* client);
}

using VastrelCreateByChanFn = VastrelClient* (*)(int, int, int, const char*, int);
using VastrelCancelReadFn = void (*)(VastrelClient*);

namespace vastrel {

// The socket path of an endpoint, or "" when the name is not plain.
std::string EndpointPath(const char* endpoint, int channelIndex);

// The serving end: listens on an endpoint and accepts clients of this user.
class CVastrelServer {
 public:
  CVastrelServer() = default;
  ~CVastrelServer();
  CVastrelServer(const CVastrelServer&) = delete;
  CVastrelServer& operator=(const CVastrelServer&) = delete;
  // Creates the socket (0600, or 0660 with the machine group); whatever
  // stands at its name is replaced (a stale socket; in group mode, for the
  // machine folder's owner, anything a member put there). False on failure,
  // Problem() then saying why (what stands there and whose).
  bool Listen(const char* endpoint, int channelIndex);
  const std::string& Problem() const { return m_problem; }
  // Waits up to timeoutMs for a client of this user and makes it the peer;
  // clients of other users are closed. False on time-out.
  bool Accept(int timeoutMs);
  // The peer's messages: as VastrelClient's (0 = peer gone). A Read waits at
  // most timeoutMs (-1: without bound); -2 on time-out.
  int Read(void* buffer, int length, int timeoutMs = -1);
  int Write(const void* buffer, int length);
  // Drops the peer (it reads end of file).
  void ClosePeer();
  // Ends the connection both ways while the peer's socket stays open here, so
  // that another thread reading it sees end of file.
  void Hangup();

 private:
  int m_listen = -1;
  int m_peer = -1;
  std::string m_path;
  std::string m_problem;
};

}  // namespace vastrel
