// The event log, written to syslog.
#pragma once

#include "win/types.h"

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// Returns NULL (GetLastError set) when the source name is empty or NULL.
HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source);
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source);
BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD eventId, void* userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, void* rawData);
BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD eventId, void* userSid, WORD numStrings,
                  DWORD dataSize, LPCSTR* strings, void* rawData);
BOOL DeregisterEventSource(HANDLE source);

#define RegisterEventSource RegisterEventSourceW
#define ReportEvent ReportEventW
