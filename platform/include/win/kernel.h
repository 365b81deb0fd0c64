// Kernel objects of the platform layer: events, semaphores, mutexes, critical
// sections, threads with exit codes, user APCs and waits on one or several
// objects. All waitable objects share one waiting discipline, so waits on any
// mix of them behave as on the original platform (lowest signalled index wins,
// wait-all is atomic, alertable waits run queued APCs).
#pragma once

#include <string>

#include "win/types.h"

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// ---- Wait results ----------------------------------------------------------
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED = 0x00000080u;
constexpr DWORD WAIT_ABANDONED_0 = 0x00000080u;
constexpr DWORD WAIT_IO_COMPLETION = 0x000000C0u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// ---- Access rights accepted by the Open* calls --------------------------------
constexpr DWORD SYNCHRONIZE = 0x00100000u;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002u;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003u;
constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002u;
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003u;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001u;

// ---- Handles ---------------------------------------------------------------
// A HANDLE names an entry of one process-wide table of reference-counted
// objects. The pseudo handles of GetCurrentProcess() and GetCurrentThread()
// need no closing (CloseHandle accepts them and does nothing).
BOOL CloseHandle(HANDLE h);
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD access,
                     BOOL inherit, DWORD options);
constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001u;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002u;
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();

// ---- Events ------------------------------------------------------------------
// Named events and semaphores live within this process only (the system shares
// none across processes); a name lets two creates or opens in one process reach
// one object. All named objects of a process share one namespace: a name taken
// by an object of another kind fails with ERROR_INVALID_HANDLE. The prefixes
// "Global\\" and "Local\\" are ignored (one session per machine folder).
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
BOOL PulseEvent(HANDLE h);

// ---- Semaphores ----------------------------------------------------------------
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCWSTR name);
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCSTR name);
HANDLE OpenSemaphoreW(DWORD access, BOOL inherit, LPCWSTR name);
HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
// Fails with ERROR_TOO_MANY_POSTS (count unchanged) when the maximum would be passed.
BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount);

// ---- Mutexes -------------------------------------------------------------------
// Unnamed mutexes are process-local. Named mutexes are shared between
// processes of this machine folder (robust process-shared mutexes in shared
// memory): a wait that finds the owner died returns WAIT_ABANDONED and owns it.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCWSTR name);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseMutex(HANDLE h);
// This system's own: who holds a named mutex, in words for a message that
// says why a wait ended ("process 1234 (vlx-tms, uid 1000)"), or "" when
// nobody holds it now (or the handle is no named mutex). The kernel's records
// name the holder where this user may read them; otherwise the holder the
// mutex's memory names is given, and said to be its own word for it.
std::string VlxMutexHolder(HANDLE mutex);

// ---- Critical sections (recursive) ------------------------------------------------
struct CRITICAL_SECTION {
  void* impl;  // owned by the platform layer
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// ---- Threads ------------------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD (*)(void* param);
constexpr DWORD CREATE_SUSPENDED = 0x00000004u;
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000u;
constexpr DWORD STILL_ACTIVE = 259;
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// The handle is signalled when the thread has ended; GetExitCodeThread gives
// STILL_ACTIVE until then. stackSize 0 means the default stack; any other size
// is raised to at least 1 MiB, as the original platform reserves its default
// stack whatever commit size is asked (STACK_SIZE_PARAM_IS_A_RESERVATION takes
// the size as given, raised only to the system minimum).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, void* param,
                    DWORD flags, DWORD* threadId);
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* param,
                         unsigned flags, unsigned* threadId);
void _endthreadex(unsigned exitCode);
[[noreturn]] void ExitThread(DWORD exitCode);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// Best effort: never fails because the process lacks the right to change priority.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
HANDLE GetCurrentThread();  // pseudo handle for the calling thread
DWORD GetCurrentThreadId();
DWORD GetThreadId(HANDLE thread);

// ---- User APCs and waits ------------------------------------------------------------
using PAPCFUNC = void (*)(ULONG_PTR param);
// Fails (returns 0) when the thread has ended.
DWORD QueueUserAPC(PAPCFUNC func, HANDLE thread, ULONG_PTR param);

void Sleep(DWORD ms);
DWORD SleepEx(DWORD ms, BOOL alertable);
DWORD WaitForSingleObject(HANDLE h, DWORD ms);
DWORD WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL alertable);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, BOOL alertable);
DWORD SignalObjectAndWait(HANDLE toSignal, HANDLE toWaitOn, DWORD ms, BOOL alertable);

#define CreateEvent CreateEventW
#define CreateSemaphore CreateSemaphoreW
#define CreateMutex CreateMutexW
#define OpenMutex OpenMutexW
#define OpenEvent OpenEventW
#define OpenSemaphore OpenSemaphoreW
