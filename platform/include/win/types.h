// Basic Windows-style types, result codes and small helpers of the platform layer.
// Widths follow the original platform: LONG, ULONG, DWORD, BOOL and HRESULT are
// 32-bit even though `long` is 64-bit on Linux.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using BOOL = int32_t;
using UINT = uint32_t;
using INT = int32_t;
using HRESULT = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using REFERENCE_TIME = int64_t;
using DWORD_PTR = uintptr_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using SIZE_T = size_t;
using WCHAR = wchar_t;
using LPVOID = void*;
using LPCVOID = const void*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPSTR = char*;
using LPCSTR = const char*;
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD INFINITE = 0xFFFFFFFFu;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// ---- HRESULT construction ---------------------------------------------------
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr HRESULT MAKE_HRESULT(unsigned sev, unsigned fac, unsigned code) {
  return static_cast<HRESULT>((static_cast<uint32_t>(sev) << 31) | (static_cast<uint32_t>(fac) << 16) |
                              static_cast<uint32_t>(code));
}
constexpr unsigned FACILITY_WIN32 = 7;
constexpr unsigned FACILITY_ITF = 4;
constexpr HRESULT HRESULT_FROM_WIN32(DWORD err) {
  return static_cast<HRESULT>(err) <= 0 ? static_cast<HRESULT>(err)
                                       : static_cast<HRESULT>((err & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}
constexpr WORD HRESULT_CODE(HRESULT hr) { return static_cast<WORD>(static_cast<uint32_t>(hr) & 0xFFFFu); }
constexpr unsigned HRESULT_FACILITY(HRESULT hr) { return (static_cast<uint32_t>(hr) >> 16) & 0x1FFFu; }

#define VLX_HR(x) static_cast<HRESULT>(static_cast<uint32_t>(x))
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = VLX_HR(0x8000FFFFu);
constexpr HRESULT E_NOTIMPL = VLX_HR(0x80004001u);
constexpr HRESULT E_NOINTERFACE = VLX_HR(0x80004002u);
constexpr HRESULT E_POINTER = VLX_HR(0x80004003u);
constexpr HRESULT E_ABORT = VLX_HR(0x80004004u);
constexpr HRESULT E_FAIL = VLX_HR(0x80004005u);
constexpr HRESULT E_ACCESSDENIED = VLX_HR(0x80070005u);
constexpr HRESULT E_HANDLE = VLX_HR(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = VLX_HR(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = VLX_HR(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = VLX_HR(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = VLX_HR(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = VLX_HR(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = VLX_HR(0x800401F0u);
constexpr HRESULT CO_E_DLLNOTFOUND = VLX_HR(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = VLX_HR(0x800401F9u);
constexpr HRESULT RPC_E_CHANGED_MODE = VLX_HR(0x80010106u);
constexpr HRESULT DISP_E_TYPEMISMATCH = VLX_HR(0x80020005u);
constexpr HRESULT DISP_E_OVERFLOW = VLX_HR(0x8002000Au);
constexpr HRESULT DISP_E_BADVARTYPE = VLX_HR(0x80020008u);
constexpr HRESULT SELFREG_E_CLASS = VLX_HR(0x80040201u);

// ---- Win32 error codes (GetLastError) ----------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_PIPE_BUSY = 231;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
constexpr DWORD ERROR_PIPE_CONNECTED = 535;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;

// Thread-local last error, as on the original platform.
DWORD GetLastError();
void SetLastError(DWORD err);

// ---- Time ----------------------------------------------------------------
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// Milliseconds since an arbitrary start, 32-bit: wraps after about 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
namespace vlx {
// Replaces the clock of GetTickCount(64) (null: the monotonic clock again);
// the window layer's manual clock uses it in tests.
void SetTickSource(ULONGLONG (*source)());
}  // namespace vlx
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTime(SYSTEMTIME* st);

// ---- Interlocked operations (sequentially consistent) -----------------------
LONG InterlockedIncrement(volatile LONG* p);
LONG InterlockedDecrement(volatile LONG* p);
LONG InterlockedExchange(volatile LONG* p, LONG value);
LONG InterlockedExchangeAdd(volatile LONG* p, LONG value);
LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand);
void* InterlockedExchangePointer(void* volatile* p, void* value);
void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand);
