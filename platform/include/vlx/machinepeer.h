// Who may connect to a socket of this machine, whom a client trusts at the
// other end, and the sockets' addresses.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <string>

namespace vlx::machine {

// The one rule for every socket of the machine folder (COM local servers,
// named pipes, the service manager, the desktop bus): the peer at the other
// end of the connected socket fd may talk to us when its effective user is
// ours, or, when VLX_MACHINE_GROUP names a group, when that group is the
// peer's group or one of its supplementary groups, as the kernel recorded
// them for the socket when it connected (SO_PEERGROUPS; the user database,
// read with reentrant calls, only where the kernel cannot tell). Anyone else,
// root included, is refused. Thread-safe. *peer (optional) receives the
// peer's credentials, also when it is refused.
bool PeerAllowed(int fd, ucred* peer = nullptr);

// Whom a program trusts at the other end of a socket it reached (a client
// its server, the frame-report link either end), besides its own user; each
// kind of socket keeps the rule it has always had.
enum class Trusted {
  kThisUser,                 // nobody else (the frame-report link)
  kThisUserOrRoot,           // or root (COM local servers: never a member's)
  kThisUserRootOrOwner,      // or root, or the owner of the machine folder as
                             // checked now (the service manager of its registry)
  kAdmittedThisUserOrOwner,  // a peer PeerAllowed admits, of this user or
                             // the machine folder's owner (named pipes)
};

// Whether the peer of the connected socket fd is one `whom` trusts, by the
// credentials the kernel recorded at connect(). *peer (optional) receives
// them, also when it is not trusted (uid -1 when they cannot be read).
// Thread-safe.
bool PeerTrusted(int fd, Trusted whom, ucred* peer = nullptr);

// The user part of that rule alone, for the owner of a socket file looked at
// before connecting (PeerAllowed's admission is not part of it).
bool UserTrusted(uid_t uid, Trusted whom);

// Fills *addr with an AF_UNIX address for path; false (addr zeroed) when the
// path does not fit.
bool SocketAddress(const std::string& path, sockaddr_un* addr);

// What stands at path, for messages: "a socket of uid 65534 (nobody)",
// "a FIFO of uid 0 (root)", or "nothing" when the name is free.
std::string EntryAt(const std::string& path);

// The one way a server of the machine takes its socket's name: binds fd (an
// AF_UNIX socket) under a temporary name beside path, gives it the machine's
// shared mode and group, listens (a datagram socket: a negative backlog),
// and only then puts it at path, so nobody reaches it with looser rights.
// What stood at path when it looked is replaced in one step, whoever made it
// (a dead server's socket; in the owner's sticky folder a member's socket,
// file, FIFO or link, which is reported); a folder there is moved aside
// first. A free name is linked, so that a server of this user that took it
// meanwhile keeps it (EEXIST); anything else's that came meanwhile is
// replaced too. False with errno set and *why (optional): "<path>: " and the
// reason, naming what stands at path and whose when this user may not
// replace it.
bool ListenInPlace(int fd, const std::string& path, int backlog, std::string* why = nullptr);

// Connects a new AF_UNIX socket of `type` (SOCK_STREAM, SOCK_SEQPACKET) to
// path, never blocking on a listener that lets nobody in (its queue full):
// tried for at most `patience`, then given up with EAGAIN. The connected
// descriptor (blocking, close-on-exec), or -1 with errno.
int ConnectWithin(const std::string& path, int type, std::chrono::milliseconds patience);

// The one way a client of the machine reaches its server: only when the
// socket file at path belongs to a user `whom` trusts (looked at first, so
// nothing a stranger made is connected to), connected as ConnectWithin does,
// and kept only when the process serving it is trusted too (PeerTrusted),
// before anything is sent. The descriptor, or -1 with errno: ENOENT (nothing
// there), ECONNREFUSED (a socket nobody serves), EAGAIN (its queue stayed
// full), EACCES (not trusted; *why names what stands there and whose).
// *server (optional) receives the server's credentials.
int ConnectTrusted(const std::string& path, int type, Trusted whom, std::chrono::milliseconds patience,
                   ucred* server = nullptr, std::string* why = nullptr);

}  // namespace vlx::machine
