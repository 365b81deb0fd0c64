// The entry-point records of both flavours, compiled once from the templates
// and instantiated for wide (wchar_t) and 8-bit (char, UTF-8) text.
#include "entrypoint/EntryPoint.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "quasset/Quasset.h"
#include "win/eventlog.h"
#include "win/text.h"

namespace vlx::ep {

namespace {

// Chooses at compile time between the 8-bit and the wide spelling of a literal, so one template
// body can hold both; only the branch matching Char is compiled.
template <typename Char>
constexpr const Char* Pick(const char* narrow, const wchar_t* wide) {
  if constexpr (std::is_same_v<Char, char>) {
    return narrow;
  } else {
    return wide;
  }
}

template <typename Char>
size_t Length(const Char* s) {
  return std::char_traits<Char>::length(s);
}

// Where text of at most `max` characters may end: the plain limit for wide
// text; for 8-bit text the limit moved back so no UTF-8 sequence is split.
size_t CutPoint(std::wstring_view s, size_t max) { return std::min(s.size(), max); }
// Delegates to Utf8CutPoint. For example, 126 ASCII bytes followed by the two-byte "é", with a
// limit of 127, cut at 126 rather than between the two bytes.
size_t CutPoint(std::string_view s, size_t max) { return Utf8CutPoint(s, max); }

// A null text becomes an empty string instead of being read as a string_view. A text no longer
// than `max` is kept whole.
template <typename Char>
std::basic_string<Char> Cut(const Char* text, size_t max) {
  if (!text) return {};
  std::basic_string_view<Char> s(text);
  return std::basic_string<Char>(s.substr(0, CutPoint(s, max)));
}

// Copies at most N-1 characters and always writes the terminator. For example, with N of 32 a
// 40-character source keeps its first 31 characters. The cut here ignores UTF-8, so callers cut at
// a character boundary first with Cut or SourceFileName.
template <typename Char, size_t N>
void CopyTerminated(Char (&dst)[N], const std::basic_string<Char>& src) {
  const size_t n = std::min(src.size(), N - 1);
  std::char_traits<Char>::copy(dst, src.data(), n);
  dst[n] = 0;
}

// The error-log library's functions of each flavour.
int WriteEx(LONG code, const SYSTEMTIME& t, int category, int level, const wchar_t* file, int line, DWORD elapsed,
            const wchar_t* text, LONG chainId) {
  // Each pair of overloads lets the templates call one name, and overload resolution picks the W
  // or the A library function from the character type.
  return QuassetWriteExW(code, t, category, level, file, line, elapsed, text, chainId);
}
int WriteEx(LONG code, const SYSTEMTIME& t, int category, int level, const char* file, int line, DWORD elapsed,
            const char* text, LONG chainId) {
  return QuassetWriteExA(code, t, category, level, file, line, elapsed, text, chainId);
}
int WriteEntryPoint(LONG id, const SYSTEMTIME& t, const wchar_t* name) { return QuassetWriteEntryPointW(id, t, name); }
int WriteEntryPoint(LONG id, const SYSTEMTIME& t, const char* name) { return QuassetWriteEntryPointA(id, t, name); }
int WriteOwnerInfo(LONG a, const SYSTEMTIME& t, const wchar_t* s1, const wchar_t* s2, const wchar_t* s3,
                   const wchar_t* s4, LONG b) {
  return QuassetWriteOwnerInfoW(a, t, s1, s2, s3, s4, b);
}
int WriteOwnerInfo(LONG a, const SYSTEMTIME& t, const char* s1, const char* s2, const char* s3, const char* s4,
                   LONG b) {
  return QuassetWriteOwnerInfoA(a, t, s1, s2, s3, s4, b);
}

// The event log of each flavour.
HANDLE RegisterSource(const wchar_t* source) { return RegisterEventSourceW(nullptr, source); }
HANDLE RegisterSource(const char* source) { return RegisterEventSourceA(nullptr, source); }
// Reports a single insertion string with category 0, event id 0, no user SID and no raw data.
BOOL Report(HANDLE h, WORD type, const wchar_t* text) {
  // ReportEvent takes an array of string pointers, even for one string.
  LPCWSTR strings[1] = {text};
  return ReportEventW(h, type, 0, 0, nullptr, 1, 0, strings, nullptr);
}
BOOL Report(HANDLE h, WORD type, const char* text) {
  LPCSTR strings[1] = {text};
  return ReportEventA(h, type, 0, 0, nullptr, 1, 0, strings, nullptr);
}

// The chain id of an error: the library's id, made negative for a failure
// code should the library ever hand out a non-negative one, so that a method
// returning it never reports success.
LONG ChainIdFor(LONG code) {
  // Success codes keep the library's id unchanged. For a failure, setting the top bit makes the
  // value negative: a library id of 5 for E_FAIL becomes 0x80000005.
  LONG id = QuassetCreateChainId(code);
  if (code < 0 && id >= 0) id = static_cast<LONG>(static_cast<uint32_t>(id) | 0x80000000u);
  return id;
}

// For the 8-bit flavour the COM message is converted to UTF-8 so it can go through the A
// functions. The wide flavour uses the message as it is.
template <typename Char>
std::basic_string<Char> ComText(const _com_error& e) {
  if constexpr (std::is_same_v<Char, char>) {
    return text::ToUtf8(e.ErrorMessage());
  } else {
    return e.ErrorMessage();
  }
}

}  // namespace

// Drops everything up to the last '\' or '/', then cuts the rest to kSourceFileChars. A null or
// empty path gives an empty name.
template <typename Char>
std::basic_string<Char> SourceFileName(const Char* path) {
  if (!path) return {};
  std::basic_string_view<Char> s(path);
  // In UTF-8 the bytes of '\' and '/' never occur inside a multibyte
  // sequence, so a plain search is multibyte-aware.
  const size_t sep = s.find_last_of(Pick<Char>("\\/", L"\\/"));
  // A path ending in a separator, such as "dir\", leaves nothing after it and gives an empty name.
  if (sep != s.npos) s.remove_prefix(sep + 1);
  return std::basic_string<Char>(s.substr(0, CutPoint(s, kSourceFileChars)));
}

// Splits the text into pieces of at most kChunkChars, in order, with no overlap. Empty text gives
// no pieces, so callers then write nothing. A 128-character wide text gives pieces of 127 and 1.
template <typename Char>
std::vector<std::basic_string<Char>> Chunks(const std::basic_string<Char>& text) {
  std::vector<std::basic_string<Char>> out;
  std::basic_string_view<Char> rest(text);
  while (!rest.empty()) {
    size_t n = CutPoint(rest, kChunkChars);
    // Whenever `rest` is not empty, n is at least 1, so the loop always ends.
    if (n == 0) n = std::min(rest.size(), kChunkChars);  // never stall on malformed text
    out.emplace_back(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  return out;
}

// ---- CEntryPointExceptionT ---------------------------------------------------

template <typename Char>
CEntryPointExceptionT<Char>::CEntryPointExceptionT()
    : line_(-1), secondLine_(-1), startTick_(GetTickCount()), lastLogTime_{}, logged_(0), error_(0) {
  // A line of -1 means no place has been recorded yet; HandleCurrentException checks for it.
  // startTick_ taken at construction is the base of the elapsed time that LogErrorText writes.
  entryName_[0] = 0;
  sourceFile_[0] = 0;
}

// Copies the whole name arrays, terminator included, along with every scalar field.
template <typename Char>
CEntryPointExceptionT<Char>::CEntryPointExceptionT(const CEntryPointExceptionT& other)
    : line_(other.line_),
      secondLine_(other.secondLine_),
      startTick_(other.startTick_),
      lastLogTime_(other.lastLogTime_),
      logged_(other.logged_),
      error_(other.error_) {
  std::copy(std::begin(other.entryName_), std::end(other.entryName_), entryName_);
  std::copy(std::begin(other.sourceFile_), std::end(other.sourceFile_), sourceFile_);
}

// Copies the same fields as the copy constructor, skipping the work when a record is assigned to
// itself.
template <typename Char>
CEntryPointExceptionT<Char>& CEntryPointExceptionT<Char>::operator=(const CEntryPointExceptionT& other) {
  if (this != &other) {
    std::copy(std::begin(other.entryName_), std::end(other.entryName_), entryName_);
    std::copy(std::begin(other.sourceFile_), std::end(other.sourceFile_), sourceFile_);
    line_ = other.line_;
    secondLine_ = other.secondLine_;
    startTick_ = other.startTick_;
    lastLogTime_ = other.lastLogTime_;
    logged_ = other.logged_;
    error_ = other.error_;
  }
  return *this;
}

// Cuts the name to kEntryNameChars at a character boundary before the fixed-size copy.
template <typename Char>
void CEntryPointExceptionT<Char>::SetEntryName(const std::basic_string<Char>& name) {
  CopyTerminated(entryName_, Cut(name.c_str(), kEntryNameChars));
}

// One stamp per log call gives every line of that call the same time.
template <typename Char>
void CEntryPointExceptionT<Char>::Stamp() {
  GetLocalTime(&lastLogTime_);
}

// After this, line_ is no longer -1, so a later handler reports this place instead of its own.
template <typename Char>
void CEntryPointExceptionT<Char>::SetLocation(const Char* sourcePath, int line) {
  CopyTerminated(sourceFile_, SourceFileName(sourcePath));
  line_ = line;
}

// The code is recorded and the record marked as logged before any reporting is tried. Both
// therefore hold even when the source cannot be registered and E_FAIL is returned.
template <typename Char>
HRESULT CEntryPointExceptionT<Char>::LogEventText(const Char* eventSource, WORD eventType, LONG code,
                                                  const Char* sourceFile, int line, const Char* text) {
  error_ = code;
  logged_ = 1;
  // The caller's text is cut to kMaxEventChars first, so the composed error form keeps its tail
  // (entry name, file, line, code) within kMaxEventErrorChars.
  std::basic_string<Char> message = Cut(text, kMaxEventChars);
  if (eventType == EVENTLOG_ERROR_TYPE) {
    // The text goes in as an argument, not as the format, so a '%' already in it is not read
    // again. "Disk full at 90% %s%n" stays as it is, followed by "\r\n  ->", the entry name,
    // "\r\n", the file, "(line) : Error 0x" and the code.
    message = vlx::Format(kMaxEventErrorChars, Pick<Char>("%s\r\n  ->%s\r\n%s(%d) : Error 0x%x",
                                                          L"%s\r\n  ->%s\r\n%s(%d) : Error 0x%x"),
                          message, entryName_, sourceFile, line, code);
  }
  // The source is registered for this one report and released right after; no handle is kept in
  // the record.
  HANDLE source = RegisterSource(eventSource);
  if (!source) return E_FAIL;
  const BOOL reported = Report(source, eventType, message.c_str());
  // Deregistration happens whether or not the report succeeded; only the result of Report decides
  // between S_OK and E_FAIL.
  DeregisterEventSource(source);
  return reported ? S_OK : E_FAIL;
}

// ---- CEntryPointT ------------------------------------------------------------

template <typename Char>
CEntryPointT<Char>::CEntryPointT() : category_(kDefaultCategory), chainId_(0) {}

// Stores hr both as the error and as the chain id. A failure writes only the entry-point line,
// with hr as its code, then throws hr as LONG. Because logged_ is set, the integer handler adds no
// error line. A success leaves logged_ untouched.
template <typename Char>
CEntryPointT<Char>& CEntryPointT<Char>::operator=(HRESULT hr) {
  this->error_ = hr;
  chainId_ = hr;
  if (hr < 0) {
    LogEntryPoint();
    throw static_cast<LONG>(hr);
  }
  return *this;
}

// Writes the current error_ with the entry name. The library's result is not used, and the method
// returns 0.
template <typename Char>
LONG CEntryPointT<Char>::LogEntryPoint() {
  this->Stamp();
  this->logged_ = 1;
  WriteEntryPoint(this->error_, this->lastLogTime_, this->entryName_);
  return 0;
}

// Order matters. The code is recorded, the text is cut to kMaxTextChars and written in chunks that
// share one code, time, elapsed value and chain id, then the entry-point line carries the chain
// id. Last, error_ becomes the chain id, which the method convention returns. For example, a
// 600-character text gives chunks of 127, 127, 127, 127 and 3, then the entry line.
template <typename Char>
LONG CEntryPointT<Char>::LogErrorText(LONG code, const Char* sourcePath, int line, const Char* text) {
  this->Stamp();
  this->error_ = code;
  this->logged_ = 1;
  this->line_ = line;
  // The unsigned subtraction still gives the right difference after the tick count wraps around.
  const DWORD elapsed = GetTickCount() - this->startTick_;
  const std::basic_string<Char> message = Cut(text, kMaxTextChars);
  // sourcePath may be this record's own source file (the handlers pass it).
  CopyTerminated(this->sourceFile_, SourceFileName(sourcePath));
  // Must come before the chunks are written, since each chunk carries it.
  chainId_ = ChainIdFor(code);
  for (const auto& chunk : Chunks(message)) {
    WriteEx(code, this->lastLogTime_, category_, kLevelError, this->sourceFile_, this->line_, elapsed, chunk.c_str(),
            chainId_);
  }
  WriteEntryPoint(chainId_, this->lastLogTime_, this->entryName_);
  // Replacing the raw code with the chain id links the caller's result to these lines.
  this->error_ = chainId_;
  return 0;
}

// Chunks get code 0 and chain id 0. Writing stops at the first chunk the library refuses (result
// 0), and the method returns 0. Empty text writes nothing and returns 1.
template <typename Char>
int CEntryPointT<Char>::WriteChunks(const Char* text, int level, const Char* file, int line, DWORD elapsed) {
  for (const auto& chunk : Chunks(Cut(text, kMaxTextChars))) {
    if (WriteEx(0, this->lastLogTime_, category_, level, file, line, elapsed, chunk.c_str(), 0) == 0) return 0;
  }
  return 1;
}

// Uses the record's current place: an empty file and line -1 until SetLocation or LogErrorText
// sets one. Elapsed is always 0.
template <typename Char>
int CEntryPointT<Char>::LogMsgText(const Char* text) {
  this->Stamp();
  return WriteChunks(text, kLevelMessage, this->sourceFile_, this->line_, 0);
}

template <typename Char>
int CEntryPointT<Char>::TraceText(const Char* text) {
  this->Stamp();
  return WriteChunks(text, kLevelTrace, this->sourceFile_, this->line_, 0);
}

// Hands the four strings and two numbers to the library with a fresh stamp, and returns the
// library's result.
template <typename Char>
int CEntryPointT<Char>::LogOwnerInfo(LONG a, const Char* s1, const Char* s2, const Char* s3, const Char* s4, LONG b) {
  this->Stamp();
  return WriteOwnerInfo(a, this->lastLogTime_, s1, s2, s3, s4, b);
}

// ---- ThrowError and the handlers -----------------------------------------------

template <typename Char>
void ThrowErrorText(CEntryPointT<Char>& entry, LONG code, const Char* sourcePath, int line, const Char* text) {
  if (code >= 0) code = E_FAIL;  // e.g. HRESULT_FROM_WIN32 of a last error that was never set
  // Logs here once. The handler then sees the record as logged and, for the thrown integer, adds
  // nothing.
  entry.LogErrorText(code, sourcePath, line, text);
  // Throws the chain id, which is negative for a failure code, so the integer handler and the
  // method's return both carry it.
  throw static_cast<LONG>(entry.GetError());
}

// Must be called from inside a catch block, because `throw;` rethrows the exception being handled.
// Every exception is swallowed so the handler can sit in a noexcept path.
template <typename Char>
void HandleCurrentException(CEntryPointT<Char>& entry, const Char* sourcePath, int line) noexcept {
  enum class Caught { Code, Com, Other };
  try {
    Caught caught = Caught::Other;
    LONG code = E_FAIL;
    std::basic_string<Char> comText;
    try {
      throw;
    } catch (int c) {
      // LONG is long here, so codes thrown by ThrowErrorText and by assigning an HRESULT land in
      // the long clause.
      caught = Caught::Code, code = c;
    } catch (long c) {
      caught = Caught::Code, code = static_cast<LONG>(c);
    } catch (long long c) {
      caught = Caught::Code, code = static_cast<LONG>(c);
    } catch (unsigned c) {
      caught = Caught::Code, code = static_cast<LONG>(c);
    } catch (unsigned long c) {
      caught = Caught::Code, code = static_cast<LONG>(c);
    } catch (const _com_error& e) {
      caught = Caught::Com, code = e.Error();
      comText = ComText<Char>(e);
    } catch (...) {
      caught = Caught::Other, code = E_FAIL;
    }
    // A zero or positive code, such as `throw 0`, becomes E_FAIL so the method still fails.
    if (code >= 0) code = E_FAIL;

    // The place of the failure: what the record holds (SetLocation, or an
    // earlier logged error), else this method's file and the handler's line.
    std::basic_string<Char> file = sourcePath ? sourcePath : Pick<Char>("", L"");
    int where = line;
    if (entry.GetLine() != -1) {
      // The name is copied into a local string because LogErrorText overwrites sourceFile_ from
      // the path it is given. The place comes from SetLocation, for example TarvexImp.cpp at 377,
      // or from an earlier LogErrorText.
      file = entry.GetSourceFile();
      where = entry.GetLine();
    }
    const Char* unknown = Pick<Char>("Unknown error", L"Unknown error");
    // Set before logging, so the record holds the code even if logging throws.
    entry.SetError(code);
    switch (caught) {
      case Caught::Code:
        // A code from ThrowError or from an assigned HRESULT was already logged. Only a bare
        // thrown integer, such as E_ABORT, gets the "Unknown error" line.
        if (entry.NotLogged()) entry.LogErrorText(code, file.c_str(), where, unknown);
        break;
      case Caught::Com:
        // COM errors are always logged, with the error's own message as the text.
        entry.LogErrorText(code, file.c_str(), where, comText.c_str());
        break;
      case Caught::Other:
        entry.LogErrorText(code, file.c_str(), where, unknown);
        break;
    }
  } catch (...) {
    // Out of memory while logging: the record keeps the failure code.
  }
}

// ---- Instantiations ----------------------------------------------------------

template class CEntryPointExceptionT<wchar_t>;
// Explicit instantiation emits both flavours of each class in this file, so users of the header
// link without seeing these definitions.
template class CEntryPointExceptionT<char>;
template class CEntryPointT<wchar_t>;
template class CEntryPointT<char>;

// The free templates are instantiated the same way for wide and 8-bit text.
template std::wstring SourceFileName<wchar_t>(const wchar_t*);
template std::string SourceFileName<char>(const char*);
template std::vector<std::wstring> Chunks<wchar_t>(const std::wstring&);
template std::vector<std::string> Chunks<char>(const std::string&);
template void ThrowErrorText<wchar_t>(CEntryPointT<wchar_t>&, LONG, const wchar_t*, int, const wchar_t*);
template void ThrowErrorText<char>(CEntryPointT<char>&, LONG, const char*, int, const char*);
template void HandleCurrentException<wchar_t>(CEntryPointT<wchar_t>&, const wchar_t*, int) noexcept;
template void HandleCurrentException<char>(CEntryPointT<char>&, const char*, int) noexcept;

}  // namespace vlx::ep

// ---- CVlxEntry -------------------------------------------------------------------

int CVlxEntry::LogTimingText(int value, const wchar_t* text) {
  Stamp();
  chainId_ = 0;
  return WriteChunks(text, vlx::ep::kLevelTiming, L"", 0, static_cast<DWORD>(value));
}
