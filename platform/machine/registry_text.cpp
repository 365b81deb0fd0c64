// The REGEDIT4 text form of the registry: parsing (the store file and
// imported files) and writing (the store file and exports).
//
// Our files are UTF-8. Strings are written "quoted" with \\ and \" escapes;
// REG_EXPAND_SZ, REG_MULTI_SZ and strings with control characters as hex(2),
// hex(7) and hex(1) of their UTF-8 bytes with NUL terminators; REG_DWORD as
// dword:xxxxxxxx; REG_BINARY as hex:; any other type as hex(<type>):.
// Version 5.00 files (regedit's Unicode export) are read too; their hex text
// is UTF-16LE.
#include <cstdio>

#include "registry_internal.h"
#include "win/text.h"

namespace vlx::reg::detail {

namespace {

constexpr const char* kHeader5 = "Windows Registry Editor Version 5.00";

// Skips only spaces and tabs, so a leading '\r' or other control byte stays in the text.
std::string_view TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Also drops '\r', so a CRLF line loses its carriage return here, and so does a UTF-16 line whose
// '\n' was removed before it.
std::string_view TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r')) --n;
  return s.substr(0, n);
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// ASCII-only case folding: only a-z are mapped to A-Z, so bytes of non-ASCII UTF-8 must match
// exactly.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool IStartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

// Decodes each multi-byte sequence to its code point. It rejects stray continuation bytes,
// sequences cut off at the end, overlong forms, surrogates and values above 0x10FFFF.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t c;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
      c = b & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      unsigned char cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    // Indexed by sequence length n. For example, C0 80 decodes to 0, which is below kMin[2] =
    // 0x80, so the overlong NUL is rejected.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses 1..maxDigits hex digits that make up the whole of s.
bool ParseHexNumber(std::string_view s, size_t maxDigits, uint32_t* out) {
  if (s.empty() || s.size() > maxDigits) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// Parses a "quoted" string starting at s[*pos] == '"'; only \\ and \" are
// escapes. On success *pos is just past the closing quote.
bool ParseQuoted(std::string_view s, size_t* pos, std::string* out, std::string* why) {
  out->clear();
  size_t i = *pos + 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      // A backslash as the last character has nothing to escape, so it ends the scan and is
      // reported as a missing closing quote.
      if (i + 1 >= s.size()) break;
      char e = s[i + 1];
      if (e != '\\' && e != '"') {
        *why = std::string("unknown escape \\") + e + " (write a backslash as \\\\)";
        return false;
      }
      *out += e;
      i += 2;
      continue;
    }
    *out += c;
    ++i;
  }
  *why = "missing closing quote";
  return false;
}

// One accepted root spelling, with the hive it stands for; both names are matched
// case-insensitively.
struct RootName {
  const char* longName;
  const char* shortName;
  Hive hive;
  bool classes;  // HKEY_CLASSES_ROOT: below HKLM\Software\Classes
};
// HKEY_CLASSES_ROOT is not a hive of its own: it resolves to LocalMachine with Software\Classes
// put in front of the path.
constexpr RootName kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", Hive::LocalMachine, false},
    {"HKEY_CURRENT_USER", "HKCU", Hive::CurrentUser, false},
    {"HKEY_CLASSES_ROOT", "HKCR", Hive::LocalMachine, true},
};

// Parses "ROOT\a\b" into a hive and a path.
bool ParseKeyPath(std::string_view s, Hive* hive, Path* path, std::string* why) {
  // With no backslash, npos makes root the whole string and the path stays empty, meaning the root
  // key itself.
  size_t slash = s.find('\\');
  std::string_view root = s.substr(0, slash);
  const RootName* found = nullptr;
  for (const auto& r : kRoots) {
    if (IEquals(root, r.longName) || IEquals(root, r.shortName)) found = &r;
  }
  if (!found) {
    *why = "unknown root key '" + std::string(root) + "'";
    return false;
  }
  *hive = found->hive;
  path->clear();
  if (found->classes) *path = {L"Software", L"Classes"};
  if (slash == std::string_view::npos) return true;
  std::string_view rest = s.substr(slash + 1);
  // One trailing backslash is tolerated. With two, as in "HKLM\a\\", the split leaves an empty
  // last part, which is refused.
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  if (rest.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t next = rest.find('\\', start);
    std::string_view part = rest.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (part.empty()) {
      *why = "empty key name in path";
      return false;
    }
    // Control bytes are refused before conversion, so a key name cannot carry a line break or NUL
    // into the tree or a later export.
    for (char c : part) {
      if (static_cast<unsigned char>(c) < 0x20) {
        *why = "control character in key name";
        return false;
      }
    }
    std::wstring w = text::FromUtf8(part);
    // The limit is checked on the converted wide string, so it counts wchar_t units rather than
    // UTF-8 bytes.
    if (w.size() > kMaxKeyNameChars) {
      *why = "key name longer than 255 characters";
      return false;
    }
    path->push_back(std::move(w));
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  // Checked after the HKCR prefix is added, so Software and Classes count toward kMaxKeyDepth.
  if (path->size() > kMaxKeyDepth) {
    *why = "key path too deep";
    return false;
  }
  return true;
}

// Text carried in hex(1)/hex(2)/hex(7) bytes, as the wchar_t data a W caller
// would pass.
bool HexText(const std::vector<BYTE>& bytes, bool utf16, std::wstring* out, std::string* why) {
  if (utf16) {
    if (bytes.size() % 2 != 0) {
      *why = "odd number of bytes in UTF-16 text";
      return false;
    }
    std::u16string u(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    *out = text::FromUtf16(u);
    return true;
  }
  std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!ValidUtf8(s)) {
    *why = "text is not valid UTF-8";
    return false;
  }
  // FromUtf8 keeps NUL bytes as NUL characters.
  *out = text::FromUtf8(s);
  return true;
}

}  // namespace

// Reads the text line by line as it comes (a file read in pieces): only the
// line being read and the operations parsed so far are held.
class TextParser {
 public:
  // A store file must start with a header, must end with the end marker and may not delete keys or
  // values. Imports are free of these rules.
  explicit TextParser(TextKind kind) : store_(kind == TextKind::Store) {}

  // The next piece of the file's bytes, in order.
  void Add(std::string_view piece) {
    // After the encoding is settled, every piece goes straight to line splitting.
    if (encoding_ != kUnknown) return AddBytes(piece);
    // The byte-order mark decides; it may arrive split over pieces.
    std::string joined;
    if (!head_.empty()) {
      joined = std::move(head_) + std::string(piece);
      head_.clear();
      piece = joined;
    }
    const size_t n = piece.size();
    // A piece that is only the start of a mark (for example a lone EF) is kept in head_ and joined
    // to the next piece before deciding.
    if ((n < 3 && std::string_view("\xEF\xBB\xBF").substr(0, n) == piece) ||
        (n < 2 && std::string_view("\xFF\xFE").substr(0, n) == piece)) {
      head_ = std::string(piece);
      return;
    }
    // FF FE marks UTF-16LE. Anything else is UTF-8, and an EF BB BF mark is stripped so it does
    // not spoil the header comparison.
    if (piece.substr(0, 2) == "\xFF\xFE") {
      encoding_ = kUtf16;
      piece.remove_prefix(2);
    } else {
      encoding_ = kUtf8;
      if (piece.substr(0, 3) == "\xEF\xBB\xBF") piece.remove_prefix(3);
    }
    AddBytes(piece);
  }

  ParsedText Finish() {
    // This only happens when the whole input was shorter than a mark and still looked like one.
    if (encoding_ == kUnknown) {
      // Fewer bytes than a mark: they are the text.
      encoding_ = kUtf8;
      std::string head = std::move(head_);
      AddBytes(head);
    }
    if (encoding_ == kUtf16) {
      // The last line may lack a newline; it is still handed on as a line.
      if (!wide_.empty()) Utf16Line(true);
    } else if (!partial_.empty()) {
      Line(partial_);
    }
    // A value whose last line still ended in a backslash is parsed as it stands, from the line
    // where it began.
    if (!pending_.empty()) {
      const std::string joined = std::move(pending_);
      Logical(pendingIndex_, joined);
    }
    if (!headerDone_ && store_) result_.problems.push_back("the file is empty");
    // Requiring lines_ > 0 means a store with no lines at all gets only the "empty" problem.
    if (store_ && !ended_ && lines_ > 0) {
      result_.problems.push_back("the end marker \"" + std::string(kEndMarker) + "\" is missing: the file was cut short");
    }
    return std::move(result_);
  }

 private:
  enum Encoding { kUnknown, kUtf8, kUtf16 };

  // UTF-16 bytes are paired through oddByte_ and low_, so a unit split across two pieces still
  // decodes. UTF-8 is cut at each '\n', and the tail after the last newline waits in partial_.
  void AddBytes(std::string_view bytes) {
    if (encoding_ == kUtf16) {
      for (char c : bytes) {
        if (!oddByte_) {
          low_ = static_cast<unsigned char>(c);
          oddByte_ = true;
          continue;
        }
        oddByte_ = false;
        const char16_t unit = static_cast<char16_t>(low_ | (static_cast<unsigned char>(c) << 8));
        wide_.push_back(unit);
        if (unit == u'\n') Utf16Line(false);
      }
      return;
    }
    size_t start = 0;
    for (;;) {
      const size_t nl = bytes.find('\n', start);
      if (nl == std::string_view::npos) {
        partial_.append(bytes.substr(start));
        return;
      }
      // When no earlier fragment is pending, the line is passed without copying.
      if (partial_.empty()) {
        Line(bytes.substr(start, nl - start));
      } else {
        partial_.append(bytes.substr(start, nl - start));
        Line(partial_);
        partial_.clear();
      }
      start = nl + 1;
    }
  }

  // A UTF-16 line (with its newline unless last) as UTF-8; a newline unit
  // is never part of a surrogate pair, so lines convert on their own.
  void Utf16Line(bool last) {
    // The CR of a CRLF pair stays in the line; TrimRight removes it in Line.
    if (!last) wide_.pop_back();
    const std::string line = text::ToUtf8(text::FromUtf16(wide_));
    wide_.clear();
    Line(line);
  }

  // One line of the file, without its newline.
  void Line(std::string_view raw) {
    // Indexes are zero-based; Problem adds one for messages.
    const size_t index = lines_++;
    std::string_view line = Trim(raw);
    if (!pending_.empty()) {
      // Long hex data continues on the next line after a trailing backslash.
      pending_.pop_back();
      pending_ += line;
      // The joined text still ends in a backslash, so the value goes on to another line.
      if (!pending_.empty() && pending_.back() == '\\') return;
      const std::string joined = std::move(pending_);
      pending_.clear();
      Logical(pendingIndex_, joined);
      return;
    }
    if (!headerDone_) {
      // Blank lines before the header are skipped; the first non-blank line alone decides the
      // file's version.
      if (line.empty()) return;
      headerDone_ = true;
      if (line == kHeader4) return;
      if (line == kHeader5) {
        utf16Hex_ = true;
        return;
      }
      // The header problem is recorded, but parsing goes on and this line is treated as content.
      Problem(index, "missing \"REGEDIT4\" header");  // and the line is read as any other
    }
    if (line.empty()) return;
    // Once a store's end marker has been read, any later non-blank line is refused.
    if (store_ && ended_) {
      Problem(index, "text after the end marker");
      return;
    }
    if (line == kEndMarker) ended_ = true;
    if (line[0] == ';') return;
    // Key lines are never continued; any other line ending in a backslash begins a multi-line
    // value.
    if (line[0] != '[' && line.back() == '\\') {
      pending_ = std::string(line);
      pendingIndex_ = index;
      return;
    }
    Logical(index, line);
  }

  // A whole logical line (continuations joined) that starts at line `index`.
  void Logical(size_t index, std::string_view line) {
    if (line.empty()) return Problem(index, "a continued line without data");
    if (!ValidUtf8(line)) {
      Problem(index, "not valid UTF-8");
      // Marking the section rejected keeps its value lines from landing under the previous key.
      if (line[0] == '[') state_ = kRejected;
      return;
    }
    if (line[0] == '[') {
      Section(index, line);
    } else {
      ValueLine(index, line);
    }
  }

  // kNone is before any key line, kOpen means values apply to hive_/path_, kRejected follows a key
  // line that failed, and kDeleted follows a [-key] line.
  enum State { kNone, kOpen, kRejected, kDeleted };

  void Problem(size_t index, const std::string& why) {
    result_.problems.push_back("line " + std::to_string(index + 1) + ": " + why);
  }

  void Section(size_t index, std::string_view line) {
    // Set first so that every early return below leaves the following value lines refused.
    state_ = kRejected;
    if (line.size() < 2 || line.back() != ']') {
      Problem(index, "key line without closing ']'");
      return;
    }
    std::string_view inner = line.substr(1, line.size() - 2);
    bool remove = !inner.empty() && inner[0] == '-';
    if (remove) inner.remove_prefix(1);
    TextOp op;
    std::string why;
    // Shared so that the key operation and every value operation of this section point to one Path
    // object, which ApplyOps can compare by pointer.
    auto path = std::make_shared<Path>();
    if (!ParseKeyPath(inner, &op.hive, path.get(), &why)) {
      Problem(index, why);
      return;
    }
    op.path = std::move(path);
    if (remove && op.path->empty()) {
      Problem(index, "a root key cannot be deleted");
      return;
    }
    if (remove && store_) {
      Problem(index, "a key deletion line does not belong in the store");
      return;
    }
    op.kind = remove ? TextOp::kDeleteKey : TextOp::kCreateKey;
    hive_ = op.hive;
    path_ = op.path;
    result_.ops.push_back(std::move(op));
    state_ = remove ? kDeleted : kOpen;
  }

  void ValueLine(size_t index, std::string_view line) {
    switch (state_) {
      case kNone:
        return Problem(index, "value outside of a [key] section");
      case kRejected:
        return Problem(index, "value under a rejected key line");
      case kDeleted:
        return Problem(index, "value under a deleted key");
      case kOpen:
        break;
    }
    std::string why;
    std::string name;
    size_t pos = 0;
    // @ names the default value, so name stays empty.
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      if (!ParseQuoted(line, &pos, &name, &why)) return Problem(index, "value name: " + why);
      // An empty quoted name would clash with the default value, so only @ may name it.
      if (name.empty()) return Problem(index, "empty value name (write the default value as @)");
    } else {
      return Problem(index, "expected \"name\"=, @= or [key]");
    }
    std::string_view rest = TrimLeft(line.substr(pos));
    if (rest.empty() || rest[0] != '=') return Problem(index, "expected '=' after the value name");
    std::string_view data = Trim(rest.substr(1));

    TextOp op;
    op.hive = hive_;
    op.path = path_;
    std::wstring wname = text::FromUtf8(name);
    // A bare "-" deletes the value and is allowed only outside the store.
    if (data == "-") {
      if (store_) return Problem(index, "a value deletion line does not belong in the store");
      op.kind = TextOp::kDeleteValue;
      op.value.name = std::move(wname);
      result_.ops.push_back(std::move(op));
      return;
    }
    op.kind = TextOp::kSetValue;
    LSTATUS st = ERROR_SUCCESS;
    if (!data.empty() && data[0] == '"') {
      size_t p = 0;
      std::string s;
      if (!ParseQuoted(data, &p, &s, &why)) return Problem(index, "string data: " + why);
      if (!Trim(data.substr(p)).empty()) return Problem(index, "text after the closing quote");
      std::wstring w = text::FromUtf8(s);
      // The size includes the terminating NUL: "ab" is passed as 3 wchar_t.
      st = MakeValueW(std::move(wname), REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                      static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)), &op.value);
    } else if (IStartsWith(data, "dword:")) {
      uint32_t v = 0;
      if (!ParseHexNumber(Trim(data.substr(6)), 8, &v)) return Problem(index, "dword: needs 1 to 8 hex digits");
      // The parsed number's four bytes are passed as they lie in memory; "dword:ffff" gives
      // 0x0000FFFF.
      st = MakeValueW(std::move(wname), REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4, &op.value);
    } else if (IStartsWith(data, "hex")) {
      DWORD type = REG_BINARY;
      std::string_view typeText = data.substr(3);
      // For example, "hex(7):" reads type 7, and "hex()" fails because the type text between the
      // parentheses is empty.
      if (!typeText.empty() && typeText[0] == '(') {
        size_t close = typeText.find(')');
        uint32_t t = 0;
        if (close == std::string_view::npos || !ParseHexNumber(typeText.substr(1, close - 1), 8, &t)) {
          return Problem(index, "hex(<type>): needs a hex type number");
        }
        type = t;
        typeText = typeText.substr(close + 1);
      }
      if (typeText.empty() || typeText[0] != ':') return Problem(index, "expected ':' after hex");
      std::vector<BYTE> bytes;
      if (!ParseHexBytes(typeText.substr(1), &bytes)) return Problem(index, "hex data must be bytes like 0a,ff,...");
      if (bytes.size() > kMaxValueBytes) return Problem(index, "value data larger than 1 MiB");
      // Text types are stored as wide text, decoded from the bytes according to the file's
      // version. Any NUL terminators in the data are kept, since FromUtf8 keeps them and the
      // UTF-16 path copies every unit.
      if (IsTextType(type)) {
        std::wstring w;
        if (!HexText(bytes, utf16Hex_, &w, &why)) return Problem(index, why);
        st = MakeValueW(std::move(wname), type, reinterpret_cast<const BYTE*>(w.data()),
                        static_cast<DWORD>(w.size() * sizeof(wchar_t)), &op.value);
      } else {
        // Fixed-size types must have their exact width, so a value that reads as a number cannot
        // be short or long.
        if (type == REG_DWORD && bytes.size() != 4) return Problem(index, "hex(4) needs exactly 4 bytes");
        if (type == REG_QWORD && bytes.size() != 8) return Problem(index, "hex(b) needs exactly 8 bytes");
        st = MakeValueW(std::move(wname), type, bytes.data(), static_cast<DWORD>(bytes.size()), &op.value);
      }
    } else {
      return Problem(index, "unknown data (expected \"text\", dword:, hex: or hex(<type>):)");
    }
    if (st != ERROR_SUCCESS) return Problem(index, "value not accepted (bad name or size)");
    result_.ops.push_back(std::move(op));
  }

  // A blank list means zero bytes. Tokens are 1 or 2 hex digits with optional spaces around
  // commas, so "0a, ff" gives {0x0a, 0xff}, while a trailing comma leaves an empty token and
  // fails.
  static bool ParseHexBytes(std::string_view s, std::vector<BYTE>* out) {
    s = Trim(s);
    if (s.empty()) return true;
    size_t start = 0;
    while (true) {
      size_t comma = s.find(',', start);
      std::string_view tok = Trim(s.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                   : comma - start));
      uint32_t v = 0;
      if (!ParseHexNumber(tok, 2, &v)) return false;
      out->push_back(static_cast<BYTE>(v));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return true;
  }

  // The parse state below persists across Add calls, since a line, a UTF-16 unit or a continued
  // value can span pieces.
  const bool store_;
  Encoding encoding_ = kUnknown;
  std::string head_;         // the first bytes, until the byte-order mark is known
  std::string partial_;      // a UTF-8 line not yet ended
  std::u16string wide_;      // a UTF-16 line not yet ended
  bool oddByte_ = false;     // a UTF-16 unit's first byte is in low_
  // Holds a UTF-16 unit's first byte while oddByte_ is set.
  unsigned low_ = 0;
  size_t lines_ = 0;         // lines read so far
  bool headerDone_ = false;  // the first non-blank line was read
  bool ended_ = false;       // the store's end marker was read
  std::string pending_;      // a line continued on the next (ends with a backslash)
  // The line where the continued value began, so its problems point to that line.
  size_t pendingIndex_ = 0;
  ParsedText result_;
  // Set by the version 5.00 header: hex text is then read as UTF-16LE.
  bool utf16Hex_ = false;
  State state_ = kNone;
  // hive_ and path_ are the last accepted key section; value lines are applied to them.
  Hive hive_ = Hive::LocalMachine;
  std::shared_ptr<const Path> path_;
};

TextReader::TextReader(TextKind kind) : parser_(std::make_unique<TextParser>(kind)) {}
TextReader::~TextReader() = default;
void TextReader::Add(std::string_view piece) { parser_->Add(piece); }
ParsedText TextReader::Finish() { return parser_->Finish(); }

namespace {

// Escapes only backslash and quote, the two escapes ParseQuoted accepts, so the text reads back
// unchanged.
void AppendEscaped(std::string& out, const std::wstring& w) {
  for (char c : text::ToUtf8(w)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
}

// Once a line passes 76 characters, it breaks after a comma with a backslash and a two-space
// indent. lineStart points at the indent, so the indent counts toward the next line's width.
void AppendHex(std::string& out, const std::string& prefix, const std::vector<BYTE>& bytes) {
  static const char* kDigits = "0123456789abcdef";
  size_t lineStart = out.size();
  out += prefix;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      out += ',';
      if (out.size() - lineStart > 76) {
        out += "\\\n  ";
        lineStart = out.size() - 2;
      }
    }
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  out += '\n';
}

bool HasControlChars(const std::wstring& w) {
  for (wchar_t c : w) {
    // Such characters would break the line-based format, so strings holding them are written as
    // hex(1). Tab is let through because it survives quoting.
    if ((c < 0x20 && c != L'\t') || c == 0x7F) return true;
  }
  return false;
}

void AppendValue(std::string& out, const Value& v) {
  std::string prefix;
  if (v.name.empty()) {
    prefix = "@=";
  } else {
    prefix = "\"";
    AppendEscaped(prefix, v.name);
    prefix += "\"=";
  }
  if (v.type == REG_SZ && !HasControlChars(v.text)) {
    out += prefix;
    out += '"';
    AppendEscaped(out, v.text);
    out += "\"\n";
    return;
  }
  // Built little-endian from the stored bytes. A REG_DWORD of any other size falls through and is
  // written as hex(4).
  if (v.type == REG_DWORD && v.bytes.size() == 4) {
    char buf[16];
    uint32_t d = static_cast<uint32_t>(v.bytes[0]) | (static_cast<uint32_t>(v.bytes[1]) << 8) |
                 (static_cast<uint32_t>(v.bytes[2]) << 16) | (static_cast<uint32_t>(v.bytes[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    out += prefix + buf + "\n";
    return;
  }
  if (v.type == REG_BINARY) return AppendHex(out, prefix + "hex:", v.bytes);
  char typeBuf[24];
  std::snprintf(typeBuf, sizeof typeBuf, "hex(%x):", static_cast<unsigned>(v.type));
  // Text types are written as their UTF-8 bytes plus one NUL byte. On reading, HexText decodes
  // them as UTF-8 because the header written is REGEDIT4.
  if (IsTextType(v.type)) {
    std::string s = text::ToUtf8(v.text);
    std::vector<BYTE> bytes(s.begin(), s.end());
    bytes.push_back(0);
    return AppendHex(out, prefix + typeBuf, bytes);
  }
  AppendHex(out, prefix + typeBuf, v.bytes);
}

}  // namespace

// Parses a complete text held in memory as one piece.
ParsedText ParseRegText(std::string_view text, TextKind kind) {
  TextReader reader(kind);
  reader.Add(text);
  return reader.Finish();
}

void ApplyOps(Tree& t, std::vector<TextOp> ops) {
  // The values of one section follow its key line: the key found for the
  // previous operation serves them (loading stays linear in the file).
  Key* current = nullptr;
  const TextOp* currentOp = nullptr;
  auto keyOf = [&](const TextOp& op) {
    // Paths are compared by pointer first, which is the common case for ops from one section, and
    // by value only when the pointers differ.
    if (!current || currentOp->hive != op.hive || (currentOp->path != op.path && *currentOp->path != *op.path)) {
      current = CreateKey(t, op.hive, *op.path, nullptr);
      // This points into ops, which is not resized during the loop, so the pointer stays valid.
      currentOp = &op;
    }
    return current;
  };
  for (auto& op : ops) {
    switch (op.kind) {
      case TextOp::kCreateKey:
        keyOf(op);
        break;
      case TextOp::kDeleteKey:
        RemoveKey(t, op.hive, *op.path);
        // The cached key may have been removed with its parent, so it must be looked up again.
        current = nullptr;
        break;
      case TextOp::kSetValue:
        SetValue(*keyOf(op), std::move(op.value));
        break;
      case TextOp::kDeleteValue:
        // Deleting a value never creates its key; a missing key means there is nothing to do.
        if (Key* k = FindKey(t, op.hive, *op.path)) k->Remove(op.value.name);
        break;
    }
  }
}

// Every hive other than LocalMachine is named HKEY_CURRENT_USER.
const char* HiveName(Hive h) { return h == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER"; }

void AppendSections(std::string& out, const Key& key, const std::string& displayPath, bool writeEmpty) {
  // A key is written if it has values, if writeEmpty is set, or if it has no subkeys. An empty
  // middle key is implied by its children's paths, and CreateKey recreates it when the file is
  // loaded.
  if (!key.Values().empty() || writeEmpty || key.subkeys.empty()) {
    out += '[';
    out += displayPath;
    out += "]\n";
    for (const auto& v : key.Values()) AppendValue(out, v);
    out += '\n';
  }
  for (const auto& [name, child] : key.subkeys) {
    // Recursion depth follows key depth, which ParseKeyPath bounds by kMaxKeyDepth for parsed
    // input.
    AppendSections(out, *child, displayPath + "\\" + text::ToUtf8(name), writeEmpty);
  }
}

std::string SerializeTree(const Tree& t) {
  std::string out = std::string(kHeader4) + "\n\n";
  AppendSections(out, t.localMachine, HiveName(Hive::LocalMachine), false);
  AppendSections(out, t.currentUser, HiveName(Hive::CurrentUser), false);
  // The end marker comes last, so a store cut off while being written is reported by Finish.
  out += kEndMarker;
  out += '\n';
  return out;
}

}  // namespace vlx::reg::detail
