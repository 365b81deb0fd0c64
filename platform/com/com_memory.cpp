// Task memory and BSTR storage. Both use one block layout, so that each free
// function recognises a block of the other allocator and frees it correctly:
//
//   [8 bytes unused][u32 tag][u32 byte length][data ...]
//                                              ^ pointer handed out (16-byte aligned)
//
// The byte length is the BSTR length prefix (0 for task memory); a freed block
// has its tag cleared, so a second free is reported and ignored.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

#include "win/oleauto.h"

namespace {

constexpr size_t kHeader = 16;
constexpr uint32_t kTagTaskMem = 0x4D4B5354;  // "TSKM"
constexpr uint32_t kTagBstr = 0x52545342;     // "BSTR"
constexpr uint32_t kTagFreed = 0x45455246;    // "FREE"

uint32_t& TagOf(void* p) { return *reinterpret_cast<uint32_t*>(static_cast<BYTE*>(p) - 8); }
uint32_t& ByteLengthOf(void* p) { return *reinterpret_cast<uint32_t*>(static_cast<BYTE*>(p) - 4); }
void* BaseOf(void* p) { return static_cast<BYTE*>(p) - kHeader; }

void* NewBlock(size_t dataBytes, uint32_t tag, uint32_t byteLength) {
  if (dataBytes > std::numeric_limits<size_t>::max() - kHeader) return nullptr;
  void* base = std::malloc(kHeader + (dataBytes ? dataBytes : 1));
  if (!base) return nullptr;
  void* p = static_cast<BYTE*>(base) + kHeader;
  TagOf(p) = tag;
  ByteLengthOf(p) = byteLength;
  return p;
}

// Frees a block of either allocator; false when p is not a live block.
bool FreeBlock(void* p, const char* caller) {
  uint32_t tag = TagOf(p);
  if (tag != kTagTaskMem && tag != kTagBstr) {
    std::fprintf(stderr, "%s: %p is not a live block (freed twice?); ignored\n", caller, p);
    return false;
  }
  TagOf(p) = kTagFreed;
  std::free(BaseOf(p));
  return true;
}

// Room for `bytes` of text plus a wchar_t terminator, rounded up to whole characters.
constexpr UINT kMaxBstrBytes = 0x7FFFFFF0u;
size_t BstrStorage(UINT bytes) { return (static_cast<size_t>(bytes) + 2 * sizeof(wchar_t) - 1) / sizeof(wchar_t) * sizeof(wchar_t); }

BSTR NewBstr(const void* data, UINT bytes) {
  if (bytes > kMaxBstrBytes) return nullptr;
  size_t storage = BstrStorage(bytes);
  void* p = NewBlock(storage, kTagBstr, bytes);
  if (!p) return nullptr;
  std::memset(p, 0, storage);
  if (data) std::memcpy(p, data, bytes);
  return static_cast<BSTR>(p);
}

}  // namespace

void* CoTaskMemAlloc(SIZE_T size) { return NewBlock(size, kTagTaskMem, 0); }

void* CoTaskMemRealloc(void* block, SIZE_T size) {
  if (!block) return CoTaskMemAlloc(size);
  if (size == 0) {
    CoTaskMemFree(block);
    return nullptr;
  }
  uint32_t tag = TagOf(block);
  if ((tag != kTagTaskMem && tag != kTagBstr) || size > std::numeric_limits<size_t>::max() - kHeader) return nullptr;
  void* base = std::realloc(BaseOf(block), kHeader + size);
  if (!base) return nullptr;  // the old block stays valid
  void* p = static_cast<BYTE*>(base) + kHeader;
  TagOf(p) = kTagTaskMem;
  ByteLengthOf(p) = 0;
  return p;
}

void CoTaskMemFree(void* block) {
  if (block) FreeBlock(block, "CoTaskMemFree");
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  size_t chars = std::wcslen(text);
  if (chars > kMaxBstrBytes / sizeof(wchar_t)) return nullptr;
  return NewBstr(text, static_cast<UINT>(chars * sizeof(wchar_t)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBstrBytes / sizeof(wchar_t)) return nullptr;
  return NewBstr(text, static_cast<UINT>(length * sizeof(wchar_t)));
}

BSTR SysAllocStringByteLen(const char* data, UINT bytes) { return NewBstr(data, bytes); }

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (!target) return FALSE;
  BSTR copy = SysAllocString(text ? text : L"");
  if (!copy) return FALSE;
  SysFreeString(*target);
  *target = copy;
  return TRUE;
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (!target) return FALSE;
  BSTR copy = SysAllocStringLen(text, length);  // copied before the old one goes: text may point into it
  if (!copy) return FALSE;
  SysFreeString(*target);
  *target = copy;
  return TRUE;
}

void SysFreeString(BSTR text) {
  if (text) FreeBlock(text, "SysFreeString");
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  // A task-memory string handed over as a BSTR: its length is up to the terminator.
  if (TagOf(text) == kTagTaskMem) return static_cast<UINT>(std::wcslen(text) * sizeof(wchar_t));
  return ByteLengthOf(text);
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(wchar_t); }
