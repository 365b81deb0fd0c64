// Named file mappings (shared memory between processes of one machine folder).
// Backed by POSIX shared memory created for the owner only (0600; in group
// mode 0640, which members of the machine group read, or 0660 with
// SEC_VLX_GROUP_WRITES), never world-writable.
#pragma once

#include "win/kernel.h"

constexpr DWORD PAGE_READONLY = 0x02u;
constexpr DWORD PAGE_READWRITE = 0x04u;
constexpr DWORD SEC_COMMIT = 0x08000000u;
// This system's own: in group mode members of the machine group may write the
// new mapping too (its views in every process are then guarded: see VlxViewLost).
constexpr DWORD SEC_VLX_GROUP_WRITES = 0x00020000u;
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
// TRUE once the memory of the view at base was cut away by another process
// (it shrank the object): the view then holds private zero pages, so that a
// touch past the object's new end does not end the process, and what is
// written there reaches nobody. Its user stops using it.
BOOL VlxViewLost(LPCVOID base);

#define CreateFileMapping CreateFileMappingW
#define OpenFileMapping OpenFileMappingW
