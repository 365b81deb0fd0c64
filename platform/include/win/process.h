// Process creation: CreateProcess starts a program from a drive path or an
// absolute path after the same trust check as every program this layer runs
// (a regular file of this user or root that neither group nor others may
// write). The process handle is a kernel object of the one handle table,
// signalled when the process ends; hThread is a second handle to that same
// object (a Linux process has no separate first-thread object to hand out).
#pragma once

#include <string>
#include <vector>

#include "win/kernel.h"

// ---- Creation flags ----------------------------------------------------------
constexpr DWORD DEBUG_PROCESS = 0x00000001u;
constexpr DWORD DETACHED_PROCESS = 0x00000008u;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010u;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020u;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200u;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400u;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000u;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001u;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100u;

constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFFu;
constexpr DWORD THREAD_ALL_ACCESS = 0x001FFFFFu;

constexpr DWORD ERROR_DIRECTORY = 267;

// The same record with text of either width (STARTUPINFOA, STARTUPINFOW).
template <class Char>
struct StartupInfoT {
  DWORD cb;
  Char* lpReserved;
  Char* lpDesktop;
  Char* lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using STARTUPINFOW = StartupInfoT<wchar_t>;
using STARTUPINFOA = StartupInfoT<char>;
using LPSTARTUPINFOW = STARTUPINFOW*;
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// The program is lpApplicationName when given, otherwise the first word of
// lpCommandLine; the child's arguments are lpCommandLine split by the
// original's quoting rules (the program name alone when there is no command
// line). A drive path ("c:\dir\prog.exe") is found under the machine's
// drives; any other name must be an absolute path (no search of PATH).
//   bInheritHandles FALSE: every descriptor but 0-2 is closed in the child.
//   DETACHED_PROCESS or CREATE_NO_WINDOW: 0-2 on /dev/null, a session of its
//     own, started through a short-lived intermediate so that no zombie is
//     left whether or not the caller waits. Such a process is not our child:
//     its handle is signalled when it ends, but its exit code is unknown.
//   lpEnvironment: "NAME=value\0...\0\0" (wide with CREATE_UNICODE_ENVIRONMENT
//     in the W form), or null to inherit ours.
//   lpCurrentDirectory: a drive path or an absolute path; null keeps ours.
//   STARTF_USESHOWWINDOW: wShowWindow reaches the child in VLX_START_SHOWWINDOW.
// Errors: ERROR_FILE_NOT_FOUND (missing or relative program),
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED (a program others may change, or
// not executable), ERROR_DIRECTORY (bad current directory),
// ERROR_INVALID_PARAMETER (no program named), ERROR_NOT_SUPPORTED
// (CREATE_SUSPENDED, DEBUG_PROCESS, STARTF_USESTDHANDLES).
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    void* lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    void* lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// STILL_ACTIVE while the process runs, then its exit code (128 + the signal
// for a process ended by a signal). For a detached process that has ended:
// FALSE with ERROR_NOT_SUPPORTED (it was never our child to reap).
BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode);
DWORD GetProcessId(HANDLE hProcess);
// Ends the process at once (SIGKILL); its handle is signalled when it has
// gone. The exit code is not what the process then reports: a child ended
// this way reports 128 + 9, a detached process none. FALSE with
// ERROR_ACCESS_DENIED when the process has ended already.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

namespace vlx::process {

// Splits a command line as the original's C start-up code does: words apart
// by spaces and tabs; the first word may hold quoted parts and takes no
// escapes; later words: 2n backslashes before a quote give n and the quote
// opens or closes a quoted part, 2n+1 give n and a literal quote, other
// backslashes stand as they are, and "" inside a quoted part is a literal
// quote that ends the part.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

// The host path of a program or folder name: a drive path mapped through the
// machine's drives, an absolute path as it is, anything else "".
std::string HostPathOf(const std::wstring& name);

}  // namespace vlx::process
