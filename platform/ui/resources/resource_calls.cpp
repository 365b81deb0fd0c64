// The resource calls over the tables and their chain: dialog templates,
// FindResource and its companions, LoadString.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

#include "resources_internal.h"
#include "win/kernel.h"
#include "win/text.h"

namespace vlx::resources {

// The template of a dialog by name through the chain or in one module (null,
// logged once, when missing).
const vlx::ui::DialogTemplate* FindDialogTemplate(HINSTANCE module, LPCWSTR name) {
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto* e = Find(module, kDialog, static_cast<WORD>(reinterpret_cast<uintptr_t>(name)));
  return e ? reinterpret_cast<const vlx::ui::DialogTemplate*>(e->data) : nullptr;
}

}  // namespace vlx::resources

using vlx::gdi::ResourceEntry;

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (!IS_INTRESOURCE(name) || !IS_INTRESOURCE(type)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto* e = vlx::resources::Find(module, static_cast<WORD>(reinterpret_cast<uintptr_t>(type)),
                                       static_cast<WORD>(reinterpret_cast<uintptr_t>(name)));
  return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(e));
}

HGLOBAL LoadResource(HMODULE, HRSRC res) {
  if (!res) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return const_cast<unsigned char*>(reinterpret_cast<const ResourceEntry*>(res)->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC res) {
  return res ? static_cast<DWORD>(reinterpret_cast<const ResourceEntry*>(res)->size) : 0;
}

BOOL FreeResource(HGLOBAL) { return FALSE; }

namespace {
const ResourceEntry* FindString(HINSTANCE module, UINT id) {
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return vlx::resources::Find(module, vlx::resources::kString, static_cast<WORD>(id));
}
}  // namespace

int LoadStringW(HINSTANCE module, UINT id, LPWSTR out, int max) {
  if (!out || max < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const ResourceEntry* e = FindString(module, id);
  if (!e) {
    if (max > 0) out[0] = 0;
    return 0;
  }
  const auto* text = reinterpret_cast<const wchar_t*>(e->data);
  const int length = static_cast<int>(e->size);
  if (max == 0) {
    // The original's read-only form: a pointer to the text itself.
    *reinterpret_cast<const wchar_t**>(out) = text;
    return length;
  }
  const int n = std::min(length, max - 1);
  std::wmemcpy(out, text, static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR out, int max) {
  if (!out || max <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const ResourceEntry* e = FindString(module, id);
  out[0] = 0;
  if (!e) return 0;
  const std::string utf8 =
      vlx::text::ToUtf8(std::wstring_view(reinterpret_cast<const wchar_t*>(e->data), e->size));
  // Cut on a character boundary.
  size_t n = std::min(utf8.size(), static_cast<size_t>(max - 1));
  while (n > 0 && n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, utf8.data(), n);
  out[n] = 0;
  return static_cast<int>(n);
}
