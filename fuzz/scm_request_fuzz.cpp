// vlx-scm's requests arrive from any client of the machine's socket. Any
// bytes: decoded without a crash; what decodes encodes back to exactly the
// same bytes (the format has one spelling of each message).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scmwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlx::svc::wire::Message m;
  std::string why;
  if (!vlx::svc::wire::Decode(data, size, &m, &why)) {
    if (why.empty()) std::abort();
    return 0;
  }
  const std::string again = vlx::svc::wire::Encode(m);
  if (again != std::string(reinterpret_cast<const char*>(data), size)) {
    std::fprintf(stderr, "scm request: decoded message encodes differently\n");
    std::abort();
  }
  return 0;
}
