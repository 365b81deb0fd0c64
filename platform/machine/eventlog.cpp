// The event log: every report goes to syslog under its source's name and is
// also appended as one line to <machine>/logs/eventlog.log (in group mode a
// member's to eventlog.<uid>.log: see vlx::machine::LogPath), so that tests and
// operators can read it without access to the system log.
#include "win/eventlog.h"

#include <fcntl.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "win/machine.h"
#include "win/text.h"

namespace {

constexpr size_t kMaxRawDataLogged = 1024;

struct EventSource {
  std::string name;  // UTF-8
};

struct Sources {
  std::mutex mu;
  std::unordered_set<EventSource*> open;
};

Sources& TheSources() {
  static Sources* s = new Sources();  // never destroyed: usable from static destructors
  return *s;
}

// openlog keeps the ident pointer and is process-wide: reports are sent one
// at a time, each under its own source name.
std::mutex& SyslogMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

HANDLE Register(std::string name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* src = new EventSource{std::move(name)};
  Sources& s = TheSources();
  std::lock_guard<std::mutex> g(s.mu);
  s.open.insert(src);
  return src;
}

bool SourceName(HANDLE h, std::string* name) {
  Sources& s = TheSources();
  std::lock_guard<std::mutex> g(s.mu);
  auto* src = static_cast<EventSource*>(h);
  if (!h || !s.open.count(src)) return false;
  *name = src->name;
  return true;
}

int Priority(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

const char* TypeName(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS:
      return "success";
    case EVENTLOG_ERROR_TYPE:
      return "error";
    case EVENTLOG_WARNING_TYPE:
      return "warning";
    case EVENTLOG_INFORMATION_TYPE:
      return "information";
    case 0x0008:
      return "audit-success";
    case 0x0010:
      return "audit-failure";
    default:
      return "unknown";
  }
}


void AppendLogLine(const std::string& source, WORD type, WORD category, DWORD eventId, const std::string& text,
                   const BYTE* raw, DWORD rawSize) {
  struct timeval tv{};
  ::gettimeofday(&tv, nullptr);
  struct tm tmv{};
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &tmv);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  char fields[160];
  std::snprintf(fields, sizeof fields, " pid=%d type=%s category=%u id=%u source=", static_cast<int>(::getpid()),
                TypeName(type), static_cast<unsigned>(category), static_cast<unsigned>(eventId));
  std::string line = std::string(stamp) + fields + vlx::text::EscapeControls(source) + ": " + vlx::text::EscapeControls(text);
  if (raw && rawSize > 0) {
    static const char* kDigits = "0123456789abcdef";
    line += " data=";
    for (DWORD i = 0; i < rawSize && i < kMaxRawDataLogged; ++i) {
      line += kDigits[raw[i] >> 4];
      line += kDigits[raw[i] & 15];
    }
    if (rawSize > kMaxRawDataLogged) line += "...";
  }
  line += '\n';
  std::string why;
  int fd = -1;
  try {
    fd = vlx::machine::OpenLog("eventlog", &why);
  } catch (const vlx::machine::UnsafeFolder&) {
    return;  // already reported; the report still went to syslog
  }
  if (fd < 0) {
    // Never through a link or into another user's file; said once on stderr
    // (not through this log, which is the file refused).
    static std::mutex* mu = new std::mutex();
    static std::unordered_set<std::string>* said = new std::unordered_set<std::string>();
    std::lock_guard<std::mutex> g(*mu);
    if (said->insert(why).second) std::fprintf(stderr, "vlx: event log file not written: %s\n", why.c_str());
    return;
  }
  // One write per line: O_APPEND keeps lines of several processes whole.
  const char* p = line.data();
  size_t n = line.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    n -= static_cast<size_t>(w);
  }
  ::close(fd);
}

BOOL Report(HANDLE h, WORD type, WORD category, DWORD eventId, WORD numStrings, DWORD dataSize,
            const std::vector<std::string>& strings, const void* rawData) {
  std::string source;
  if (!SourceName(h, &source)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::string text;
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i) text += '\n';
    text += strings[i];
  }
  {
    std::lock_guard<std::mutex> g(SyslogMutex());
    ::openlog(source.c_str(), LOG_PID, LOG_USER);
    ::syslog(Priority(type), "%s", text.c_str());
    ::closelog();
  }
  AppendLogLine(source, type, category, eventId, text, static_cast<const BYTE*>(rawData), dataSize);
  return TRUE;
}

std::string Utf8Clean(const char* s) { return vlx::text::ToUtf8(vlx::text::FromUtf8(s)); }

}  // namespace

HANDLE RegisterEventSourceW(LPCWSTR, LPCWSTR source) {
  return Register(source ? vlx::text::ToUtf8(source) : std::string());
}

HANDLE RegisterEventSourceA(LPCSTR, LPCSTR source) { return Register(source ? Utf8Clean(source) : std::string()); }

BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD eventId, void*, WORD numStrings, DWORD dataSize,
                  LPCWSTR* strings, void* rawData) {
  if ((numStrings > 0 && !strings) || (dataSize > 0 && !rawData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> texts;
  for (WORD i = 0; i < numStrings; ++i) texts.push_back(strings[i] ? vlx::text::ToUtf8(strings[i]) : std::string());
  return Report(source, type, category, eventId, numStrings, dataSize, texts, rawData);
}

BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD eventId, void*, WORD numStrings, DWORD dataSize,
                  LPCSTR* strings, void* rawData) {
  if ((numStrings > 0 && !strings) || (dataSize > 0 && !rawData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> texts;
  // 8-bit text is UTF-8 here; invalid bytes become U+FFFD so the log stays valid UTF-8.
  for (WORD i = 0; i < numStrings; ++i) texts.push_back(strings[i] ? Utf8Clean(strings[i]) : std::string());
  return Report(source, type, category, eventId, numStrings, dataSize, texts, rawData);
}

BOOL DeregisterEventSource(HANDLE source) {
  Sources& s = TheSources();
  auto* src = static_cast<EventSource*>(source);
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (!source || s.open.erase(src) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete src;
  return TRUE;
}
