// Who may connect to a socket of this machine, whom a client trusts at the
// other end, and the sockets' addresses.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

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

// Binds fd (an AF_UNIX socket) to path and listens (a datagram socket: a
// negative backlog): bound under a temporary name beside it (".new.<pid>"),
// given the machine's shared mode and group, listening, and only then
// renamed over path. Nobody reaches it with looser rights, and
// whatever stood at path (a dead server's socket, or in the owner's sticky
// folder a member's) is replaced in one step. False with errno set.
bool ListenInPlace(int fd, const std::string& path, int backlog);

}  // namespace vlx::machine
