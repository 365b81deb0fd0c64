// Entry-point logging records: every method of the system opens one on its
// stack, named "Class::Method". The record logs entry points, errors, messages
// and traces through the error-log library and is the exception vehicle of the
// method convention (see VLX_BEGIN_METHOD / VLX_END_METHOD below).
//
// Two flavours share one design: the wide flavour (wchar_t text, CVlxEntry)
// and the 8-bit flavour (char text) of the channel-processor emulator and its
// manager, selected per deliverable by defining VLX_ENTRYPOINT_NARROW before
// including this header; both compile from the same templates.
#pragma once

#include <cxxabi.h>

#include <string>
#include <vector>

#include "win/comerror.h"
#include "win/format.h"
#include "win/types.h"

namespace vlx::ep {

// Limits of the record and of the log texts.
constexpr size_t kEntryNameChars = 127;
constexpr size_t kSourceFileChars = 31;
constexpr size_t kMaxTextChars = 511;
constexpr size_t kChunkChars = 127;
constexpr size_t kMaxEventChars = 1023;
constexpr size_t kMaxEventErrorChars = 2599;

// Log levels passed to the error-log library.
constexpr int kLevelMessage = 2;
constexpr int kLevelError = 4;
constexpr int kLevelTrace = 6;
constexpr int kLevelTiming = 15;

// Category of a plain record (the 8-bit flavour opens plain records).
constexpr int kDefaultCategory = 1;
constexpr int kVlxCategory = 7;

// The file-name part of a source path: after the last '\' or '/', cut to 31 characters.
template <typename Char>
std::basic_string<Char> SourceFileName(const Char* path);

// Cuts text into consecutive chunks of at most 127 characters (none for "").
template <typename Char>
std::vector<std::basic_string<Char>> Chunks(const std::basic_string<Char>& text);

template <typename Char>
class CEntryPointExceptionT {
 public:
  CEntryPointExceptionT();
  CEntryPointExceptionT(const CEntryPointExceptionT& other);
  CEntryPointExceptionT& operator=(const CEntryPointExceptionT& other);
  virtual ~CEntryPointExceptionT() = default;

  virtual LONG LogEntryPoint() = 0;
  // LogError with an already formatted text (logged verbatim).
  virtual LONG LogErrorText(LONG code, const Char* sourcePath, int line, const Char* text) = 0;
  virtual HRESULT LogEventText(const Char* eventSource, WORD eventType, LONG code, const Char* sourceFile, int line,
                               const Char* text);

  LONG GetError() const { return error_; }
  void SetError(LONG code) { error_ = code; }
  const Char* GetSourceFile() const { return sourceFile_; }
  int GetLine() const { return line_; }
  bool NotLogged() const { return logged_ == 0; }
  const Char* GetEntryName() const { return entryName_; }
  // Remembers the place of a failed call just before a COM error is raised.
  void SetLocation(const Char* sourcePath, int line);

  template <typename... Args>
  HRESULT LogEvent(const Char* eventSource, WORD eventType, LONG code, const Char* sourceFile, int line,
                   const Char* format, const Args&... args) {
    return LogEventText(eventSource, eventType, code, sourceFile, line,
                        vlx::Format(kMaxEventChars, format, args...).c_str());
  }

 protected:
  void SetEntryName(const std::basic_string<Char>& name);
  void Stamp();  // takes the local time into the last log time

  Char entryName_[kEntryNameChars + 1];
  Char sourceFile_[kSourceFileChars + 1];
  int line_;
  int secondLine_;
  DWORD startTick_;
  SYSTEMTIME lastLogTime_;
  int logged_;
  LONG error_;
};

template <typename Char>
class CEntryPointT : public CEntryPointExceptionT<Char> {
 public:
  CEntryPointT();
  // The entry name is the formatted text cut to 127 characters.
  template <typename... Args>
  explicit CEntryPointT(const Char* format, const Args&... args) : CEntryPointT() {
    this->SetEntryName(vlx::Format(kEntryNameChars, format, args...));
  }
  CEntryPointT(const CEntryPointT& other) = default;
  CEntryPointT& operator=(const CEntryPointT& other) = default;

  // Assigning an HRESULT: error code and chain id := hr; a failure logs the
  // entry point and throws hr (as a plain LONG). S_OK and S_FALSE pass silently.
  CEntryPointT& operator=(HRESULT hr);

  LONG LogEntryPoint() override;
  LONG LogErrorText(LONG code, const Char* sourcePath, int line, const Char* text) override;
  virtual int LogMsgText(const Char* text);
  virtual int TraceText(const Char* text);
  virtual int LogOwnerInfo(LONG a, const Char* s1, const Char* s2, const Char* s3, const Char* s4, LONG b);

  template <typename... Args>
  LONG LogError(LONG code, const Char* sourcePath, int line, const Char* format, const Args&... args) {
    return LogErrorText(code, sourcePath, line, vlx::Format(kMaxTextChars, format, args...).c_str());
  }
  template <typename... Args>
  int LogMsg(const Char* format, const Args&... args) {
    return LogMsgText(vlx::Format(kMaxTextChars, format, args...).c_str());
  }
  template <typename... Args>
  int Trace(const Char* format, const Args&... args) {
    return TraceText(vlx::Format(kMaxTextChars, format, args...).c_str());
  }

  int GetCategory() const { return category_; }
  LONG GetChainId() const { return chainId_; }

 protected:
  // Writes text in chunks at the given level; stops at the first failed write.
  int WriteChunks(const Char* text, int level, const Char* file, int line, DWORD elapsed);

  int category_;
  LONG chainId_;
};

// Logs the message verbatim once and throws the record's error code (the
// chain id, always negative) as a plain LONG. A code that is not a failure
// (>= 0) is logged and thrown as E_FAIL: ThrowError always ends in failure.
template <typename Char>
[[noreturn]] void ThrowErrorText(CEntryPointT<Char>& entry, LONG code, const Char* sourcePath, int line,
                                 const Char* text);

template <typename Char, typename... Args>
[[noreturn]] void ThrowError(CEntryPointT<Char>& entry, LONG code, const Char* sourcePath, int line,
                             const Char* format, const Args&... args) {
  ThrowErrorText(entry, code, sourcePath, line, vlx::Format(kMaxTextChars, format, args...).c_str());
}

// The three handlers of the method convention, applied to the exception in
// flight: an integer code, a COM error, anything else. Call only from a catch
// block. A caught code that is not a failure (>= 0) counts as E_FAIL, so an
// aborted method never reports success.
template <typename Char>
void HandleCurrentException(CEntryPointT<Char>& entry, const Char* sourcePath, int line) noexcept;

extern template class CEntryPointExceptionT<wchar_t>;
extern template class CEntryPointExceptionT<char>;
extern template class CEntryPointT<wchar_t>;
extern template class CEntryPointT<char>;

}  // namespace vlx::ep

// The record every wide-flavour method opens: category 7.
class CVlxEntry : public vlx::ep::CEntryPointT<wchar_t> {
 public:
  template <typename... Args>
  explicit CVlxEntry(const wchar_t* format, const Args&... args) : CEntryPointT(format, args...) {
    category_ = vlx::ep::kVlxCategory;
  }
  using CEntryPointT::operator=;
  // Timing line at level 15 with value in place of the elapsed time.
  template <typename... Args>
  int LogTiming(int value, const wchar_t* format, const Args&... args) {
    return LogTimingText(value, vlx::Format(vlx::ep::kMaxTextChars, format, args...).c_str());
  }
  int LogTimingText(int value, const wchar_t* text);
};

#ifdef VLX_ENTRYPOINT_NARROW
using CEntryPointException = vlx::ep::CEntryPointExceptionT<char>;
using CEntryPoint = vlx::ep::CEntryPointT<char>;
#else
using CEntryPointException = vlx::ep::CEntryPointExceptionT<wchar_t>;
using CEntryPoint = vlx::ep::CEntryPointT<wchar_t>;
#endif
using vlx::ep::ThrowError;

#define VLX_WIDEN2(x) L##x
#define VLX_WIDEN(x) VLX_WIDEN2(x)
// The source path of the current file, wide.
#define VLX_WFILE VLX_WIDEN(__FILE__)
// The current place as (source path, line) arguments:
//   ThrowError(entry, E_FAIL, VLX_HERE, L"...");  entry.SetLocation(VLX_HERE);
#define VLX_HERE VLX_WFILE, __LINE__
#define VLX_HERE_A __FILE__, __LINE__

// The method convention:
//
//   HRESULT CProxyFilePlugin::CreateGraph() {
//     VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::CreateGraph");
//       entry = graph->AddFilter(...);               // a failure logs and throws
//       if (bad) ThrowError(entry, E_FAIL, VLX_WFILE, __LINE__, L"C%d S%d: ...", ch, st);
//     VLX_END_METHOD(entry);
//     return entry.GetError();
//   }
//
// The body runs in one try block; whatever it throws is logged once by the
// three handlers with the record's location (or this method's file and the
// line of VLX_END_METHOD when none is set).
#define VLX_BEGIN_METHOD(entry, name) \
  CVlxEntry entry(name);              \
  try {
// A thread ended by ExitThread unwinds through here: let that pass untouched.
#define VLX_END_METHOD(entry)                                     \
  }                                                               \
  catch (abi::__forced_unwind&) {                                 \
    throw;                                                        \
  }                                                               \
  catch (...) {                                                   \
    ::vlx::ep::HandleCurrentException(entry, VLX_WFILE, __LINE__); \
  }

// 8-bit flavour: opens a plain CEntryPoint with a char name.
#define VLX_BEGIN_METHOD_A(entry, name)      \
  ::vlx::ep::CEntryPointT<char> entry(name); \
  try {
#define VLX_END_METHOD_A(entry)                                  \
  }                                                              \
  catch (abi::__forced_unwind&) {                                \
    throw;                                                       \
  }                                                              \
  catch (...) {                                                  \
    ::vlx::ep::HandleCurrentException(entry, __FILE__, __LINE__); \
  }
// Wide flavour with a record of another class (for example a subclass that
// reports another category); close with VLX_END_METHOD.
#define VLX_BEGIN_METHOD_WITH(Record, entry, name) \
  Record entry(name);                              \
  try {
