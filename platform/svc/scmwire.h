// The one message format of vlx-scm's socket (AF_UNIX SOCK_SEQPACKET, one
// message a packet), for requests and answers alike, little-endian:
//   u32 code        a request's operation, an answer's system error
//   u32 count       fields that follow, at most kMaxFields
//   count fields:   u8 kind (1 DWORD, 2 text), then a u32 value, or a u32
//                   byte length and that many bytes of UTF-8 without NUL
// A message is at most kMaxMessage bytes and ends exactly after its last
// field. Decode checks every length and count against what arrived.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "win/types.h"

namespace vlx::svc::wire {

constexpr size_t kMaxMessage = 64 * 1024;
constexpr uint32_t kMaxFields = 64;

// Operations of a request.
enum class Op : uint32_t {
  Hello = 1,       // -> DWORD protocol version
  Start = 2,       // text name, then the service's arguments as texts
  Stop = 3,        // text name
  Query = 4,       // text name -> DWORD state, DWORD win32 exit code, DWORD service exit code, DWORD pid
  Forget = 5,      // text name: the service's key was deleted (it leaves once stopped)
  Dependents = 6,  // text name -> (text name, DWORD state) for every running or stopped dependent
  Shutdown = 7,    // stop everything in reverse dependency order, then end
};

using Field = std::variant<DWORD, std::string>;

struct Message {
  uint32_t code = 0;
  std::vector<Field> fields;

  // The field at i when it is of that kind.
  bool Dword(size_t i, DWORD* value) const;
  bool Text(size_t i, std::string* value) const;
};

// The bytes of a message; empty when it would pass kMaxMessage or
// kMaxFields, or a text holds a NUL.
std::string Encode(const Message& message);

// False with *why for anything that is not exactly one well-formed message.
bool Decode(const void* data, size_t size, Message* message, std::string* why);

// A connection to the manager's socket at path (close-on-exec), or -1: also
// when its listener has let nobody in for kConnectPatience (its queue full).
constexpr std::chrono::milliseconds kConnectPatience{2000};
// vlx-scm answers every request at once (starts and stops complete in the
// background): a manager silent this long is stopped or hung.
constexpr std::chrono::milliseconds kAnswerBound{30000};
int Connect(const std::string& path);
// The same, to a manager a client may believe: its own user's, root's or the
// machine folder owner's (socket file and serving process both), checked
// before anything is sent. -1 with errno; EACCES when it is not one of
// those, *why then naming what stands at path and whose. *manager
// (optional) receives the manager's credentials.
int ConnectToManager(const std::string& path, ucred* manager, std::string* why);

}  // namespace vlx::svc::wire
