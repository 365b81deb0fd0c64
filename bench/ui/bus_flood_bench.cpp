// bus_flood_bench: what a flood of broadcasts on the desktop bus costs a UI
// process. One peer sends N packets (default 100000) to the process's bus
// socket as fast as it reads them while its UI thread takes its messages;
// then a click is injected. Printed: the time from the click to the window
// getting it, the broadcasts the window got, and the process's resident
// memory before, after and at its peak. Offscreen, in a machine folder of
// its own unless VLX_MACHINE_DIR is set.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "vlx/cli.h"
#include "vlx/ui_testing.h"
#include "win/machine.h"
#include "win/user.h"

namespace {

constexpr const char* kUsage =
    "usage: bus_flood_bench [packets=100000]\n"
    "Prints the time a click waits behind a flood of desktop-bus broadcasts, the\n"
    "broadcasts taken, and resident memory before, after and at the peak.\n";

using Clock = std::chrono::steady_clock;

// The registered message id that every flood packet carries; main stops while it is zero, and sets
// it before the sender thread starts, which only reads it.
UINT g_flood = 0;
long g_taken = 0;
bool g_clicked = false;

LRESULT Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == g_flood) ++g_taken;
  if (m == WM_LBUTTONDOWN) g_clicked = true;
  return DefWindowProcW(h, m, wp, lp);
}

// Returns the number after the first line that starts with field: "VmRSS:   5120 kB" gives 5120,
// since atol skips the blanks and stops at " kB". Returns -1 when no line matches or the file
// cannot be read.
long StatusKb(const char* field) {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Builds a 32-byte packet with every field written low byte first, whatever the host's order: a
// four-byte constant, four zero bytes, the message id and n in eight bytes each, then eight zero
// bytes.
std::string Packet(UINT id, uint64_t n) {
  std::string s;
  auto put = [&s](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0x4D584C56, 4);
  put(0, 4);
  put(id, 8);
  put(n, 8);
  put(0, 8);
  return s;
}

// Dispatches at most one queued message and returns false on an empty queue, so each caller
// chooses between waiting and stopping.
bool TakeOne() {
  MSG m;
  if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) return false;
  DispatchMessageW(&m);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  const long packets = argc > 1 ? std::atol(argv[1]) : 100000;
  if (packets <= 0 || argc > 2) return vlx::cli::BadUsage("bus_flood_bench", "bad arguments", kUsage);
  ::setenv("VLX_UI_BACKEND", "offscreen", 1);
  char dir[] = "/tmp/vlx-bus-flood-XXXXXX";
  // mkdtemp fills in the X's of dir in place. A VLX_MACHINE_DIR that is already set is kept, and a
  // failed mkdtemp leaves it unset.
  if (!std::getenv("VLX_MACHINE_DIR") && ::mkdtemp(dir)) ::setenv("VLX_MACHINE_DIR", dir, 1);

  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = L"VlxFloodBench";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, wc.lpszClassName, L"flood", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr);
  g_flood = RegisterWindowMessageW(L"Vlx.Bench.Flood");
  if (!w || !g_flood) return std::fprintf(stderr, "bus_flood_bench: no window\n"), 1;
  // The creation and showing messages are drained first, so neither the memory before nor the
  // flood's time includes them.
  while (TakeOne()) {
  }
  const long before = StatusKb("VmRSS:");

  // The bus socket is named by this process's pid in the runtime "desktop" subfolder; the sender
  // thread connects there as a peer.
  const std::string path = vlx::machine::RuntimeSubfolder("desktop") + "/" + std::to_string(::getpid());
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // A failed connect sends nothing, yet sent still turns true. A short or failed send ends the
    // flood early, and MSG_NOSIGNAL makes a closed peer an error instead of SIGPIPE.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      for (long i = 0; i < packets; ++i) {
        const std::string p = Packet(g_flood, static_cast<uint64_t>(i));
        if (::send(fd, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size())) break;
      }
    ::close(fd);
    sent = true;
  });
  const auto start = Clock::now();
  // The UI thread keeps taking messages during the flood. On an empty queue it waits at most 10 ms
  // for input, so it rechecks sent without spinning.
  while (!sent)
    if (!TakeOne()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  sender.join();
  const double floodMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const long takenBeforeClick = g_taken;

  const auto click = Clock::now();
  // The click is injected only after the last packet was sent, so it queues behind every broadcast
  // not yet taken.
  vlx::ui::InjectButton(vlx::ui::Button::Left, true, POINT{50, 50});
  vlx::ui::InjectButton(vlx::ui::Button::Left, false, POINT{50, 50});
  // The wait gives up after ten minutes; the click is then reported as not answered and the exit
  // code is 1.
  while (!g_clicked && Clock::now() - click < std::chrono::minutes(10))
    if (!TakeOne()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  const double clickMs = std::chrono::duration<double, std::milli>(Clock::now() - click).count();
  while (TakeOne()) {
  }
  std::printf("packets sent           %ld (in %.0f ms)\n", packets, floodMs);
  std::printf("broadcasts taken       %ld before the click, %ld in all\n", takenBeforeClick, g_taken);
  std::printf("click answered after   %.1f ms%s\n", clickMs, g_clicked ? "" : " (not answered)");
  std::printf("resident memory        %ld kB before, %ld kB after, %ld kB peak\n", before, StatusKb("VmRSS:"),
              StatusKb("VmHWM:"));
  DestroyWindow(w);
  return g_clicked ? 0 : 1;
}
