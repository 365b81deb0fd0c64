// vlx-regsvr: calls DllRegisterServer or DllUnregisterServer of an in-process
// COM server library, loaded by its absolute path (a file nobody else can
// change, vlx/trustedfile.h), in this machine's registry.
//
//   vlx-regsvr [/u] [/s] <absolute path of library>
//   vlx-regsvr /l
//
// /u unregisters, /s prints nothing on success, /l lists the registered
// filters. Options may also start with '-'. Exit codes: 0 done, 1 the library's
// function failed, 2 wrong command line, 3 the library cannot be loaded,
// 4 the library lacks the function.
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vlx/cli.h"
#include "vlx/trustedfile.h"
#include "win/comerror.h"
#include "win/comobj.h"
#include "win/machine.h"
#include "win/text.h"

namespace {

constexpr int kOk = 0;
constexpr int kCallFailed = 1;
constexpr int kUsage = 2;
constexpr int kLoadFailed = 3;
constexpr int kNoEntry = 4;

constexpr char kUsageText[] =
    "usage: vlx-regsvr [/u] [/s] <absolute path of library>\n"
    "       vlx-regsvr /l\n"
    "  /u  unregister (DllUnregisterServer) instead of register\n"
    "  /s  silent: print nothing on success\n"
    "  /l  list the filters registered on this machine\n"
    "Options may also start with '-'. The registry is the one of the machine folder (VLX_MACHINE_DIR).\n";

int Usage(const char* message) { return vlx::cli::BadUsage("vlx-regsvr", message ? message : "", kUsageText); }

std::string Narrow(const std::wstring& w) { return vlx::text::ToUtf8(w); }

int ListFilters() {
  std::printf("Machine folder: %s\n", vlx::machine::Folder().c_str());
  auto filters = vlx::com::ListRegisteredFilters();
  if (filters.empty()) std::printf("No filters registered.\n");
  for (const auto& f : filters) {
    std::printf("%s  %s  merit 0x%08X\n", Narrow(vlx::com::GuidToString(f.clsid)).c_str(), Narrow(f.name).c_str(),
                static_cast<unsigned>(f.merit));
    for (const auto& p : f.pins) {
      std::printf("    pin \"%s\" %s%s%s%s\n", Narrow(p.name).c_str(), p.output ? "output" : "input",
                  p.rendered ? ", rendered" : "", p.zero ? ", zero" : "", p.many ? ", many" : "");
      for (const auto& [major, minor] : p.mediaTypes) {
        std::printf("        %s / %s\n", Narrow(vlx::com::GuidToString(major)).c_str(),
                    Narrow(vlx::com::GuidToString(minor)).c_str());
      }
    }
  }
  return kOk;
}

int Run(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  bool list = false;
  std::vector<std::string> paths;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    if (a.size() == 2 && (a[0] == '/' || a[0] == '-') && a != "//") {
      switch (a[1]) {
        case 'u': case 'U': unregister = true; continue;
        case 's': case 'S': silent = true; continue;
        case 'l': case 'L': list = true; continue;
        default: break;
      }
    }
    if (vlx::cli::LooksLikeOption(a.c_str())) return Usage(("unknown option " + a).c_str());
    paths.push_back(a);
  }
  if (list) return paths.empty() ? ListFilters() : Usage("/l takes no library");
  if (paths.size() != 1) return Usage(paths.empty() ? "no library given" : "give exactly one library");

  const std::string& path = paths[0];
  if (path.empty() || path[0] != '/') {
    std::fprintf(stderr, "vlx-regsvr: '%s' is not an absolute path; libraries are loaded by absolute path only\n",
                 path.c_str());
    return kUsage;
  }
  // Only a file nobody else can change is loaded (and so registered).
  vlx::TrustedFile file;
  std::string why;
  switch (vlx::OpenTrustedFile(path, &file, &why)) {
    case ERROR_SUCCESS: break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      std::fprintf(stderr, "vlx-regsvr: %s does not exist\n", path.c_str());
      return kLoadFailed;
    default:
      std::fprintf(stderr, "vlx-regsvr: not loaded: %s\n", why.c_str());
      return kLoadFailed;
  }
  // Kept loaded to the end of the process: the codec libraries a filter pulls
  // in keep state (and exit handlers) that must not vanish with an unload.
  void* handle = vlx::LoadTrustedLibrary(std::move(file), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE, &why);
  if (!handle) {
    std::fprintf(stderr, "vlx-regsvr: cannot load %s\n", why.c_str());
    return kLoadFailed;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  using EntryFn = HRESULT (*)();
  auto fn = reinterpret_cast<EntryFn>(::dlsym(handle, entry));
  if (!fn) {
    std::fprintf(stderr, "vlx-regsvr: %s does not export %s: not a COM server library\n", path.c_str(), entry);
    vlx::UnloadTrustedLibrary(handle);
    return kNoEntry;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT hr = fn();
  CoUninitialize();
  vlx::UnloadTrustedLibrary(handle);
  if (FAILED(hr)) {
    std::fprintf(stderr, "vlx-regsvr: %s in %s failed: %s\n", entry, path.c_str(), vlx::HResultExplained(hr).c_str());
    return kCallFailed;
  }
  if (!silent) {
    std::printf("%s in %s succeeded (machine folder %s).\n", entry, path.c_str(), vlx::machine::Folder().c_str());
  }
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsageText);
  try {
    return Run(argc, argv);
  } catch (const vlx::machine::UnsafeFolder& e) {
    // The machine folder may not be used (another user's, a link, ...).
    std::fprintf(stderr, "vlx-regsvr: %s\n", e.what());
    return kCallFailed;
  }
}
