// Type-safe printf-style formatting with the conversions of the original
// platform's wide printf:
//   - in a wide format %s prints a string argument whatever its width: wide
//     text as is, narrow text (char*, std::string) decoded from UTF-8, char16_t
//     text decoded from UTF-16; %S does the same (there it meant "the other
//     width"). A narrow format prints every string as UTF-8.
//   - %d %i %u %o %x %X %c %C %e %E %f %F %g %G %a %A %p %% with the flags
//     "-+ #0", width and precision (also '*'), and the length modifiers
//     h hh l ll L I I32 I64 j z t w (accepted; the argument's own C++ type
//     decides how it is read).
//   - %x of a negative 32-bit value prints its 32 bits (ffffffff), as there.
//   - %p prints the address as zero-padded upper-case hex without "0x".
// A missing or unsuitable argument prints "(?)", a null string "(null)": a
// wrong format never reads memory it should not. The result is cut to
// maxChars characters (narrow results never split a UTF-8 sequence), and the
// formatted text is never read as a format again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <type_traits>

namespace vlx {

namespace fmt {

enum class ArgKind : uint8_t {
  Signed,    // i
  Unsigned,  // u
  Float,     // d
  Char8,     // u: one byte of narrow text
  CharW,     // u: one code point
  Pointer,   // p
  Str8,      // s8 (UTF-8), len when sized
  StrW,      // sw, len when sized
  Str16,     // s16 (UTF-16), len when sized
};

// One argument, captured by value (numbers) or by pointer (texts, which live
// until the formatting call returns).
struct Arg {
  ArgKind kind = ArgKind::Signed;
  bool sized = false;  // texts: len is the length; else terminated (maybe within len)
  bool bounded = false;  // texts from a fixed array: terminated within len, or len long
  size_t len = 0;
  union {
    long long i;
    unsigned long long u;
    double d;
    const void* p;
    const char* s8;
    const wchar_t* sw;
    const char16_t* s16;
  };
  Arg() : i(0) {}
};

template <typename>
inline constexpr bool kAlwaysFalse = false;

template <typename T>
Arg MakeArg(const T& v) {
  using U = std::remove_cv_t<T>;
  Arg a;
  if constexpr (std::is_same_v<U, bool>) {
    a.kind = ArgKind::Unsigned;
    a.u = v ? 1 : 0;
  } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, char8_t>) {
    a.kind = ArgKind::Char8;
    a.u = static_cast<unsigned char>(v);
  } else if constexpr (std::is_same_v<U, wchar_t> || std::is_same_v<U, char16_t> || std::is_same_v<U, char32_t>) {
    a.kind = ArgKind::CharW;
    a.u = static_cast<std::make_unsigned_t<U>>(v);
  } else if constexpr (std::is_enum_v<U>) {
    return MakeArg(static_cast<std::underlying_type_t<U>>(v));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.kind = ArgKind::Signed;
    a.i = v;
  } else if constexpr (std::is_integral_v<U>) {
    a.kind = ArgKind::Unsigned;
    a.u = v;
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = ArgKind::Float;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    a.kind = ArgKind::Pointer;
    a.p = nullptr;
  } else if constexpr (std::is_array_v<U>) {
    // A character array may be a fixed field that is not terminated: never
    // read past its end.
    using E = std::remove_cv_t<std::remove_extent_t<U>>;
    a.len = std::extent_v<U>;
    a.bounded = true;
    if constexpr (std::is_same_v<E, char> || std::is_same_v<E, char8_t>) {
      a.kind = ArgKind::Str8;
      a.s8 = reinterpret_cast<const char*>(v);
    } else if constexpr (std::is_same_v<E, wchar_t>) {
      a.kind = ArgKind::StrW;
      a.sw = v;
    } else if constexpr (std::is_same_v<E, char16_t>) {
      a.kind = ArgKind::Str16;
      a.s16 = v;
    } else {
      a.kind = ArgKind::Pointer;
      a.bounded = false;
      a.p = static_cast<const void*>(v);
    }
  } else if constexpr (std::is_pointer_v<U>) {
    using E = std::remove_cv_t<std::remove_pointer_t<U>>;
    if constexpr (std::is_same_v<E, char> || std::is_same_v<E, char8_t>) {
      a.kind = ArgKind::Str8;
      a.s8 = reinterpret_cast<const char*>(v);
    } else if constexpr (std::is_same_v<E, wchar_t>) {
      a.kind = ArgKind::StrW;
      a.sw = v;
    } else if constexpr (std::is_same_v<E, char16_t>) {
      a.kind = ArgKind::Str16;
      a.s16 = v;
    } else if constexpr (std::is_function_v<E>) {
      a.kind = ArgKind::Pointer;
      a.p = reinterpret_cast<const void*>(v);
    } else {
      a.kind = ArgKind::Pointer;
      a.p = static_cast<const void*>(v);
    }
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    std::string_view s = v;
    a.kind = ArgKind::Str8;
    a.sized = true;
    a.s8 = s.data();
    a.len = s.size();
  } else if constexpr (std::is_convertible_v<const U&, std::wstring_view>) {
    std::wstring_view s = v;
    a.kind = ArgKind::StrW;
    a.sized = true;
    a.sw = s.data();
    a.len = s.size();
  } else if constexpr (std::is_convertible_v<const U&, std::u16string_view>) {
    std::u16string_view s = v;
    a.kind = ArgKind::Str16;
    a.sized = true;
    a.s16 = s.data();
    a.len = s.size();
  } else if constexpr (std::is_convertible_v<const U&, const wchar_t*>) {
    // String wrappers (BSTR holders and the like) that hand out their text.
    return MakeArg(static_cast<const wchar_t*>(v));
  } else if constexpr (std::is_convertible_v<const U&, const char*>) {
    return MakeArg(static_cast<const char*>(v));
  } else {
    static_assert(kAlwaysFalse<U>, "vlx::Format: unsupported argument type");
  }
  return a;
}

}  // namespace fmt

// The non-template cores: format with a list of captured arguments.
std::wstring FormatText(size_t maxChars, const wchar_t* format, const fmt::Arg* args, size_t count);
std::string FormatText(size_t maxChars, const char* format, const fmt::Arg* args, size_t count);

template <typename Char, typename... Args>
std::basic_string<Char> Format(size_t maxChars, const Char* format, const Args&... args) {
  static_assert(std::is_same_v<Char, char> || std::is_same_v<Char, wchar_t>,
                "vlx::Format: the format is narrow (char) or wide (wchar_t) text");
  // One spare element so that the array is never empty.
  const fmt::Arg list[] = {fmt::MakeArg(args)..., fmt::Arg()};
  return FormatText(maxChars, format, list, sizeof...(Args));
}

// Cuts narrow (UTF-8) text to at most maxBytes without splitting a sequence.
size_t Utf8CutPoint(std::string_view s, size_t maxBytes);

}  // namespace vlx
