// The framework's strings: CString (wide text, wchar_t) and CStringA (8-bit
// text, UTF-8). Each converts from the other width on construction and
// assignment. Format and FormatMessage go through the platform's type-safe
// formatter: an argument that does not suit its conversion, or a missing one,
// prints "(?)", and formatted text is never read as a format again.
//
// Text pointers below 0x10000 are MAKEINTRESOURCE string ids, as on the
// original: the string resource is loaded (empty when there is none).
//
// Indexes out of range (GetAt, SetAt, operator[]) throw std::out_of_range, as
// the original throws an invalid-argument exception there; positions given to
// Mid, Left, Right, Insert and Delete are clamped as on the original.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "afx/afxtchar.h"
#include "win/format.h"
#include "win/types.h"

template <typename CharT>
class CStringT;

namespace vlx::afx {

// The other width's text converted (UTF-8 <-> wide).
std::wstring Widen(std::string_view s);
std::string Narrow(std::wstring_view s);

// Case mapping and case-blind comparison over all of Unicode for wide text;
// 8-bit text maps ASCII letters only (its other bytes are parts of UTF-8
// sequences).
wchar_t ToUpper(wchar_t c);
wchar_t ToLower(wchar_t c);
char ToUpper(char c);
char ToLower(char c);
bool IsSpace(wchar_t c);
bool IsSpace(char c);

// FormatMessage's inserts (%1 to %99, with an optional !printf form!) over
// captured arguments; an insert with no argument prints "(?)".
std::wstring FormatInserts(const wchar_t* format, const fmt::Arg* args, size_t count);
std::string FormatInserts(const char* format, const fmt::Arg* args, size_t count);

// The string resource id from the resource chain; false when no module has it.
bool LoadStringResource(HINSTANCE module, UINT id, std::wstring* out);

[[noreturn]] void ThrowBadIndex(int index, size_t length);

inline constexpr size_t kNoFormatLimit = static_cast<size_t>(-1);

}  // namespace vlx::afx

template <typename CharT>
class CStringT {
 public:
  using XCHAR = CharT;
  using PXSTR = CharT*;
  using PCXSTR = const CharT*;
  using YCHAR = std::conditional_t<std::is_same_v<CharT, wchar_t>, char, wchar_t>;
  using PCYSTR = const YCHAR*;
  using String = std::basic_string<CharT>;
  using View = std::basic_string_view<CharT>;

  CStringT() = default;
  CStringT(const CStringT&) = default;
  CStringT(CStringT&&) noexcept = default;
  CStringT(PCXSTR s) { Assign(s); }
  CStringT(PCXSTR s, int length) {
    if (s && length > 0) s_.assign(s, static_cast<size_t>(length));
  }
  CStringT(PCYSTR s) { AssignOther(s); }
  CStringT(PCYSTR s, int length) {
    if (s && length > 0) AssignOther(std::basic_string_view<YCHAR>(s, static_cast<size_t>(length)));
  }
  CStringT(const CStringT<YCHAR>& other) { AssignOther(other.GetString()); }
  CStringT(CharT ch, int repeat = 1) {
    if (repeat > 0) s_.assign(static_cast<size_t>(repeat), ch);
  }
  CStringT(const String& s) : s_(s) {}
  CStringT(View s) : s_(s) {}

  CStringT& operator=(const CStringT&) = default;
  CStringT& operator=(CStringT&&) noexcept = default;
  CStringT& operator=(PCXSTR s) {
    Assign(s);
    return *this;
  }
  CStringT& operator=(PCYSTR s) {
    AssignOther(s);
    return *this;
  }
  CStringT& operator=(const CStringT<YCHAR>& other) {
    AssignOther(other.GetString());
    return *this;
  }
  CStringT& operator=(CharT ch) {
    s_.assign(1, ch);
    return *this;
  }
  CStringT& operator=(const String& s) {
    s_ = s;
    return *this;
  }

  // ---- Size and characters --------------------------------------------------
  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  // The character at index; index == GetLength() gives the terminator.
  CharT GetAt(int index) const {
    if (index < 0 || static_cast<size_t>(index) > s_.size()) vlx::afx::ThrowBadIndex(index, s_.size());
    return s_.c_str()[index];
  }
  void SetAt(int index, CharT ch) {
    if (index < 0 || static_cast<size_t>(index) >= s_.size()) vlx::afx::ThrowBadIndex(index, s_.size());
    s_[static_cast<size_t>(index)] = ch;
  }
  CharT operator[](int index) const { return GetAt(index); }
  PCXSTR GetString() const { return s_.c_str(); }
  operator PCXSTR() const { return s_.c_str(); }
  const String& Str() const { return s_; }

  // ---- Direct access to the buffer --------------------------------------------
  // Room for at least minLength characters plus a terminator; the text is kept.
  // The length is settled by ReleaseBuffer.
  PXSTR GetBuffer(int minLength = 0) {
    size_t want = minLength > 0 ? static_cast<size_t>(minLength) : 0;
    if (s_.size() < want) s_.resize(want, CharT());
    return s_.data();
  }
  PXSTR GetBufferSetLength(int length) {
    s_.resize(length > 0 ? static_cast<size_t>(length) : 0, CharT());
    return s_.data();
  }
  // newLength -1: up to the first terminator in the buffer.
  void ReleaseBuffer(int newLength = -1) {
    size_t n = newLength < 0 ? std::char_traits<CharT>::length(s_.c_str()) : static_cast<size_t>(newLength);
    if (n < s_.size()) s_.resize(n);
  }
  void ReleaseBufferSetLength(int newLength) { ReleaseBuffer(newLength < 0 ? 0 : newLength); }

  // ---- Comparison -----------------------------------------------------------
  // Ordinal: negative, zero or positive.
  int Compare(PCXSTR other) const { return Ordinal(s_, other ? View(other) : View()); }
  int CompareNoCase(PCXSTR other) const;

  // ---- Parts ------------------------------------------------------------------
  CStringT Left(int count) const {
    if (count < 0) count = 0;
    return CStringT(s_.substr(0, static_cast<size_t>(count)));
  }
  CStringT Right(int count) const {
    if (count < 0) count = 0;
    size_t n = std::min(static_cast<size_t>(count), s_.size());
    return CStringT(s_.substr(s_.size() - n));
  }
  CStringT Mid(int first) const { return Mid(first, GetLength()); }
  CStringT Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    if (static_cast<size_t>(first) >= s_.size()) return CStringT();
    return CStringT(s_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
  }
  CStringT SpanIncluding(PCXSTR set) const { return Left(static_cast<int>(s_.find_first_not_of(set ? set : Empty0()))); }
  CStringT SpanExcluding(PCXSTR set) const { return Left(static_cast<int>(s_.find_first_of(set ? set : Empty0()))); }

  // ---- Search: index or -1 ----------------------------------------------------
  int Find(CharT ch, int start = 0) const { return FindAt(s_.find(ch, Start(start)), start); }
  int Find(PCXSTR sub, int start = 0) const {
    if (!sub) return -1;
    return FindAt(s_.find(sub, Start(start)), start);
  }
  int ReverseFind(CharT ch) const { return Index(s_.rfind(ch)); }
  int FindOneOf(PCXSTR set) const { return set ? Index(s_.find_first_of(set)) : -1; }

  // ---- Changes ------------------------------------------------------------------
  // Number of replacements.
  int Replace(CharT oldCh, CharT newCh) {
    int n = 0;
    for (auto& c : s_) {
      if (c == oldCh) {
        c = newCh;
        ++n;
      }
    }
    return n;
  }
  int Replace(PCXSTR oldText, PCXSTR newText);
  // Number of characters removed.
  int Remove(CharT ch) {
    size_t before = s_.size();
    std::erase(s_, ch);
    return static_cast<int>(before - s_.size());
  }
  // The new length.
  int Insert(int index, CharT ch) { return Insert(index, View(&ch, 1)); }
  int Insert(int index, PCXSTR text) { return text ? Insert(index, View(text)) : GetLength(); }
  int Delete(int index, int count = 1) {
    if (index < 0) index = 0;
    if (count > 0 && static_cast<size_t>(index) < s_.size()) s_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    return GetLength();
  }
  CStringT& MakeUpper();
  CStringT& MakeLower();
  CStringT& MakeReverse() {
    s_.assign(s_.rbegin(), s_.rend());
    return *this;
  }
  CStringT& Trim() { return TrimRight().TrimLeft(); }
  CStringT& Trim(CharT ch) { return TrimRight(ch).TrimLeft(ch); }
  CStringT& Trim(PCXSTR set) { return TrimRight(set).TrimLeft(set); }
  CStringT& TrimLeft();
  CStringT& TrimLeft(CharT ch) { return TrimLeft(View(&ch, 1)); }
  CStringT& TrimLeft(PCXSTR set) { return set ? TrimLeft(View(set)) : *this; }
  CStringT& TrimRight();
  CStringT& TrimRight(CharT ch) { return TrimRight(View(&ch, 1)); }
  CStringT& TrimRight(PCXSTR set) { return set ? TrimRight(View(set)) : *this; }
  void Append(PCXSTR text) {
    if (text) s_ += text;
  }
  void Append(PCXSTR text, int length) {
    if (text && length > 0) s_.append(text, static_cast<size_t>(length));
  }
  void AppendChar(CharT ch) { s_ += ch; }

  // ---- Formatting -------------------------------------------------------------------
  // printf conversions, type-checked: s.Format(L"%d items", n).
  template <typename... Args>
  void Format(PCXSTR format, const Args&... args) {
    s_ = vlx::Format(vlx::afx::kNoFormatLimit, format, args...);
  }
  // The format is string resource formatId.
  template <typename... Args>
  void Format(UINT formatId, const Args&... args) {
    CStringT format;
    if (format.LoadString(formatId)) Format(format.GetString(), args...);
    else Empty();
  }
  template <typename... Args>
  void AppendFormat(PCXSTR format, const Args&... args) {
    s_ += vlx::Format(vlx::afx::kNoFormatLimit, format, args...);
  }
  // Inserts %1 ... %99, each with an optional printf form between
  // exclamation marks (%1!d!; plain %1 is %1!s!).
  template <typename... Args>
  void FormatMessage(PCXSTR format, const Args&... args) {
    const vlx::fmt::Arg list[] = {vlx::fmt::MakeArg(args)..., vlx::fmt::Arg()};
    s_ = vlx::afx::FormatInserts(format, list, sizeof...(Args));
  }
  template <typename... Args>
  void FormatMessage(UINT formatId, const Args&... args) {
    CStringT format;
    if (format.LoadString(formatId)) FormatMessage(format.GetString(), args...);
    else Empty();
  }

  // ---- Resources --------------------------------------------------------------------
  // String id from the resource chain (the program first, then the extension
  // libraries); FALSE and the string unchanged when no module has it.
  BOOL LoadString(UINT id) { return LoadString(nullptr, id); }
  BOOL LoadString(HINSTANCE module, UINT id);

  // ---- Operators ------------------------------------------------------------------
  CStringT& operator+=(const CStringT& other) {
    s_ += other.s_;
    return *this;
  }
  CStringT& operator+=(PCXSTR text) {
    Append(text);
    return *this;
  }
  CStringT& operator+=(CharT ch) {
    s_ += ch;
    return *this;
  }
  CStringT& operator+=(PCYSTR text) { return *this += CStringT(text); }

  friend CStringT operator+(const CStringT& a, const CStringT& b) { return CStringT(a.s_ + b.s_); }
  friend CStringT operator+(const CStringT& a, PCXSTR b) {
    CStringT r(a);
    r.Append(b);
    return r;
  }
  friend CStringT operator+(PCXSTR a, const CStringT& b) {
    CStringT r(a);
    r += b;
    return r;
  }
  friend CStringT operator+(const CStringT& a, CharT b) { return CStringT(a.s_ + b); }
  friend CStringT operator+(CharT a, const CStringT& b) { return CStringT(a + b.s_); }

  friend bool operator==(const CStringT& a, const CStringT& b) { return a.s_ == b.s_; }
  friend bool operator==(const CStringT& a, PCXSTR b) { return a.Compare(b) == 0; }
  friend bool operator==(PCXSTR a, const CStringT& b) { return b.Compare(a) == 0; }
  friend bool operator!=(const CStringT& a, const CStringT& b) { return !(a == b); }
  friend bool operator!=(const CStringT& a, PCXSTR b) { return !(a == b); }
  friend bool operator!=(PCXSTR a, const CStringT& b) { return !(a == b); }
  friend bool operator<(const CStringT& a, const CStringT& b) { return a.Compare(b) < 0; }
  friend bool operator<(const CStringT& a, PCXSTR b) { return a.Compare(b) < 0; }
  friend bool operator<(PCXSTR a, const CStringT& b) { return b.Compare(a) > 0; }
  friend bool operator>(const CStringT& a, const CStringT& b) { return a.Compare(b) > 0; }
  friend bool operator>(const CStringT& a, PCXSTR b) { return a.Compare(b) > 0; }
  friend bool operator>(PCXSTR a, const CStringT& b) { return b.Compare(a) < 0; }
  friend bool operator<=(const CStringT& a, const CStringT& b) { return a.Compare(b) <= 0; }
  friend bool operator>=(const CStringT& a, const CStringT& b) { return a.Compare(b) >= 0; }

 private:
  static PCXSTR Empty0() {
    static const CharT zero[1] = {CharT()};
    return zero;
  }
  static int Ordinal(View a, View b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  size_t Start(int start) const { return start < 0 ? 0 : static_cast<size_t>(start); }
  static int Index(size_t pos) { return pos == String::npos ? -1 : static_cast<int>(pos); }
  int FindAt(size_t pos, int start) const {
    if (start > GetLength()) return -1;
    return Index(pos);
  }
  void Assign(PCXSTR s) {
    if (IsResourceId(s)) {
      // MAKEINTRESOURCE(id) in place of text: the string resource, as on the original.
      s_.clear();
      LoadString(static_cast<UINT>(reinterpret_cast<uintptr_t>(s)));
    } else if (s) {
      s_.assign(s);
    } else {
      s_.clear();
    }
  }
  template <typename C>
  static bool IsResourceId(const C* s) {
    return s && reinterpret_cast<uintptr_t>(s) < 0x10000;
  }
  void AssignOther(std::basic_string_view<YCHAR> s) {
    if constexpr (std::is_same_v<CharT, wchar_t>) s_ = vlx::afx::Widen(s);
    else s_ = vlx::afx::Narrow(s);
  }
  void AssignOther(PCYSTR s) {
    if (IsResourceId(s)) {
      s_.clear();
      LoadString(static_cast<UINT>(reinterpret_cast<uintptr_t>(s)));
    } else if (s) {
      AssignOther(std::basic_string_view<YCHAR>(s));
    } else {
      s_.clear();
    }
  }
  int Insert(int index, View text) {
    if (index < 0) index = 0;
    size_t at = std::min(static_cast<size_t>(index), s_.size());
    s_.insert(at, text);
    return GetLength();
  }
  CStringT& TrimLeft(View set);
  CStringT& TrimRight(View set);

  String s_;
};

using CString = CStringT<wchar_t>;
using CStringW = CStringT<wchar_t>;
using CStringA = CStringT<char>;

extern template class CStringT<wchar_t>;
extern template class CStringT<char>;
