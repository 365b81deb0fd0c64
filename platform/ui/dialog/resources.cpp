// Dialog templates and strings in the per-module resource tables, and the
// resource calls over the chain.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "win/dialog.h"
#include "win/kernel.h"
#include "win/text.h"

namespace vlx::ui {
namespace {

// The type numbers that entries are registered and looked up under; FindResourceW passes the
// caller's numeric type through unchanged.
constexpr WORD kDialog = 5, kString = 6;

// Logs a missing resource once per type and id.
void LogMissing(WORD type, WORD id) {
  // The lock serialises the set insert and the print together.
  static std::mutex m;
  // Allocated once and never deleted, so it is not destroyed at exit along with other statics.
  static auto* logged = new std::set<std::pair<WORD, WORD>>;
  std::lock_guard lock(m);
  // insert reports false for a pair seen before, which keeps repeats out of the log.
  if (!logged->insert({type, id}).second) return;
  const char* what = type == kDialog ? "dialog template" : type == kString ? "string" : "resource";
  std::fprintf(stderr, "vlx_ui: no %s %u in the resource chain or module asked\n", what, id);
}

// On a miss, sets ERROR_RESOURCE_NAME_NOT_FOUND and, unless log is false, logs the miss once.
const vlx::gdi::ResourceEntry* Find(HINSTANCE module, WORD type, WORD id, bool log = true) {
  const vlx::gdi::ResourceEntry* e = vlx::gdi::FindResourceEntry(module, type, id);
  if (!e) {
    if (log) LogMissing(type, id);
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  }
  return e;
}

}  // namespace

// The table registers under the module that holds the object itself.
ResourceTable::ResourceTable(std::vector<DialogResource> dialogs, std::vector<StringResource> strings)
    : module_(ModuleOf(this)), dialogs_(std::move(dialogs)), strings_(std::move(strings)) {
  Register();
}

ResourceTable::ResourceTable(HINSTANCE module, std::vector<DialogResource> dialogs,
                             std::vector<StringResource> strings)
    : module_(module), dialogs_(std::move(dialogs)), strings_(std::move(strings)) {
  Register();
}

// entries_ points into the elements of dialogs_ and strings_, and RegisterResources receives
// entries_'s own storage, so none of the three vectors may change after this. String sizes count
// characters without the terminator; dialog sizes are bytes.
void ResourceTable::Register() {
  for (const DialogResource& d : dialogs_)
    entries_.push_back({kDialog, d.id, 0, reinterpret_cast<const unsigned char*>(&d.dialog), sizeof d.dialog});
  for (const StringResource& s : strings_) {
    // A null string registers as empty.
    const wchar_t* text = s.text ? s.text : L"";
    entries_.push_back({kString, s.id, 0, reinterpret_cast<const unsigned char*>(text), std::wcslen(text)});
  }
  vlx::gdi::RegisterResources(module_, entries_.data(), entries_.size());
}

// Unregisters by the same data pointer that Register handed over.
ResourceTable::~ResourceTable() { vlx::gdi::UnregisterResources(module_, entries_.data()); }

HINSTANCE ProgramModule() { return vlx::gdi::ProgramModule(); }
std::vector<HINSTANCE> ResourceChain() { return vlx::gdi::ResourceChain(); }
void JoinResourceChain(HINSTANCE module) { vlx::gdi::JoinResourceChain(module); }
void LeaveResourceChain(HINSTANCE module) { vlx::gdi::LeaveResourceChain(module); }

// Only numeric names and types can match. The first lookup, with a null module, decides presence
// and logs a miss; the loop then finds which chain module holds the entry, without logging.
HINSTANCE FindResourceModule(LPCWSTR name, LPCWSTR type) {
  if (!IS_INTRESOURCE(name) || !IS_INTRESOURCE(type)) return nullptr;
  const WORD t = static_cast<WORD>(reinterpret_cast<uintptr_t>(type));
  const WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
  if (!Find(nullptr, t, id)) return nullptr;
  for (HINSTANCE m : ResourceChain())
    if (vlx::gdi::FindResourceEntry(m, t, id)) return m;
  return nullptr;
}

// The template of a dialog by name through the chain or in one module (null,
// logged once, when missing).
const DialogTemplate* FindDialogTemplate(HINSTANCE module, LPCWSTR name) {
  // String names are never registered, so they fail as a missing name, without a log line.
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto* e = Find(module, kDialog, static_cast<WORD>(reinterpret_cast<uintptr_t>(name)));
  return e ? reinterpret_cast<const DialogTemplate*>(e->data) : nullptr;
}

}  // namespace vlx::ui

using vlx::gdi::ResourceEntry;

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (!IS_INTRESOURCE(name) || !IS_INTRESOURCE(type)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto* e = vlx::ui::Find(module, static_cast<WORD>(reinterpret_cast<uintptr_t>(type)),
                                static_cast<WORD>(reinterpret_cast<uintptr_t>(name)));
  // The entry pointer itself serves as the HRSRC, and it is null on a miss.
  return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(e));
}

// The module is ignored because the entry already carries its data.
HGLOBAL LoadResource(HMODULE, HRSRC res) {
  if (!res) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // The data is the registered memory in place, so LockResource returns it unchanged and
  // FreeResource has nothing to release.
  return const_cast<unsigned char*>(reinterpret_cast<const ResourceEntry*>(res)->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC res) {
  // For strings this is a character count, not bytes.
  return res ? static_cast<DWORD>(reinterpret_cast<const ResourceEntry*>(res)->size) : 0;
}

BOOL FreeResource(HGLOBAL) { return FALSE; }

namespace {
const ResourceEntry* FindString(HINSTANCE module, UINT id) {
  // Ids are stored as WORD, so larger ones can never match.
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return vlx::ui::Find(module, vlx::ui::kString, static_cast<WORD>(id));
}
}  // namespace

int LoadStringW(HINSTANCE module, UINT id, LPWSTR out, int max) {
  if (!out || max < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const ResourceEntry* e = FindString(module, id);
  if (!e) {
    // A miss still leaves an empty string when there is room.
    if (max > 0) out[0] = 0;
    return 0;
  }
  const auto* text = reinterpret_cast<const wchar_t*>(e->data);
  const int length = static_cast<int>(e->size);
  // A max of zero copies nothing: out receives the text's address, and the full length is
  // returned.
  if (max == 0) {
    // The original's read-only form: a pointer to the text itself.
    *reinterpret_cast<const wchar_t**>(out) = text;
    return length;
  }
  // The copy is cut to leave room for the terminator: length 10 with max 4 copies 3 characters and
  // returns 3.
  const int n = std::min(length, max - 1);
  std::wmemcpy(out, text, static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR out, int max) {
  // No pointer form exists here, so max must be at least 1.
  if (!out || max <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const ResourceEntry* e = FindString(module, id);
  // Cleared first so that a miss returns an empty string.
  out[0] = 0;
  if (!e) return 0;
  // Converted from the stored characters using the registered length, not a terminator.
  const std::string utf8 =
      vlx::text::ToUtf8(std::wstring_view(reinterpret_cast<const wchar_t*>(e->data), e->size));
  // Cut on a character boundary.
  size_t n = std::min(utf8.size(), static_cast<size_t>(max - 1));
  while (n > 0 && n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  // n has been backed up over UTF-8 continuation bytes (10xxxxxx), so no character is split. With
  // bytes 41 C3 A9 and max 3, n starts at 2 on A9, drops to 1, and only 41 is copied.
  std::memcpy(out, utf8.data(), n);
  out[n] = 0;
  return static_cast<int>(n);
}
