// Tarvex: the channel host program. With a registration switch it registers
// or unregisters the local server and ends with the result; without one it
// serves CTarvexImp to clients of this machine until the last object and
// client are gone.
#include <signal.h>
#include <unistd.h>

#include <strings.h>

#include <cstdio>
#include <string>

#include "vlx/cli.h"
#include "TarvexImp.h"
#include "TarvexModule.h"
#include "win/comerror.h"
#include "win/comobj.h"
#include "win/localserver.h"
#include "quasset/Quasset.h"
#include "win/text.h"

namespace {

class CTarvexClassFactory final : public CClassFactoryUnknown {
 public:
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return CTarvexImp::CreateInstance(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      CoAddRefServerProcess();
    } else {
      CoReleaseServerProcess();
    }
    return S_OK;
  }
};

int Serve() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return -1;
  auto* factory = new CTarvexClassFactory();
  factory->AddRef();
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(CLSID_TarvexImp, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (SUCCEEDED(hr)) {
    hr = vlx::com::WaitForLocalServerIdle(2000);
    CoRevokeClassObject(cookie);
  }
  factory->Release();
  CoUninitialize();
  return SUCCEEDED(hr) ? 0 : 1;
}

constexpr char kUsage[] =
    "usage: Tarvex [/RegServer | /RegServerPerUser | /UnregServer | /UnregServerPerUser]\n"
    "The channel host. With a switch it registers or unregisters itself as the local server in\n"
    "the machine folder's registry (VLX_MACHINE_DIR) and ends; without one (or with -Embedding, as\n"
    "the local server is started on demand) it serves the channels of this machine until its last\n"
    "client is gone. Switches start with '/' or '-' in any case.\n";

// The switches above, and the one the platform starts a local server with.
bool KnownSwitch(const char* arg) {
  for (const char* name : {"RegServer", "RegServerPerUser", "UnregServer", "UnregServerPerUser", "Embedding"}) {
    if (strcasecmp(arg + 1, name) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  for (int i = 1; i < argc; ++i) {
    if (vlx::cli::LooksLikeOption(argv[i]) && !KnownSwitch(argv[i])) {
      return vlx::cli::BadUsage("Tarvex", std::string("unknown switch ") + argv[i], kUsage);
    }
  }
  // The server keeps the output of the client that started it: that output
  // closing (a pipe whose reader left) ends no channel.
  signal(SIGPIPE, SIG_IGN);
  QuassetOpenW(L"local", L"tarvex");
  std::wstring commandLine;
  for (int i = 1; i < argc; ++i) commandLine += vlx::text::FromUtf8(argv[i]) + L" ";
  int rc = 0;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::wstring path = n > 0 ? vlx::text::FromUtf8(std::string(exe, static_cast<size_t>(n))) : L"";
  HRESULT hr = S_OK;
  const char* what = nullptr;
  switch (CTarvexModule::ParseCommandLine(commandLine)) {
    case CTarvexModule::Switch::RegServer:
      what = "registration";
      hr = CTarvexModule::RegisterServer(path, false);
      break;
    case CTarvexModule::Switch::RegServerPerUser:
      what = "registration for this user";
      hr = CTarvexModule::RegisterServer(path, true);
      break;
    case CTarvexModule::Switch::UnregServer:
      what = "unregistration";
      hr = CTarvexModule::UnregisterServer(false);
      break;
    case CTarvexModule::Switch::UnregServerPerUser:
      what = "unregistration for this user";
      hr = CTarvexModule::UnregisterServer(true);
      break;
    case CTarvexModule::Switch::None:
      rc = Serve();
      break;
  }
  if (FAILED(hr)) {
    // An HRESULT is no exit status (its low byte is all the shell would see).
    std::fprintf(stderr, "Tarvex: %s failed: %s\n", what, vlx::HResultExplained(hr).c_str());
    rc = 1;
  }
  QuassetClose();
  return rc;
}
