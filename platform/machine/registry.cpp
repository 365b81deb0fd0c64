// The registry functions. A handle names a key by its hive and path, not by
// a node in memory, so it stays valid while other processes rewrite the
// store; every call looks its key up again (ERROR_KEY_DELETED when it is gone).
#include <algorithm>
#include <cstring>

#include "registry_internal.h"
#include "vlx/handletable.h"
#include "win/text.h"

using namespace vlx::reg::detail;

namespace {

// What an open key's handle names.
struct OpenKey {
  Hive hive;
  Path path;
  REGSAM access;
};

constexpr REGSAM kDeleteRight = 0x00010000u;
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | kDeleteRight;
constexpr size_t kFileTimeBytes = 8;

// What a handle refers to, copied out of the handle table so that a
// concurrent RegCloseKey cannot pull it away during a call.
struct KeyRef {
  Hive hive = Hive::LocalMachine;
  Path path;
  REGSAM access = 0;
  bool root = false;           // a predefined root: always exists
  std::string displayRoot;     // how exports name the root
  size_t displayFrom = 0;      // path components covered by displayRoot
};

// Keys are vlx/handletable.h's registry key form: a closed key's value is
// refused, also after a new key has taken its slot.
vlx::handles::Table<OpenKey>& TheHandles() {
  // Never destroyed: usable from static destructors.
  static auto* h = new vlx::handles::Table<OpenKey>(vlx::handles::kRegKey);
  return *h;
}

uintptr_t ValueOf(HKEY key) { return reinterpret_cast<uintptr_t>(key); }

bool Resolve(HKEY key, KeyRef* out) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT) {
    out->root = true;
    out->access = KEY_ALL_ACCESS;
    if (key == HKEY_CURRENT_USER) {
      out->hive = Hive::CurrentUser;
      out->displayRoot = "HKEY_CURRENT_USER";
    } else if (key == HKEY_LOCAL_MACHINE) {
      out->hive = Hive::LocalMachine;
      out->displayRoot = "HKEY_LOCAL_MACHINE";
    } else {
      out->hive = Hive::LocalMachine;
      out->path = {L"Software", L"Classes"};
      out->displayRoot = "HKEY_CLASSES_ROOT";
      out->displayFrom = 2;
    }
    return true;
  }
  std::optional<OpenKey> k = TheHandles().Lookup(ValueOf(key));
  if (!k) return false;
  out->hive = k->hive;
  out->path = std::move(k->path);
  out->access = k->access;
  out->displayRoot = HiveName(k->hive);
  return true;
}

LSTATUS NewHandle(Hive hive, Path path, REGSAM access, PHKEY result) {
  const uintptr_t v =
      TheHandles().Insert(OpenKey{hive, std::move(path), access & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY)});
  *result = reinterpret_cast<HKEY>(v);
  return v ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;  // every handle is taken
}

// Splits "a\b\c" into its names. NULL or "" is no name at all (the key
// itself); a leading backslash or an empty name in the middle is refused; a
// trailing backslash is ignored.
LSTATUS SplitSubKey(const std::wstring* subKey, Path* out) {
  out->clear();
  if (!subKey || subKey->empty()) return ERROR_SUCCESS;
  std::wstring_view s = *subKey;
  if (s.front() == L'\\') return ERROR_BAD_PATHNAME;
  if (s.back() == L'\\') s.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t next = s.find(L'\\', start);
    std::wstring_view part = s.substr(start, next == std::wstring_view::npos ? std::wstring_view::npos : next - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    out->emplace_back(part);
    if (next == std::wstring_view::npos) break;
    start = next + 1;
  }
  return ERROR_SUCCESS;
}

// Names of new keys must survive the text file: no control characters.
LSTATUS CheckNewNames(const Path& full) {
  if (full.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  for (const auto& part : full) {
    if (part.size() > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
    for (wchar_t c : part) {
      if (c < 0x20) return ERROR_INVALID_PARAMETER;
    }
  }
  return ERROR_SUCCESS;
}

Path Join(const Path& base, const Path& rest) {
  Path p = base;
  p.insert(p.end(), rest.begin(), rest.end());
  return p;
}

// The path with every name spelt as stored; false when a key is missing.
bool Canonical(const Tree& t, Hive hive, const Path& path, Path* out) {
  const Key* k = &t.Root(hive);
  out->clear();
  for (const auto& part : path) {
    auto it = k->subkeys.find(part);
    if (it == k->subkeys.end()) return false;
    out->push_back(it->first);
    k = it->second.get();
  }
  return true;
}

std::unique_ptr<std::wstring> Wide(LPCWSTR s) { return s ? std::make_unique<std::wstring>(s) : nullptr; }
std::unique_ptr<std::wstring> Wide(LPCSTR s) {
  return s ? std::make_unique<std::wstring>(vlx::text::FromUtf8(s)) : nullptr;
}

// Copies value data the way RegQueryValueEx does: the stored type always,
// the size alone for a NULL buffer, ERROR_MORE_DATA with the needed size
// for a buffer too small.
LSTATUS CopyData(const Value& v, bool narrow, DWORD* type, BYTE* data, DWORD* size) {
  if (type) *type = v.type;
  if (!size) return ERROR_SUCCESS;
  std::vector<BYTE> bytes = narrow ? NarrowData(v) : WideData(v);
  DWORD need = static_cast<DWORD>(bytes.size());
  if (data) {
    if (*size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    if (need) std::memcpy(data, bytes.data(), need);
  }
  *size = need;
  return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *chars characters (bytes for the
// 8-bit forms) including the terminator; on success *chars is the length.
template <typename Ch>
LSTATUS CopyName(const std::basic_string<Ch>& s, Ch* buf, DWORD* chars) {
  if (*chars < s.size() + 1) {
    *chars = static_cast<DWORD>(s.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::memcpy(buf, s.c_str(), (s.size() + 1) * sizeof(Ch));
  *chars = static_cast<DWORD>(s.size());
  return ERROR_SUCCESS;
}

LSTATUS CopyName(const std::wstring& name, bool narrow, void* buf, DWORD* chars) {
  if (narrow) return CopyName(vlx::text::ToUtf8(name), static_cast<char*>(buf), chars);
  return CopyName(name, static_cast<wchar_t*>(buf), chars);
}

size_t NameLength(const std::wstring& name, bool narrow) {
  return narrow ? vlx::text::ToUtf8(name).size() : name.size();
}

void ClearClassAndTime(void* cls, bool narrow, DWORD* clsChars, void* lastWriteTime) {
  if (cls && clsChars && *clsChars > 0) {
    if (narrow) {
      static_cast<char*>(cls)[0] = 0;
    } else {
      static_cast<wchar_t*>(cls)[0] = 0;
    }
  }
  if (clsChars) *clsChars = 0;
  if (lastWriteTime) std::memset(lastWriteTime, 0, kFileTimeBytes);
}

// ---- The operations, shared by the W and A forms ----------------------------

LSTATUS OpenKeyOp(HKEY key, const std::wstring* subKey, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef ref;
  if (!Resolve(key, &ref)) return ERROR_INVALID_HANDLE;
  Path rel;
  if (LSTATUS st = SplitSubKey(subKey, &rel)) return st;
  Path full = Join(ref.path, rel);
  Path canonical;
  LSTATUS st = StoreRead([&](const Tree& t) -> LSTATUS {
    if (!FindKey(t, ref.hive, ref.path)) return ERROR_KEY_DELETED;
    return Canonical(t, ref.hive, full, &canonical) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  return st == ERROR_SUCCESS ? NewHandle(ref.hive, std::move(canonical), access, result) : st;
}

LSTATUS CreateKeyOp(HKEY key, const std::wstring* subKey, DWORD options, REGSAM access, PHKEY result,
                  DWORD* disposition) {
  if (!result || !subKey) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (options & REG_OPTION_CREATE_LINK) return ERROR_NOT_SUPPORTED;
  KeyRef ref;
  if (!Resolve(key, &ref)) return ERROR_INVALID_HANDLE;
  Path rel;
  if (LSTATUS st = SplitSubKey(subKey, &rel)) return st;
  Path full = Join(ref.path, rel);
  Path canonical;
  bool created = false;
  LSTATUS st = StoreWrite([&](Tree& t, bool* changed) -> LSTATUS {
    if (!FindKey(t, ref.hive, ref.path)) return ERROR_KEY_DELETED;
    if (!FindKey(t, ref.hive, full)) {
      if (!(ref.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      if (LSTATUS bad = CheckNewNames(full)) return bad;
      CreateKey(t, ref.hive, full, &created);
      *changed = created;
    }
    Canonical(t, ref.hive, full, &canonical);
    return ERROR_SUCCESS;
  });
  if (st != ERROR_SUCCESS) return st;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return NewHandle(ref.hive, std::move(canonical), access, result);
}

LSTATUS QueryValue(HKEY key, const std::wstring& name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size,
                   bool narrow) {
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (!Resolve(key, &ref)) return ERROR_INVALID_HANDLE;
  if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return StoreRead([&](const Tree& t) -> LSTATUS {
    const Key* k = FindKey(t, ref.hive, ref.path);
    if (!k) return ERROR_KEY_DELETED;
    const Value* v = k->FindValue(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    return CopyData(*v, narrow, type, data, size);
  });
}

LSTATUS SetValueOp(HKEY key, std::wstring name, DWORD type, const BYTE* data, DWORD size, bool narrow) {
  KeyRef ref;
  if (!Resolve(key, &ref)) return ERROR_INVALID_HANDLE;
  if (!(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Value v;
  LSTATUS st = narrow ? MakeValueA(std::move(name), type, data, size, &v)
                      : MakeValueW(std::move(name), type, data, size, &v);
  if (st != ERROR_SUCCESS) return st;
  return StoreWrite([&](Tree& t, bool* changed) -> LSTATUS {
    Key* k = FindKey(t, ref.hive, ref.path);
    if (!k) return ERROR_KEY_DELETED;
    *changed = SetValue(*k, std::move(v));
    return ERROR_SUCCESS;
  });
}

LSTATUS DeleteValueOp(HKEY key, const std::wstring& name) {
  KeyRef ref;
  if (!Resolve(key, &ref)) return ERROR_INVALID_HANDLE;
  if (!(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return StoreWrite([&](Tree& t, bool* changed) -> LSTATUS {
    Key* k = FindKey(t, ref.hive, ref.path);
    if (!k) return ERROR_KEY_DELETED;
    *changed = k->Remove(name);
    return *changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

// Deletes a key: only without subkeys, or (tree) with everything below it.
// A NULL name in tree mode empties the handle's own key.
LSTATUS DeleteKeyOp(HKEY key, const std::wstring* subKey, bool tree) {
  if (!subKey && !tree) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (!Resolve(key, &ref)) return ERROR_INVALID_HANDLE;
  if (!(ref.access & kWriteRights)) return ERROR_ACCESS_DENIED;
  Path rel;
  if (LSTATUS st = SplitSubKey(subKey, &rel)) return st;
  Path full = Join(ref.path, rel);
  return StoreWrite([&](Tree& t, bool* changed) -> LSTATUS {
    if (!FindKey(t, ref.hive, ref.path)) return ERROR_KEY_DELETED;
    Key* k = FindKey(t, ref.hive, full);
    if (!k) return ERROR_FILE_NOT_FOUND;
    if (tree && rel.empty()) {
      *changed = !k->subkeys.empty() || !k->Values().empty();
      k->subkeys.clear();
      k->ClearValues();
      return ERROR_SUCCESS;
    }
    if (full.empty() || (ref.root && rel.empty())) return ERROR_ACCESS_DENIED;  // a root key
    if (!tree && !k->subkeys.empty()) return ERROR_ACCESS_DENIED;
    *changed = RemoveKey(t, ref.hive, full);
    return ERROR_SUCCESS;
  });
}

LSTATUS EnumKey(HKEY key, DWORD index, void* name, DWORD* nameChars, DWORD* reserved, void* cls, DWORD* clsChars,
                void* lastWriteTime, bool narrow) {
  if (!name || !nameChars || reserved) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (!Resolve(key, &ref)) return ERROR_INVALID_HANDLE;
  if (!(ref.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  return StoreRead([&](const Tree& t) -> LSTATUS {
    const Key* k = FindKey(t, ref.hive, ref.path);
    if (!k) return ERROR_KEY_DELETED;
    if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = k->subkeys.begin();
    std::advance(it, index);
    if (LSTATUS st = CopyName(it->first, narrow, name, nameChars)) return st;
    ClearClassAndTime(cls, narrow, clsChars, lastWriteTime);
    return ERROR_SUCCESS;
  });
}

LSTATUS EnumValue(HKEY key, DWORD index, void* name, DWORD* nameChars, DWORD* reserved, DWORD* type, BYTE* data,
                  DWORD* size, bool narrow) {
  if (!name || !nameChars || reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (!Resolve(key, &ref)) return ERROR_INVALID_HANDLE;
  if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return StoreRead([&](const Tree& t) -> LSTATUS {
    const Key* k = FindKey(t, ref.hive, ref.path);
    if (!k) return ERROR_KEY_DELETED;
    if (index >= k->Values().size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = k->Values()[index];
    if (LSTATUS st = CopyName(v.name, narrow, name, nameChars)) return st;
    return CopyData(v, narrow, type, data, size);
  });
}

LSTATUS QueryInfo(HKEY key, void* cls, DWORD* clsChars, DWORD* reserved, DWORD* subKeys, DWORD* maxSubKeyLen,
                  DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                  DWORD* securityDescriptorSize, void* lastWriteTime, bool narrow) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (!Resolve(key, &ref)) return ERROR_INVALID_HANDLE;
  if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return StoreRead([&](const Tree& t) -> LSTATUS {
    const Key* k = FindKey(t, ref.hive, ref.path);
    if (!k) return ERROR_KEY_DELETED;
    size_t maxKey = 0, maxName = 0, maxData = 0;
    for (const auto& [n, child] : k->subkeys) maxKey = std::max(maxKey, NameLength(n, narrow));
    for (const auto& v : k->Values()) {
      maxName = std::max(maxName, NameLength(v.name, narrow));
      maxData = std::max(maxData, (narrow ? NarrowData(v) : WideData(v)).size());
    }
    if (subKeys) *subKeys = static_cast<DWORD>(k->subkeys.size());
    if (maxSubKeyLen) *maxSubKeyLen = static_cast<DWORD>(maxKey);
    if (maxClassLen) *maxClassLen = 0;
    if (values) *values = static_cast<DWORD>(k->Values().size());
    if (maxValueNameLen) *maxValueNameLen = static_cast<DWORD>(maxName);
    if (maxValueLen) *maxValueLen = static_cast<DWORD>(maxData);
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    ClearClassAndTime(cls, narrow, clsChars, lastWriteTime);
    return ERROR_SUCCESS;
  });
}

std::wstring NameOrDefault(const std::unique_ptr<std::wstring>& s) { return s ? *s : std::wstring(); }

}  // namespace

// ---- W forms --------------------------------------------------------------------

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenKeyOp(key, Wide(subKey).get(), access, result);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM access, SECURITY_ATTRIBUTES*,
                        PHKEY result, DWORD* disposition) {
  return CreateKeyOp(key, Wide(subKey).get(), options, access, result, disposition);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) {
  return QueryValue(key, NameOrDefault(Wide(valueName)), reserved, type, data, dataSize, false);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  return SetValueOp(key, NameOrDefault(Wide(valueName)), type, data, dataSize, false);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) { return DeleteValueOp(key, NameOrDefault(Wide(valueName))); }

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return DeleteKeyOp(key, Wide(subKey).get(), false); }

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) { return DeleteKeyOp(key, Wide(subKey).get(), true); }

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD* reserved, LPWSTR cls,
                      DWORD* clsChars, void* lastWriteTime) {
  return EnumKey(key, index, name, nameChars, reserved, cls, clsChars, lastWriteTime, false);
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize) {
  return EnumValue(key, index, name, nameChars, reserved, type, data, dataSize, false);
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR cls, DWORD* clsChars, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                         DWORD* maxValueLen, DWORD* securityDescriptorSize, void* lastWriteTime) {
  return QueryInfo(key, cls, clsChars, reserved, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen,
                   maxValueLen, securityDescriptorSize, lastWriteTime, false);
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  return TheHandles().Remove(ValueOf(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegFlushKey(HKEY key) {
  KeyRef ref;
  return Resolve(key, &ref) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// ---- A forms: names and text data in UTF-8 ---------------------------------------

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenKeyOp(key, Wide(subKey).get(), access, result);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM access, SECURITY_ATTRIBUTES*,
                        PHKEY result, DWORD* disposition) {
  return CreateKeyOp(key, Wide(subKey).get(), options, access, result, disposition);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) {
  return QueryValue(key, NameOrDefault(Wide(valueName)), reserved, type, data, dataSize, true);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  return SetValueOp(key, NameOrDefault(Wide(valueName)), type, data, dataSize, true);
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) { return DeleteValueOp(key, NameOrDefault(Wide(valueName))); }

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) { return DeleteKeyOp(key, Wide(subKey).get(), false); }

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey) { return DeleteKeyOp(key, Wide(subKey).get(), true); }

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameChars, DWORD* reserved, LPSTR cls,
                      DWORD* clsChars, void* lastWriteTime) {
  return EnumKey(key, index, name, nameChars, reserved, cls, clsChars, lastWriteTime, true);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* nameChars, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize) {
  return EnumValue(key, index, name, nameChars, reserved, type, data, dataSize, true);
}

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR cls, DWORD* clsChars, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                         DWORD* maxValueLen, DWORD* securityDescriptorSize, void* lastWriteTime) {
  return QueryInfo(key, cls, clsChars, reserved, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen,
                   maxValueLen, securityDescriptorSize, lastWriteTime, true);
}

// ---- Helpers of this system ----------------------------------------------------------

namespace vlx::reg {

DWORD ReadDword(HKEY root, const wchar_t* subKey, const wchar_t* valueName, DWORD dflt) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return dflt;
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD size = sizeof value;
  LSTATUS st = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return (st == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value) ? value : dflt;
}

struct TextImport::State {
  TextReader reader;
  bool blank = true;  // nothing but blanks and a byte-order mark so far
};

TextImport::TextImport() : state_(std::make_unique<State>()) {}
TextImport::~TextImport() = default;

void TextImport::Add(std::string_view piece) {
  if (state_->blank) state_->blank = piece.find_first_not_of(std::string_view(" \t\r\n\xEF\xBB\xBF")) == std::string_view::npos;
  state_->reader.Add(piece);
}

LSTATUS TextImport::Finish(std::vector<std::string>* problems) {
  ParsedText parsed = state_->reader.Finish();
  if (parsed.problems.empty() && parsed.ops.empty() && state_->blank) {
    parsed.problems.push_back("line 1: empty file, not a registry file");
  }
  if (problems) *problems = parsed.problems;
  if (!parsed.problems.empty()) return ERROR_INVALID_DATA;
  return StoreWrite([&](Tree& t, bool* changed) -> LSTATUS {
    ApplyOps(t, std::move(parsed.ops));  // written once: the operations are not needed again
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS ImportText(std::string_view text, std::vector<std::string>* problems) {
  TextImport import;
  import.Add(text);
  return import.Finish(problems);
}

LSTATUS ExportText(HKEY key, const wchar_t* subKey, std::string* text) {
  if (!text) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (!Resolve(key, &ref)) return ERROR_INVALID_HANDLE;
  if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Path rel;
  auto sub = Wide(subKey);
  if (LSTATUS st = SplitSubKey(sub.get(), &rel)) return st;
  Path full = Join(ref.path, rel);
  return StoreRead([&](const Tree& t) -> LSTATUS {
    Path canonical;
    if (!FindKey(t, ref.hive, ref.path)) return ERROR_KEY_DELETED;
    if (!Canonical(t, ref.hive, full, &canonical)) return ERROR_FILE_NOT_FOUND;
    std::string display = ref.displayRoot;
    for (size_t i = ref.displayFrom; i < canonical.size(); ++i) display += "\\" + vlx::text::ToUtf8(canonical[i]);
    *text = std::string(kHeader4) + "\n\n";
    AppendSections(*text, *FindKey(t, ref.hive, full), display, true);
    return ERROR_SUCCESS;
  });
}

std::string StoreFile() { return StoreFilePath(); }

}  // namespace vlx::reg
