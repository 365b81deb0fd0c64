// Who may connect to a socket of this machine, and the sockets' addresses.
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
