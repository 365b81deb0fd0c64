// Named file mappings (shared memory between processes of one machine folder).
// Backed by POSIX shared memory created for the owner only (0600, or 0660 when
// the machine's shared group is configured), never world-writable.
#pragma once

#include "win/kernel.h"

constexpr DWORD PAGE_READONLY = 0x02u;
constexpr DWORD PAGE_READWRITE = 0x04u;
constexpr DWORD SEC_COMMIT = 0x08000000u;
constexpr DWORD FILE_MAP_WRITE = 0x0002u;
constexpr DWORD FILE_MAP_READ = 0x0004u;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001Fu;

// hFile must be INVALID_HANDLE_VALUE (page-file backed). A new mapping is
// zero-filled; when the name already exists the existing mapping is opened and
// GetLastError() is ERROR_ALREADY_EXISTS.
HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCWSTR name);
HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCSTR name);
// Fails with ERROR_FILE_NOT_FOUND when no mapping of that name exists.
HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
// bytes 0 maps the whole mapping.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID base);
// Size in bytes of a mapping handle (the original platform reads it with VirtualQuery).
SIZE_T VlxGetFileMappingSize(HANDLE mapping);

#define CreateFileMapping CreateFileMappingW
#define OpenFileMapping OpenFileMappingW
