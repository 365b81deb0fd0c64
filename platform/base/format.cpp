// Type-safe printf-style formatting: each conversion of the original platform's
// wide printf applied to the argument's own type.
#include "win/format.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "win/text.h"

namespace vlx {

namespace {

using fmt::Arg;
using fmt::ArgKind;

// Widths and precisions beyond these only add padding or digits that the
// caller's limit cuts anyway; the bound keeps one directive's work small.
constexpr int kMaxWidth = 4096;
constexpr int kMaxPrecision = 4096;

const char kPlaceholder[] = "(?)";
const char kNull[] = "(null)";

enum class Length { None, hh, h, l, ll, L, I, I32, I64, j, z, t, w };

struct FieldFormat {
  bool minus = false, plus = false, space = false, hash = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  Length length = Length::None;
};

size_t BoundedLen(const char* s, size_t max) {
  const void* end = std::memchr(s, 0, max);
  return end ? static_cast<const char*>(end) - s : max;
}
size_t BoundedLen(const wchar_t* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}
size_t BoundedLen(const char16_t* s, size_t max) { return text::BoundedLength(s, max); }

// The characters of a text argument that may be read: its length when sized,
// up to the terminator otherwise, never past a fixed array or the precision.
template <typename C>
size_t ReadableLength(const Arg& a, const C* s, size_t precisionLimit) {
  size_t limit = precisionLimit;
  if (a.sized || a.bounded) limit = std::min(limit, a.len);
  if (a.sized) return limit;
  return BoundedLen(s, limit);
}

void AppendUtf8(std::string& out, char32_t c) { out += text::ToUtf8(std::wstring(1, static_cast<wchar_t>(c))); }

template <typename Char>
class Formatter {
 public:
  using String = std::basic_string<Char>;

  Formatter(size_t maxChars, const Arg* args, size_t count) : max_(maxChars), args_(args), count_(count) {}

  String Run(const Char* format) {
    if (!format) return out_;
    const Char* p = format;
    while (*p && out_.size() < max_) {
      if (*p != '%') {
        const Char* q = p;
        while (*q && *q != '%') ++q;
        out_.append(p, q);
        p = q;
        continue;
      }
      p = Directive(p);
    }
    Cut(out_, max_);
    return out_;
  }

 private:
  const Arg* Next() { return next_ < count_ ? &args_[next_++] : nullptr; }

  static void Cut(std::wstring& s, size_t max) {
    if (s.size() > max) s.resize(max);
  }
  static void Cut(std::string& s, size_t max) {
    if (s.size() > max) s.resize(Utf8CutPoint(s, max));
  }

  void AppendAscii(std::string_view s) {
    for (char c : s) out_ += static_cast<Char>(static_cast<unsigned char>(c));
  }

  // Pads body to the width (left or right justified) and appends it.
  void Emit(const String& body, const FieldFormat& field, bool zeroPad) {
    size_t len = body.size();
    if constexpr (std::is_same_v<Char, char>) {
      // Width counts characters, not bytes.
      len = text::FromUtf8(body).size();
    }
    size_t pad = static_cast<size_t>(field.width) > len ? field.width - len : 0;
    if (field.minus) {
      out_ += body;
      out_.append(pad, static_cast<Char>(' '));
    } else {
      out_.append(pad, static_cast<Char>(zeroPad ? '0' : ' '));
      out_ += body;
    }
  }

  void Placeholder() { AppendAscii(kPlaceholder); }

  // Parses one directive starting at '%'; returns the position after it.
  const Char* Directive(const Char* start) {
    const Char* p = start + 1;
    FieldFormat field;
    for (;; ++p) {
      if (*p == '-') field.minus = true;
      else if (*p == '+') field.plus = true;
      else if (*p == ' ') field.space = true;
      else if (*p == '#') field.hash = true;
      else if (*p == '0') field.zero = true;
      else break;
    }
    if (*p == '*') {
      ++p;
      long long w = 0;
      if (IntArg(Next(), &w)) {
        if (w < 0) {
          field.minus = true;
          w = w == LLONG_MIN ? LLONG_MAX : -w;
        }
        field.width = static_cast<int>(std::min<long long>(w, kMaxWidth));
      }
    } else {
      field.width = ParseNumber(p, kMaxWidth);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        long long v = 0;
        field.precision = IntArg(Next(), &v) && v >= 0 ? static_cast<int>(std::min<long long>(v, kMaxPrecision)) : -1;
      } else {
        field.precision = ParseNumber(p, kMaxPrecision);
      }
    }
    p = ParseLength(p, &field.length);
    const Char conv = *p;
    if (conv == 0) {
      // A lone '%' at the end is printed as it stands.
      out_.append(start, p);
      return p;
    }
    ++p;
    switch (conv) {
      case '%': out_ += static_cast<Char>('%'); break;
      case 'd': case 'i': Signed(field); break;
      case 'u': case 'o': case 'x': case 'X': Unsigned(field, static_cast<char>(conv)); break;
      case 'c': case 'C': Character(field); break;
      case 's': case 'S': Text(field); break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        Floating(field, static_cast<char>(conv));
        break;
      case 'p': Pointer(field); break;
      default:
        // Unknown conversions (and %n, which would write to memory) are
        // printed as they stand and take no argument.
        out_.append(start, p);
        break;
    }
    return p;
  }

  static int ParseNumber(const Char*& p, int cap) {
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
      v = std::min<long long>(v * 10 + (*p - '0'), INT_MAX);
      ++p;
    }
    return static_cast<int>(std::min<long long>(v, cap));
  }

  static const Char* ParseLength(const Char* p, Length* len) {
    switch (*p) {
      case 'h':
        if (p[1] == 'h') { *len = Length::hh; return p + 2; }
        *len = Length::h; return p + 1;
      case 'l':
        if (p[1] == 'l') { *len = Length::ll; return p + 2; }
        *len = Length::l; return p + 1;
      case 'L': *len = Length::L; return p + 1;
      case 'j': *len = Length::j; return p + 1;
      case 'z': *len = Length::z; return p + 1;
      case 't': *len = Length::t; return p + 1;
      case 'w': *len = Length::w; return p + 1;
      case 'I':
        if (p[1] == '6' && p[2] == '4') { *len = Length::I64; return p + 3; }
        if (p[1] == '3' && p[2] == '2') { *len = Length::I32; return p + 3; }
        *len = Length::I; return p + 1;
      default: return p;
    }
  }

  // Integer value of an argument usable as a number (integers, characters,
  // pointers); false for floating values, texts and a missing argument.
  static bool IntArg(const Arg* a, long long* v, bool* isUnsigned = nullptr) {
    if (!a) return false;
    bool uns = true;
    switch (a->kind) {
      case ArgKind::Signed: *v = a->i; uns = false; break;
      case ArgKind::Unsigned: case ArgKind::Char8: case ArgKind::CharW: *v = static_cast<long long>(a->u); break;
      case ArgKind::Pointer: *v = static_cast<long long>(reinterpret_cast<uintptr_t>(a->p)); break;
      default: return false;
    }
    if (isUnsigned) *isUnsigned = uns;
    return true;
  }

  static std::string Flags(const FieldFormat& s, bool numeric) {
    std::string f = "%";
    if (s.minus) f += '-';
    if (s.plus) f += '+';
    if (s.space) f += ' ';
    if (s.hash) f += '#';
    if (s.zero && numeric) f += '0';
    return f;
  }

  template <typename T>
  static std::string CFormat(const std::string& directive, const FieldFormat& field, T value) {
    std::vector<char> buf(128);
    for (int attempt = 0; attempt < 2; ++attempt) {
      int n = field.precision >= 0
                  ? std::snprintf(buf.data(), buf.size(), directive.c_str(), field.width, field.precision, value)
                  : std::snprintf(buf.data(), buf.size(), directive.c_str(), field.width, value);
      if (n < 0) return {};
      if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), n);
      buf.resize(static_cast<size_t>(n) + 1);
    }
    return {};
  }

  static std::string CDirective(const FieldFormat& field, const char* length, char conv) {
    std::string d = Flags(field, true) + "*";
    if (field.precision >= 0) d += ".*";
    d += length;
    d += conv;
    return d;
  }

  void Signed(const FieldFormat& field) {
    long long v = 0;
    bool uns = false;
    if (!IntArg(Next(), &v, &uns)) return Placeholder();
    if (field.length == Length::hh) {
      v = static_cast<signed char>(v);
    } else if (field.length == Length::h) {
      v = static_cast<short>(v);
    } else if (uns && v < 0) {
      // An unsigned value above the signed range stays positive.
      return AppendAscii(CFormat(CDirective(field, "ll", 'u'), field, static_cast<unsigned long long>(v)));
    }
    AppendAscii(CFormat(CDirective(field, "ll", 'd'), field, v));
  }

  void Unsigned(const FieldFormat& field, char conv) {
    long long v = 0;
    bool uns = false;
    if (!IntArg(Next(), &v, &uns)) return Placeholder();
    unsigned long long u = static_cast<unsigned long long>(v);
    int bits = 64;
    switch (field.length) {
      case Length::hh: bits = 8; break;
      case Length::h: bits = 16; break;
      case Length::ll: case Length::I64: case Length::j: case Length::z: case Length::t: case Length::I: bits = 64; break;
      default:
        // A value that fits 32 bits is read as the 32-bit value of the
        // original platform: -1 prints as ffffffff, an HRESULT as 80004005.
        if (uns ? u <= UINT32_MAX : (v >= INT32_MIN && v <= UINT32_MAX)) bits = 32;
        break;
    }
    if (bits < 64) u &= (1ull << bits) - 1;
    AppendAscii(CFormat(CDirective(field, "ll", conv), field, u));
  }

  void Floating(const FieldFormat& field, char conv) {
    const Arg* a = Next();
    double d = 0;
    if (a && a->kind == ArgKind::Float) {
      d = a->d;
    } else if (a && a->kind == ArgKind::Signed) {
      d = static_cast<double>(a->i);
    } else if (a && (a->kind == ArgKind::Unsigned)) {
      d = static_cast<double>(a->u);
    } else {
      return Placeholder();
    }
    AppendAscii(CFormat(CDirective(field, "", conv), field, d));
  }

  void Pointer(const FieldFormat& field) {
    const Arg* a = Next();
    uintptr_t v = 0;
    if (!a) return Placeholder();
    switch (a->kind) {
      case ArgKind::Pointer: v = reinterpret_cast<uintptr_t>(a->p); break;
      case ArgKind::Str8: v = reinterpret_cast<uintptr_t>(a->s8); break;
      case ArgKind::StrW: v = reinterpret_cast<uintptr_t>(a->sw); break;
      case ArgKind::Str16: v = reinterpret_cast<uintptr_t>(a->s16); break;
      case ArgKind::Signed: v = static_cast<uintptr_t>(a->i); break;
      case ArgKind::Unsigned: v = static_cast<uintptr_t>(a->u); break;
      default: return Placeholder();
    }
    char buf[2 * sizeof(uintptr_t) + 1];
    std::snprintf(buf, sizeof buf, "%0*llX", static_cast<int>(2 * sizeof(uintptr_t)),
                  static_cast<unsigned long long>(v));
    String body;
    for (const char* c = buf; *c; ++c) body += static_cast<Char>(*c);
    Emit(body, field, false);
  }

  void Character(const FieldFormat& field) {
    const Arg* a = Next();
    long long v = 0;
    if (!a || a->kind == ArgKind::Float || a->kind == ArgKind::Str8 || a->kind == ArgKind::StrW ||
        a->kind == ArgKind::Str16 || a->kind == ArgKind::Pointer || !IntArg(a, &v)) {
      return Placeholder();
    }
    String body;
    if (v != 0) {  // a NUL character would end the text for every later reader
      if constexpr (std::is_same_v<Char, char>) {
        if (a->kind == ArgKind::Char8 || (v > 0 && v < 0x80)) {
          body += static_cast<char>(v);
        } else {
          std::string s;
          AppendUtf8(s, v < 0 || v > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(v));
          body += s;
        }
      } else {
        body += static_cast<wchar_t>(v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : v);
      }
    }
    Emit(body, field, field.zero && !field.minus);
  }

  void Text(const FieldFormat& field) {
    const Arg* a = Next();
    if (!a) return Placeholder();
    const size_t precisionLimit = field.precision >= 0 ? static_cast<size_t>(field.precision) : SIZE_MAX;
    String body;
    switch (a->kind) {
      case ArgKind::Str8: {
        if (!a->s8) return EmitNull(field);
        std::string_view s(a->s8, ReadableLength(*a, a->s8, precisionLimit));
        if constexpr (std::is_same_v<Char, char>) body.assign(s);
        else body = text::FromUtf8(s);
        break;
      }
      case ArgKind::StrW: {
        if (!a->sw) return EmitNull(field);
        std::wstring_view s(a->sw, ReadableLength(*a, a->sw, precisionLimit));
        if constexpr (std::is_same_v<Char, char>) body = text::ToUtf8(s);
        else body.assign(s);
        break;
      }
      case ArgKind::Str16: {
        if (!a->s16) return EmitNull(field);
        std::u16string_view s(a->s16, ReadableLength(*a, a->s16, precisionLimit));
        std::wstring w = text::FromUtf16(s);
        if constexpr (std::is_same_v<Char, char>) body = text::ToUtf8(w);
        else body = std::move(w);
        break;
      }
      case ArgKind::Pointer:
        if (!a->p) return EmitNull(field);
        return Placeholder();
      default:
        return Placeholder();
    }
    if (field.precision >= 0) Cut(body, static_cast<size_t>(field.precision));
    Emit(body, field, field.zero && !field.minus);
  }

  void EmitNull(const FieldFormat& field) {
    String body;
    for (const char* c = kNull; *c; ++c) body += static_cast<Char>(*c);
    if (field.precision >= 0) Cut(body, static_cast<size_t>(field.precision));
    Emit(body, field, false);
  }

  String out_;
  size_t max_;
  const Arg* args_;
  size_t count_;
  size_t next_ = 0;
};

}  // namespace

size_t Utf8CutPoint(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s.size();
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  // Find the start of the sequence the cut falls into (at most 3 bytes back).
  size_t start = maxBytes;
  for (int back = 0; start > 0 && back < 3 && continuation(start); ++back) --start;
  const unsigned char lead = static_cast<unsigned char>(s[start]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A sequence that would be split is dropped whole; text that is not UTF-8
  // is cut at the byte limit.
  if ((lead & 0xC0) == 0xC0 && start + need > maxBytes) return start;
  return maxBytes;
}

std::wstring FormatText(size_t maxChars, const wchar_t* format, const fmt::Arg* args, size_t count) {
  return Formatter<wchar_t>(maxChars, args, count).Run(format);
}

std::string FormatText(size_t maxChars, const char* format, const fmt::Arg* args, size_t count) {
  return Formatter<char>(maxChars, args, count).Run(format);
}

}  // namespace vlx
