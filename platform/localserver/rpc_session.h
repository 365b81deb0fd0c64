// One client's requests as a local server serves them, without the socket:
// each request's payload in, its reply out. What the server hands out and the
// locks the client takes belong to the session and go when it ends. The
// server runs one per connection; the wire's fuzz target drives one directly.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "win/marshal.h"

namespace vlx::com::rpc {

class ServerSession {
 public:
  virtual ~ServerSession() = default;
  // One request; false when it is malformed (the server then closes the connection).
  virtual bool Serve(const std::vector<BYTE>& request, std::vector<BYTE>* reply) = 0;
  // Hands object (as iid, the interface pointer itself) to the session's
  // client, as a reply would; *id names it in later requests.
  virtual HRESULT Export(IUnknown* object, REFIID iid, uint64_t* id) = 0;
};

std::unique_ptr<ServerSession> NewServerSession();

}  // namespace vlx::com::rpc
