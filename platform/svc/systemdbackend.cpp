// The client's side of systemd: not built yet.
#include "backend.h"

namespace vlx::svc {

bool SystemdAnswers() { return false; }

std::unique_ptr<Backend> OpenSystemdBackend(DWORD* error) {
  *error = ERROR_NOT_SUPPORTED;
  return nullptr;
}

}  // namespace vlx::svc
