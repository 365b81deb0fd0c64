// The local server transport: length-prefixed frames on a stream socket read
// and written whole, each length checked before use, and the paths of each
// class's socket and lock files in the machine's run folder.
#include "rpc_transport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vlx/ownerlock.h"
#include "win/eventlog.h"
#include "win/machine.h"
#include "win/text.h"

namespace vlx::com::rpc {
namespace {

bool WriteAll(int fd, const BYTE* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, BYTE* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string ClassStem(REFCLSID clsid) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "com-%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", clsid.Data1, clsid.Data2,
                clsid.Data3, clsid.Data4[0], clsid.Data4[1], clsid.Data4[2], clsid.Data4[3], clsid.Data4[4],
                clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  try {
    return vlx::machine::RuntimeFolder() + "/" + buf;
  } catch (const vlx::machine::UnsafeFolder& e) {
    vlx::machine::ReportProblem(e.what());
    return {};  // every path below is then empty, and opening it fails
  }
}

std::string ClassPath(REFCLSID clsid, const char* suffix) {
  std::string stem = ClassStem(clsid);
  return stem.empty() ? stem : stem + suffix;
}

}  // namespace

bool WriteFrame(int fd, const std::vector<BYTE>& payload) {
  if (payload.size() > kMaxFrameBytes) return false;
  const auto n = static_cast<uint32_t>(payload.size());
  const BYTE header[4] = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
                          static_cast<BYTE>(n >> 24)};
  return WriteAll(fd, header, 4) && WriteAll(fd, payload.data(), payload.size());
}

bool ReadFrame(int fd, std::vector<BYTE>* payload) {
  BYTE header[4];
  if (!ReadAll(fd, header, 4)) return false;
  const uint32_t n = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                     static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
  if (n == 0 || n > kMaxFrameBytes) return false;
  // The buffer grows with what arrives, never with what the peer announces:
  // a peer that sends only a header costs one step, not 16 MiB.
  payload->clear();
  while (payload->size() < n) {
    const size_t have = payload->size();
    const size_t want = std::min<size_t>(n - have, std::max(kFrameReadStep, have));
    payload->resize(have + want);
    const ssize_t got = ::recv(fd, payload->data() + have, want, 0);
    if (got < 0 && errno == EINTR) {
      payload->resize(have);
      continue;
    }
    if (got <= 0) {
      payload->clear();
      return false;
    }
    payload->resize(have + static_cast<size_t>(got));
  }
  return true;
}

std::string ClassSocketPath(REFCLSID clsid) { return ClassPath(clsid, ".sock"); }
std::string ClassServerLockPath(REFCLSID clsid) { return ClassPath(clsid, ".lock"); }
std::string ClassLaunchLockPath(REFCLSID clsid) { return ClassPath(clsid, ".launch"); }

// The machine checks the folder: a real folder of this user (or the machine
// group) that nobody else can change.
HRESULT CheckedRuntimeFolder(std::string* folder, std::wstring* why) {
  try {
    *folder = vlx::machine::RuntimeFolder();
  } catch (const vlx::machine::UnsafeFolder& e) {
    *why = vlx::text::FromUtf8(e.what());
    return E_ACCESSDENIED;
  }
  return S_OK;
}

int TakeLockFile(const std::string& path, std::chrono::milliseconds wait, bool* held, std::string* why) {
  int fd = -1;
  const vlx::machine::LockOutcome outcome = vlx::machine::TakeOwnerLock(path, LOCK_EX, wait, &fd, why);
  *held = outcome == vlx::machine::LockOutcome::kHeld;
  if (outcome == vlx::machine::LockOutcome::kFailed) vlx::machine::ReportProblem(*why);
  return fd;
}

void LogComEvent(WORD type, const std::wstring& text) {
  HANDLE source = RegisterEventSourceW(nullptr, L"VlxCom");
  if (!source) return;
  LPCWSTR strings[1] = {text.c_str()};
  ReportEventW(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace vlx::com::rpc
