// What the client API asks of a service manager: systemd over D-Bus or our
// own vlx-scm. The configuration itself lives in the registry either way.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "servicedb.h"

namespace vlx::svc {

struct ServiceState {
  DWORD state = SERVICE_STOPPED;
  DWORD win32Exit = 0;
  DWORD specificExit = 0;
  DWORD pid = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // After the service's key was written (created or changed).
  virtual DWORD Configured(const ServiceConfig& config) = 0;
  // Starts the service (its dependencies first); arguments for its ServiceMain.
  virtual DWORD Start(const std::wstring& name, const std::vector<std::string>& args) = 0;
  virtual DWORD Stop(const std::wstring& name) = 0;
  virtual DWORD Query(const std::wstring& name, ServiceState* state) = 0;
  // DeleteService marked the key for deletion.
  virtual DWORD Deleted(const std::wstring& name) = 0;
  // The last handle of this process to a service marked for deletion has
  // closed: its key goes (once the service has stopped).
  virtual void Released(const std::wstring& name) = 0;
};

// The manager $VLX_SERVICE_MANAGER names ("systemd" or "vlx"); without it
// systemd when a service manager answers on D-Bus, else vlx-scm. Null with
// *error when the one chosen cannot be reached.
std::unique_ptr<Backend> OpenBackend(DWORD* error);
std::unique_ptr<Backend> OpenScmBackend(DWORD* error);
std::unique_ptr<Backend> OpenSystemdBackend(DWORD* error);
// How long a call waits for vlx-scm's answer (30 s unless a test says).
void SetScmAnswerBound(std::chrono::milliseconds bound);
// Whether a systemd service manager answers on the bus this user would use.
bool SystemdAnswers();

}  // namespace vlx::svc
