// Named pipes between the processes of one machine folder, over AF_UNIX
// SOCK_SEQPACKET sockets: "\\.\pipe\<name>" is the socket
// <machine>/run/pipe/<name escaped> (see vlx::pipe::SocketPath). Each
// WriteFile is one message and each ReadFile takes one message, so a reader
// sees the writes as they were made. Sockets are owner-only (0600, or 0660
// with the machine group); both sides check the other's credentials (the same
// user, or a member of the machine group) and refuse anyone else.
#pragma once

#include <string>

#include "win/kernel.h"

constexpr DWORD PIPE_ACCESS_INBOUND = 0x00000001;
constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x00000002;
constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
constexpr DWORD PIPE_TYPE_BYTE = 0x00000000;
constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
constexpr DWORD PIPE_READMODE_BYTE = 0x00000000;
constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
constexpr DWORD PIPE_WAIT = 0x00000000;
constexpr DWORD PIPE_NOWAIT = 0x00000001;
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0x00000000;
constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFF;

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_BAD_PIPE = 230;
constexpr DWORD ERROR_PIPE_LISTENING = 536;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

struct OVERLAPPED;  // overlapped I/O is not provided: pass NULL

// One instance per name (maxInstances above 1 is accepted, one is served).
// A name another live server holds gives ERROR_PIPE_BUSY; a socket left by a
// dead server is replaced. Buffer sizes and the time-out are accepted and ignored.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES sa);
// PIPE_NOWAIT: never blocks and always returns FALSE: ERROR_PIPE_CONNECTED when a
// client is (or has just been) attached, ERROR_PIPE_LISTENING when none is
// waiting, ERROR_NO_DATA when the attached client has closed its end.
// PIPE_WAIT: blocks until a client attaches and returns TRUE.
BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped);
// Drops the attached client (unread messages are lost); the pipe listens again.
BOOL DisconnectNamedPipe(HANDLE pipe);
// The process id of the client attached to a server end, as the kernel
// recorded it when the client connected; ERROR_PIPE_LISTENING without one.
BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* clientProcessId);
// Extension: the user of the client attached to a server end, as the kernel
// recorded it when the client connected, and whether it is this process's
// own user (where the original impersonates the client and compares the
// tokens). ERROR_PIPE_LISTENING without a client.
BOOL VlxGetNamedPipeClientUser(HANDLE pipe, ULONG* userId, BOOL* thisUser);
// TRUE when a server of that name exists (clients queue for its one instance),
// FALSE with ERROR_FILE_NOT_FOUND at once when none does.
BOOL WaitNamedPipeA(LPCSTR name, DWORD timeOut);

// The client end of a pipe: only "\\.\pipe\..." names (others give
// ERROR_NOT_SUPPORTED). ERROR_FILE_NOT_FOUND when no server listens,
// ERROR_PIPE_BUSY when its queue is full, ERROR_ACCESS_DENIED when the server
// belongs to someone else. Reads on the client end block.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                   DWORD flags, HANDLE templateFile);

// Reads one message. A message longer than the buffer fills it and fails with
// ERROR_MORE_DATA; the rest comes with the next reads. On a PIPE_NOWAIT server:
// ERROR_NO_DATA when nothing is waiting, ERROR_PIPE_LISTENING without a
// client. ERROR_BROKEN_PIPE when the other end has closed.
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped);
// Writes one message (nothing for 0 bytes). ERROR_NO_DATA when the other end
// has closed. A PIPE_NOWAIT server whose client does not read writes 0 bytes
// and returns TRUE, as the original does.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped);
// Waits until the other end has read everything written, it has closed, or
// one second has passed.
BOOL FlushFileBuffers(HANDLE file);

namespace vlx::pipe {
// The socket path of a pipe name, or "" (ERROR_INVALID_NAME) when the name is
// not "\\.\pipe\<name>", or ERROR_FILENAME_EXCED_RANGE when too long.
std::string SocketPath(const std::string& pipeName);
}  // namespace vlx::pipe
