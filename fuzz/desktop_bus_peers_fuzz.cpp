// Many peers on one UI process's desktop bus at once. The input is a script
// of two-byte steps: a connection opens, sends a broadcast, a request or
// malformed bytes, or closes; the UI thread looks at its queue without
// taking, takes one message or takes all. Whatever the peers do, the
// process does not crash, the window gets only broadcasts that were sent,
// each connection's in the order it sent them, and no more of them than
// were sent.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "desktop_wire.h"
#include "scratch_machine.h"
#include "win/machine.h"
#include "win/user.h"

namespace wire = vlx::user::wire;

namespace {

constexpr size_t kMaxClients = 24;  // more than one user may hold open

UINT g_id = 0;
HWND g_window = nullptr;
std::map<uint32_t, uint32_t> g_lastSeq;  // by connection serial: the last broadcast taken
std::map<uint32_t, uint32_t> g_sent;     // by connection serial: broadcasts sent

void Fail(const char* why) {
  std::fprintf(stderr, "desktop bus peers: %s\n", why);
  std::abort();
}

LRESULT Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == g_id && g_id) {
    const auto serial = static_cast<uint32_t>(static_cast<uint64_t>(wp) >> 32);
    const auto seq = static_cast<uint32_t>(wp);
    if (!g_sent.count(serial) || seq >= g_sent[serial]) Fail("a broadcast that was never sent arrived");
    auto last = g_lastSeq.find(serial);
    if (last != g_lastSeq.end() && seq <= last->second) Fail("a connection's broadcasts arrived out of order");
    g_lastSeq[serial] = seq;
  }
  return DefWindowProcW(h, m, wp, lp);
}

struct Client {
  int fd;
  uint32_t serial;
  uint32_t seq = 0;
};

int Connect() {
  const std::string path = vlx::machine::RuntimeSubfolder("desktop") + "/" + std::to_string(::getpid());
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

void Look(int how) {
  MSG m;
  if (how == 0) {
    PeekMessageW(&m, nullptr, WM_APP + 1, WM_APP + 1, PM_NOREMOVE);
  } else if (how == 1) {
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  } else {
    for (int i = 0; i < 100000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlxfuzz::UseScratchMachineFolder();
  ::setenv("VLX_UI_BACKEND", "offscreen", 1);
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = L"VlxBusPeers";
  RegisterClassW(&wc);
  g_window = CreateWindowExW(0, wc.lpszClassName, L"peers", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, nullptr, nullptr,
                             nullptr, nullptr);
  g_id = RegisterWindowMessageW(L"Vlx.Fuzz.Peers");
  if (!g_window || !g_id) Fail("no window");
  Look(2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint32_t nextSerial = 1;
  std::vector<Client> clients;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint8_t op = data[i] % 6, arg = data[i + 1];
    Client* c = clients.empty() ? nullptr : &clients[arg % clients.size()];
    switch (op) {
      case 0:
        if (clients.size() < kMaxClients)
          if (const int fd = Connect(); fd >= 0) clients.push_back(Client{fd, nextSerial++});
        break;
      case 1:
        if (c) {
          const std::string p = wire::EncodeBroadcast(
              wire::Broadcast{g_id, (static_cast<uint64_t>(c->serial) << 32) | c->seq, arg});
          if (::send(c->fd, p.data(), p.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(p.size()))
            g_sent[c->serial] = ++c->seq;
        }
        break;
      case 2:
        if (c) ::send(c->fd, arg & 1 ? "snap" : "tree", 4, MSG_NOSIGNAL);
        break;
      case 3:
        if (c) {
          const std::string junk(1 + arg % 40, static_cast<char>(arg));
          ::send(c->fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        }
        break;
      case 4:
        if (c) {
          ::close(c->fd);
          clients.erase(clients.begin() + static_cast<long>(arg % clients.size()));
        }
        break;
      case 5: Look(arg % 3); break;
    }
  }
  for (const Client& c : clients) ::close(c.fd);
  for (int i = 0; i < 8; ++i) Look(2);
  return 0;
}
