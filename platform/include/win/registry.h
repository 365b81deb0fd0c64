// The registry: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_CLASSES_ROOT of
// "this machine", kept in the machine folder in the REGEDIT4 text form and
// shared safely by several processes (file locking; every change is written
// through at once).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

using HKEY = struct VlxRegKey*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001u;
constexpr REGSAM KEY_SET_VALUE = 0x0002u;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004u;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008u;
constexpr REGSAM KEY_NOTIFY = 0x0010u;
constexpr REGSAM KEY_CREATE_LINK = 0x0020u;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100u;  // accepted and ignored: there is one view
constexpr REGSAM KEY_WOW64_32KEY = 0x0200u;  // accepted and ignored: there is one view
constexpr REGSAM KEY_READ = 0x00020019u;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_WRITE = 0x00020006u;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003Fu;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;  // accepted; the key is kept like any other
constexpr DWORD REG_OPTION_CREATE_LINK = 2;  // not supported
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

struct SECURITY_ATTRIBUTES;

// All functions return ERROR_SUCCESS or a Win32 error code (ERROR_FILE_NOT_FOUND
// for a missing key or value, ERROR_MORE_DATA when the buffer is too small,
// ERROR_ACCESS_DENIED when a key opened for reading is written,
// ERROR_KEY_DELETED when the key of a handle has been deleted,
// ERROR_INVALID_HANDLE for a handle that is not open).
// Text is wchar_t in memory; REG_SZ data sizes count bytes of wchar_t text
// including the terminator, as callers compute them with sizeof. Stored text
// always ends with its terminator (REG_MULTI_SZ with the empty last string).
// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes.
// lastWriteTime points to an 8-byte FILETIME; it is set to zero.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options, REGSAM access,
                        SECURITY_ATTRIBUTES* sa, PHKEY result, DWORD* disposition);
// type receives the stored type, whatever the caller expects, so callers can refuse it.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deleting needs a handle with a write right (KEY_SET_VALUE, KEY_CREATE_SUB_KEY
// or DELETE); a handle opened with KEY_READ only gets ERROR_ACCESS_DENIED.
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some); an
// empty name deletes the handle's own key.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Deletes a key with all its subkeys and values; a NULL or empty name empties
// the handle's own key and keeps it.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD* reserved, LPWSTR cls,
                      DWORD* clsChars, void* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR cls, DWORD* clsChars, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                         DWORD* maxValueLen, DWORD* securityDescriptorSize, void* lastWriteTime);
LSTATUS RegCloseKey(HKEY key);
// Changes are written through at once; this only checks the handle.
LSTATUS RegFlushKey(HKEY key);

// 8-bit forms for the 8-bit deliverables (text converted as UTF-8).
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR cls, DWORD options, REGSAM access,
                        SECURITY_ATTRIBUTES* sa, PHKEY result, DWORD* disposition);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey);
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameChars, DWORD* reserved, LPSTR cls,
                      DWORD* clsChars, void* lastWriteTime);
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* nameChars, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize);
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR cls, DWORD* clsChars, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                         DWORD* maxValueLen, DWORD* securityDescriptorSize, void* lastWriteTime);

#define RegOpenKeyEx RegOpenKeyExW
#define RegCreateKeyEx RegCreateKeyExW
#define RegQueryValueEx RegQueryValueExW
#define RegSetValueEx RegSetValueExW
#define RegDeleteValue RegDeleteValueW
#define RegDeleteKey RegDeleteKeyW
#define RegEnumKeyEx RegEnumKeyExW
#define RegDeleteTree RegDeleteTreeW
#define RegEnumValue RegEnumValueW
#define RegQueryInfoKey RegQueryInfoKeyW

namespace vlx::reg {
// Reads a DWORD switch: REG_DWORD only; a value of another type, a missing
// value or a key that cannot be opened gives dflt. Opens the key read-only.
DWORD ReadDword(HKEY root, const wchar_t* subKey, const wchar_t* valueName, DWORD dflt);

// Applies a .reg file's text: REGEDIT4 (UTF-8) or "Windows Registry Editor
// Version 5.00" (UTF-8, or UTF-16LE with BOM); keys are created, values set,
// [-KEY] deletes a key with its subkeys, "name"=- deletes a value. All or
// nothing: when a line cannot be read nothing is applied, the result is
// ERROR_INVALID_DATA and problems (when given) lists each bad line.
LSTATUS ImportText(std::string_view text, std::vector<std::string>* problems);
// ImportText for a file read in pieces: Add each piece in order, then
// Finish applies all or nothing as ImportText does. Only the line being read
// and the operations parsed so far are held, never the whole file.
class TextImport {
 public:
  TextImport();
  ~TextImport();
  TextImport(const TextImport&) = delete;
  TextImport& operator=(const TextImport&) = delete;
  void Add(std::string_view piece);
  LSTATUS Finish(std::vector<std::string>* problems);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// The REGEDIT4 text (UTF-8) of a key with all its values and subkeys,
// named from the root as given ("HKEY_CLASSES_ROOT\CLSID\...").
LSTATUS ExportText(HKEY key, const wchar_t* subKey, std::string* text);
// The path of the store file in the machine folder.
std::string StoreFile();
}  // namespace vlx::reg
