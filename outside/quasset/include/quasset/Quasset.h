// Quasset: the error-log library. Plain C functions; every write appends one
// line with all its fields to <machine folder>/logs/<application>.log.
// The functions may be called from many threads at once.
#pragma once

#include <wchar.h>

#include "win/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Names the log after the application ("tarvex" writes tarvex.log). Before
// (or without) an open, the log is named after the program. Returns nonzero
// when the log file could be opened.
int QuassetOpenW(const wchar_t* machine, const wchar_t* application);
int QuassetOpenA(const char* machine, const char* application);
// Closes the log file; a later write opens it again.
void QuassetClose(void);

// A new chain id for an error with this code: negative for a failure code
// (code < 0), positive otherwise; never 0, distinct within a process run and
// drawn per process so that ids of concurrent processes rarely meet.
LONG QuassetCreateChainId(LONG code);

// One log line; nonzero when written, 0 when the write failed.
int QuassetWriteExW(LONG code, SYSTEMTIME time, int category, int level, const wchar_t* sourceFile, int line,
                    DWORD elapsedMs, const wchar_t* text, LONG chainId);
int QuassetWriteExA(LONG code, SYSTEMTIME time, int category, int level, const char* sourceFile, int line,
                    DWORD elapsedMs, const char* text, LONG chainId);
// The entry-point record of a call.
int QuassetWriteEntryPointW(LONG chainIdOrCode, SYSTEMTIME time, const wchar_t* entryName);
int QuassetWriteEntryPointA(LONG chainIdOrCode, SYSTEMTIME time, const char* entryName);
// Owner information: two numbers and four texts.
int QuassetWriteOwnerInfoW(LONG a, SYSTEMTIME time, const wchar_t* s1, const wchar_t* s2, const wchar_t* s3,
                           const wchar_t* s4, LONG b);
int QuassetWriteOwnerInfoA(LONG a, SYSTEMTIME time, const char* s1, const char* s2, const char* s3, const char* s4,
                           LONG b);

#ifdef __cplusplus
}
#endif
