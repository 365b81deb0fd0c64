// The error-log library: one line per write, appended with a single write()
// to <machine folder>/logs/<application>.log, so lines of concurrent threads
// and processes never interleave.
//
// Line layout (fields separated by one space, the text last):
//   2024-05-01 12:34:56.789 pid=81 tid=83 kind=write code=0x80004005 category=7
//   level=4 file=Muxer.cpp line=120 elapsed=15 chain=0x9A3C5E71 text=...
// Control characters in texts are escaped (\n, \r, \t, \xHH, \uHHHH) so one
// write is always one line; the file name also escapes spaces.
#include "quasset/Quasset.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "quasset/QuassetCapture.h"
#include "win/machine.h"
#include "win/text.h"

namespace {

const char* KindName(QuassetLineKind k) {
  switch (k) {
    case QuassetLineKind::Write: return "write";
    case QuassetLineKind::EntryPoint: return "entry";
    case QuassetLineKind::OwnerInfo: return "owner";
    case QuassetLineKind::Open: return "open";
    case QuassetLineKind::Close: return "close";
  }
  return "?";
}

// Application names become file names: only [A-Za-z0-9._-], no leading dot,
// at most 64 characters.
std::string SafeFileStem(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (out.size() >= 64) break;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.';
    out += ok ? static_cast<char>(c) : '_';
  }
  if (!out.empty() && out[0] == '.') out[0] = '_';
  return out;
}

std::string ProgramName() {
  std::string name = SafeFileStem(program_invocation_short_name ? program_invocation_short_name : "");
  return name.empty() ? "quasset" : name;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += vlx::text::ToUtf8(std::wstring(1, static_cast<wchar_t>(c)));
  }
}

// Printable UTF-8 form of a text: nothing in it can end or split a line.
std::string Printable(const std::wstring& s, bool escapeSpace) {
  std::string out;
  out.reserve(s.size());
  char buf[16];
  for (wchar_t wc : s) {
    char32_t c = static_cast<char32_t>(wc);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F || (escapeSpace && c == ' ')) {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
      out += buf;
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::wstring Wide(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }
std::wstring Wide(const char* s) { return s ? vlx::text::FromUtf8(s) : std::wstring(); }

// Process-wide state of the library. Allocated once and never destroyed, so
// that writes from static destructors of other libraries still find it.
struct State {
  std::mutex mu;
  std::string application;  // file stem; empty: the program name
  std::string machine;
  int fd = -1;
  std::string path;
  bool capturing = false;
  std::vector<QuassetLine> captured;
  int failAfter = 0;
  int failCount = 0;
};

State& S() {
  static State* s = new State;
  return *s;
}

std::string StemLocked(const State& s) { return s.application.empty() ? ProgramName() : s.application; }

// "" when the machine's log folder may not be used (reported by the platform).
std::string PathLocked(State& s) {
  try {
    return vlx::machine::LogPath(StemLocked(s));
  } catch (const vlx::machine::UnsafeFolder&) {
    return {};
  }
}

// Opens the log file for appending as the platform opens every log: never
// through a link, never waiting on a FIFO, only a regular file of this user
// with one name (anything else in its place replaced in group mode, logged).
bool OpenLocked(State& s) {
  if (s.fd >= 0) return true;
  s.path = PathLocked(s);
  if (s.path.empty()) return false;
  std::string why;
  const int fd = vlx::machine::OpenLog(StemLocked(s), &why);
  if (fd < 0) {
    vlx::machine::ReportProblem("error log not written: " + why);
    return false;
  }
  s.fd = fd;
  return true;
}

void CloseLocked(State& s) {
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string FormatLine(const QuassetLine& l) {
  char head[160];
  const SYSTEMTIME& t = l.time;
  std::snprintf(head, sizeof head, "%04u-%02u-%02u %02u:%02u:%02u.%03u pid=%ld tid=%ld kind=%s code=0x%08X ",
                t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                static_cast<long>(::getpid()), static_cast<long>(::syscall(SYS_gettid)), KindName(l.kind),
                static_cast<unsigned>(l.code));
  std::string out = head;
  char mid[96];
  std::snprintf(mid, sizeof mid, "category=%d level=%d file=", l.category, l.level);
  out += mid;
  out += Printable(l.file, true);
  std::snprintf(mid, sizeof mid, " line=%d elapsed=%u chain=0x%08X text=", l.line, static_cast<unsigned>(l.elapsed),
                static_cast<unsigned>(l.chainId));
  out += mid;
  out += Printable(l.text, false);
  return out;
}

// Writes one line; honours the failure injection for the write functions.
int Emit(QuassetLine line, bool injectable) {
  State& s = S();
  std::lock_guard lock(s.mu);
  if (injectable && s.failCount > 0) {
    if (s.failAfter > 0) {
      --s.failAfter;
    } else {
      --s.failCount;
      return 0;
    }
  }
  line.formatted = FormatLine(line);
  if (!OpenLocked(s)) return 0;
  if (!WriteAll(s.fd, line.formatted + "\n")) return 0;
  if (s.capturing) s.captured.push_back(std::move(line));
  return 1;
}

template <typename Char>
int WriteEx(LONG code, SYSTEMTIME time, int category, int level, const Char* file, int lineNo, DWORD elapsed,
            const Char* text, LONG chainId) {
  QuassetLine l;
  l.kind = QuassetLineKind::Write;
  l.code = code;
  l.time = time;
  l.category = category;
  l.level = level;
  l.file = Wide(file);
  l.line = lineNo;
  l.elapsed = elapsed;
  l.text = Wide(text);
  l.chainId = chainId;
  l.narrow = std::is_same_v<Char, char>;
  return Emit(std::move(l), true);
}

template <typename Char>
int WriteEntryPoint(LONG chainIdOrCode, SYSTEMTIME time, const Char* entryName) {
  QuassetLine l;
  l.kind = QuassetLineKind::EntryPoint;
  l.code = chainIdOrCode;
  l.chainId = chainIdOrCode;
  l.time = time;
  l.text = Wide(entryName);
  l.narrow = std::is_same_v<Char, char>;
  return Emit(std::move(l), true);
}

template <typename Char>
int WriteOwnerInfo(LONG a, SYSTEMTIME time, const Char* s1, const Char* s2, const Char* s3, const Char* s4, LONG b) {
  QuassetLine l;
  l.kind = QuassetLineKind::OwnerInfo;
  l.code = a;
  l.chainId = b;
  l.time = time;
  l.text = Wide(s1) + L" | " + Wide(s2) + L" | " + Wide(s3) + L" | " + Wide(s4);
  l.narrow = std::is_same_v<Char, char>;
  return Emit(std::move(l), true);
}

int Open(const std::wstring& machine, const std::wstring& application) {
  State& s = S();
  {
    std::lock_guard lock(s.mu);
    std::string stem = SafeFileStem(vlx::text::ToUtf8(application));
    if (stem != s.application) CloseLocked(s);
    s.application = stem;
    s.machine = vlx::text::ToUtf8(machine);
  }
  QuassetLine l;
  l.kind = QuassetLineKind::Open;
  GetLocalTime(&l.time);
  l.text = L"machine=" + machine + L" application=" + application;
  return Emit(std::move(l), false);
}

// Chain ids: a per-process random base plus an odd step times a counter,
// modulo 2^31, is distinct for 2^31 draws in one process; the base (mixed
// with the pid) keeps concurrent processes apart.
struct ChainIds {
  std::atomic<uint32_t> counter{0};
  uint32_t base = 0;
  pid_t pid = 0;
  std::mutex mu;

  uint32_t Next() {
    pid_t now = ::getpid();
    {
      std::lock_guard lock(mu);
      if (pid != now) {  // first use, or a forked child: draw a new base
        std::random_device rd;
        uint64_t seed = (static_cast<uint64_t>(rd()) << 32) ^ rd() ^ (static_cast<uint64_t>(now) * 0x9E3779B97F4A7C15ull);
        seed ^= seed >> 31;
        seed *= 0xBF58476D1CE4E5B9ull;
        seed ^= seed >> 29;
        base = static_cast<uint32_t>(seed);
        pid = now;
        counter.store(0);
      }
    }
    for (;;) {
      uint32_t n = counter.fetch_add(1) + 1;
      uint32_t id = (base + n * 0x9E3779B1u) & 0x7FFFFFFFu;
      if (id != 0) return id;
    }
  }
};

ChainIds& Ids() {
  static ChainIds* ids = new ChainIds;
  return *ids;
}

}  // namespace

extern "C" {

int QuassetOpenW(const wchar_t* machine, const wchar_t* application) {
  return Open(Wide(machine), Wide(application));
}

int QuassetOpenA(const char* machine, const char* application) { return Open(Wide(machine), Wide(application)); }

void QuassetClose(void) {
  QuassetLine l;
  l.kind = QuassetLineKind::Close;
  GetLocalTime(&l.time);
  Emit(std::move(l), false);
  State& s = S();
  std::lock_guard lock(s.mu);
  CloseLocked(s);
}

LONG QuassetCreateChainId(LONG code) {
  uint32_t id = Ids().Next();
  // A failure's chain id is itself a failure code, so a method that returns
  // it in place of its HRESULT never reports success.
  if (code < 0) id |= 0x80000000u;
  return static_cast<LONG>(id);
}

int QuassetWriteExW(LONG code, SYSTEMTIME time, int category, int level, const wchar_t* sourceFile, int line,
                    DWORD elapsedMs, const wchar_t* text, LONG chainId) {
  return WriteEx(code, time, category, level, sourceFile, line, elapsedMs, text, chainId);
}

int QuassetWriteExA(LONG code, SYSTEMTIME time, int category, int level, const char* sourceFile, int line,
                    DWORD elapsedMs, const char* text, LONG chainId) {
  return WriteEx(code, time, category, level, sourceFile, line, elapsedMs, text, chainId);
}

int QuassetWriteEntryPointW(LONG chainIdOrCode, SYSTEMTIME time, const wchar_t* entryName) {
  return WriteEntryPoint(chainIdOrCode, time, entryName);
}

int QuassetWriteEntryPointA(LONG chainIdOrCode, SYSTEMTIME time, const char* entryName) {
  return WriteEntryPoint(chainIdOrCode, time, entryName);
}

int QuassetWriteOwnerInfoW(LONG a, SYSTEMTIME time, const wchar_t* s1, const wchar_t* s2, const wchar_t* s3,
                           const wchar_t* s4, LONG b) {
  return WriteOwnerInfo(a, time, s1, s2, s3, s4, b);
}

int QuassetWriteOwnerInfoA(LONG a, SYSTEMTIME time, const char* s1, const char* s2, const char* s3, const char* s4,
                           LONG b) {
  return WriteOwnerInfo(a, time, s1, s2, s3, s4, b);
}

}  // extern "C"

void QuassetCaptureBegin() {
  State& s = S();
  std::lock_guard lock(s.mu);
  s.capturing = true;
  s.captured.clear();
}

std::vector<QuassetLine> QuassetCaptureTake() {
  State& s = S();
  std::lock_guard lock(s.mu);
  std::vector<QuassetLine> out;
  out.swap(s.captured);
  return out;
}

void QuassetCaptureEnd() {
  State& s = S();
  std::lock_guard lock(s.mu);
  s.capturing = false;
  s.captured.clear();
}

void QuassetFailWrites(int after, int count) {
  State& s = S();
  std::lock_guard lock(s.mu);
  s.failAfter = after > 0 ? after : 0;
  s.failCount = count > 0 ? count : 0;
}

std::string QuassetLogPath() {
  State& s = S();
  std::lock_guard lock(s.mu);
  return s.fd >= 0 ? s.path : PathLocked(s);
}
