// The registry's in-memory model: keys, values, name comparison and the
// conversion of caller data into stored values and back.
#include <cstring>

#include "registry_internal.h"
#include "win/text.h"

namespace vlx::reg::detail {

// Folds to upper case, so 'a' (0x61) becomes 'A' (0x41); in Latin-1, 0xE0–0xFE drop 0x20 except
// 0xF7, and 0xFF maps up to 0x178.
wchar_t FoldCase(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 0x20) : c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<wchar_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  // Latin Extended-A: upper/lower pairs, the upper case first (dotted and
  // dotless i are not a pair).
  if (c == 0x130 || c == 0x131) return c;
  // In these ranges the upper case is the even code, so clearing bit 0 folds: 0x101 becomes 0x100,
  // and 0x100 stays.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<wchar_t>(c & ~1);
  // Here the upper case is the odd code: 0x13A becomes 0x139.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<wchar_t>(c - 1);
  // Greek lower case drops 0x20; 0x3C2 is outside the rule and stays as it is.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<wchar_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<wchar_t>(c - 0x20);
  // 0x450–0x45F fold to 0x400–0x40F, 0x50 lower.
  if (c >= 0x450 && c <= 0x45F) return static_cast<wchar_t>(c - 0x50);
  return c;
}

// Compares folded characters one by one, so it agrees with CiLess and FoldName on which names are
// the same.
bool NamesEqual(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// Orders by folded characters, so "Abc" and "ABC" are one map key and the subkey keeps the case of
// the name it was inserted with; a proper prefix sorts first.
bool CiLess::operator()(const std::wstring& a, const std::wstring& b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    wchar_t x = FoldCase(a[i]);
    wchar_t y = FoldCase(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::wstring FoldName(std::wstring_view name) {
  std::wstring out(name);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

// The returned pointer points into values_, so it lasts only until the next Set of a new name or
// any Remove.
Value* Key::FindValue(std::wstring_view name) {
  auto it = index_.find(FoldName(name));
  return it == index_.end() ? nullptr : &values_[it->second];
}

bool Key::Set(Value v) {
  std::wstring folded = FoldName(v.name);
  auto it = index_.find(folded);
  if (it != index_.end()) {
    Value& old = values_[it->second];
    // Only type and data decide whether the value changed; setting "FOO" over "Foo" with the same
    // data returns false.
    v.name = old.name;  // the name keeps the case it was created with
    if (old == v) return false;
    old = std::move(v);
    return true;
  }
  // New values go at the end, which keeps creation order; the index records that position.
  index_.emplace(std::move(folded), values_.size());
  values_.push_back(std::move(v));
  return true;
}

bool Key::Remove(std::wstring_view name) {
  auto it = index_.find(FoldName(name));
  if (it == index_.end()) return false;
  const size_t at = it->second;
  index_.erase(it);
  // Erasing shifts every later value down one place, so each index entry above `at` is
  // decremented: removing position 1 of 3 moves position 2 to 1.
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(at));
  for (auto& [folded, pos] : index_) {
    if (pos > at) --pos;
  }
  return true;
}

void Key::ClearValues() {
  values_.clear();
  index_.clear();
}

// Reuses the non-const lookup, which does not modify the key.
const Value* Key::FindValue(std::wstring_view name) const { return const_cast<Key*>(this)->FindValue(name); }

Key* Key::FindSubkey(const std::wstring& name) const {
  auto it = subkeys.find(name);
  return it == subkeys.end() ? nullptr : it->second.get();
}

// An empty path yields the hive root itself.
Key* FindKey(Tree& t, Hive h, const Path& path) {
  Key* k = &t.Root(h);
  for (const auto& part : path) {
    k = k->FindSubkey(part);
    if (!k) return nullptr;
  }
  return k;
}

const Key* FindKey(const Tree& t, Hive h, const Path& path) { return FindKey(const_cast<Tree&>(t), h, path); }

// Existing keys on the path are reused; created may be null when the caller does not need it.
Key* CreateKey(Tree& t, Hive h, const Path& path, bool* created) {
  if (created) *created = false;
  Key* k = &t.Root(h);
  for (const auto& part : path) {
    Key* next = k->FindSubkey(part);
    if (!next) {
      auto node = std::make_unique<Key>();
      next = node.get();
      // The subkey is stored under the caller's spelling of the name.
      k->subkeys.emplace(part, std::move(node));
      if (created) *created = true;
    }
    k = next;
  }
  return k;
}

bool RemoveKey(Tree& t, Hive h, const Path& path) {
  // An empty path names the hive root, which is refused.
  if (path.empty()) return false;
  Path parentPath(path.begin(), path.end() - 1);
  Key* parent = FindKey(t, h, parentPath);
  if (!parent) return false;
  // Erasing the owning unique_ptr frees the key and its whole subtree.
  return parent->subkeys.erase(path.back()) > 0;
}

// Safe to call repeatedly: CreateKey adds only the keys that are missing.
void EnsureBaseKeys(Tree& t) {
  CreateKey(t, Hive::LocalMachine, {L"Software", L"Classes"}, nullptr);
  CreateKey(t, Hive::CurrentUser, {L"Software"}, nullptr);
}

bool SetValue(Key& k, Value v) { return k.Set(std::move(v)); }

namespace {

// Text of a single string: up to the first NUL.
std::wstring CutAtNul(std::wstring_view s) {
  size_t n = s.find(L'\0');
  return std::wstring(n == std::wstring_view::npos ? s : s.substr(0, n));
}

// A multi-string list in stored form: each string followed by NUL; an empty
// string (or the end of the data) ends the list.
std::wstring MultiFromWide(std::wstring_view s) {
  std::wstring out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(L'\0', i);
    if (j == std::wstring_view::npos) j = s.size();
    // An empty string ends the list, so "a\0\0b" keeps only "a\0".
    if (j == i) break;
    out.append(s.substr(i, j - i));
    out += L'\0';
    i = j + 1;
  }
  return out;
}

// The size of the data a W caller reads: the one measure of the value limit.
size_t StoredSize(const Value& v) { return IsTextType(v.type) ? (v.text.size() + 1) * sizeof(wchar_t) : v.bytes.size(); }

LSTATUS CheckCommon(const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
  if (name.size() > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  // NUL, CR and LF are refused in value names.
  if (name.find_first_of(std::wstring_view(L"\0\r\n", 3)) != std::wstring::npos) return ERROR_INVALID_PARAMETER;
  if (size > 0 && !data) return ERROR_INVALID_PARAMETER;
  if (size > kMaxValueBytes) return ERROR_INVALID_PARAMETER;
  // Fixed-size types must have exactly their width: 4 bytes for REG_DWORD and 8 for REG_QWORD.
  if (type == REG_DWORD && size != 4) return ERROR_INVALID_PARAMETER;
  if (type == REG_QWORD && size != 8) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS MakeValueW(std::wstring name, DWORD type, const BYTE* data, DWORD size, Value* out) {
  if (LSTATUS st = CheckCommon(name, type, data, size)) return st;
  out->name = std::move(name);
  out->type = type;
  out->text.clear();
  out->bytes.clear();
  if (IsTextType(type)) {
    // Whole characters only; a trailing partial character is dropped.
    std::wstring w(size / sizeof(wchar_t), L'\0');
    if (!w.empty()) std::memcpy(w.data(), data, w.size() * sizeof(wchar_t));
    out->text = type == REG_MULTI_SZ ? MultiFromWide(w) : CutAtNul(w);
  } else if (size > 0) {
    out->bytes.assign(data, data + size);
  }
  // Checked again after conversion on the W measure: a REG_SZ of 3 characters counts (3+1)*4 = 16
  // bytes.
  return StoredSize(*out) > kMaxValueBytes ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

LSTATUS MakeValueA(std::wstring name, DWORD type, const BYTE* data, DWORD size, Value* out) {
  // Data of other types is the same for A and W callers.
  if (!IsTextType(type)) return MakeValueW(std::move(name), type, data, size, out);
  if (LSTATUS st = CheckCommon(name, type, data, size)) return st;
  // Converted string by string so that the NULs between them stay.
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::wstring w;
  size_t i = 0;
  // The `<=` converts the last piece after the final NUL too; a NUL is put back only between
  // pieces, so "ab\0c" gives "ab", NUL, "c".
  while (i <= bytes.size()) {
    size_t j = bytes.find('\0', i);
    if (j == std::string_view::npos) j = bytes.size();
    w += text::FromUtf8(bytes.substr(i, j - i));
    if (j < bytes.size()) w += L'\0';
    i = j + 1;
  }
  out->name = std::move(name);
  out->type = type;
  out->bytes.clear();
  out->text = type == REG_MULTI_SZ ? MultiFromWide(w) : CutAtNul(w);
  return StoredSize(*out) > kMaxValueBytes ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

std::vector<BYTE> WideData(const Value& v) {
  if (!IsTextType(v.type)) return v.bytes;
  // The text plus one zeroed terminator character; for REG_MULTI_SZ this supplies the list's final
  // empty string.
  std::vector<BYTE> out((v.text.size() + 1) * sizeof(wchar_t), 0);
  if (!v.text.empty()) std::memcpy(out.data(), v.text.data(), v.text.size() * sizeof(wchar_t));
  return out;
}

std::vector<BYTE> NarrowData(const Value& v) {
  if (!IsTextType(v.type)) return v.bytes;
  std::string s = text::ToUtf8(v.text);  // NULs between strings convert to NUL bytes
  std::vector<BYTE> out(s.begin(), s.end());
  // One NUL byte terminates the UTF-8 form, as the one NUL character does for W callers.
  out.push_back(0);
  return out;
}

}  // namespace vlx::reg::detail
