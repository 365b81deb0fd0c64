// The service control manager's values: service types, start types, states,
// controls, access rights and errors, and the records the calls fill.
#pragma once

#include "win/types.h"

constexpr DWORD SERVICE_KERNEL_DRIVER = 0x00000001u;
constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x00000002u;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x00000010u;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x00000020u;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x00000100u;

constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;

constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_ERROR_SEVERE = 2;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFFu;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;

constexpr DWORD SERVICE_ACTIVE = 1;
constexpr DWORD SERVICE_INACTIVE = 2;
constexpr DWORD SERVICE_STATE_ALL = 3;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_ACCEPT_STOP = 1;
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001u;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002u;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004u;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003Fu;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001u;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002u;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004u;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008u;
constexpr DWORD SERVICE_START = 0x0010u;
constexpr DWORD SERVICE_STOP = 0x0020u;
constexpr DWORD SERVICE_INTERROGATE = 0x0080u;
constexpr DWORD SERVICE_DELETE = 0x00010000u;  // the standard DELETE right
constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FFu;
constexpr DWORD GENERIC_READ = 0x80000000u;

constexpr DWORD ERROR_DEPENDENT_SERVICES_RUNNING = 1051;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
// No service manager can be reached (or, in group mode, started).
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};
using LPQUERY_SERVICE_CONFIGW = QUERY_SERVICE_CONFIGW*;

struct QUERY_SERVICE_CONFIGA {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPSTR lpBinaryPathName;
  LPSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPSTR lpDependencies;
  LPSTR lpServiceStartName;
  LPSTR lpDisplayName;
};
using LPQUERY_SERVICE_CONFIGA = QUERY_SERVICE_CONFIGA*;

// Any int a caller passes is a value of the type (QueryServiceStatusEx refuses
// the unknown levels): without a fixed underlying type only 0 would be.
enum SC_STATUS_TYPE : int { SC_STATUS_PROCESS_INFO = 0 };
constexpr DWORD SERVICE_RUNS_IN_SYSTEM_PROCESS = 0x00000001u;

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};
using LPSERVICE_STATUS_PROCESS = SERVICE_STATUS_PROCESS*;

// ---- The service side -----------------------------------------------------------
// A program that runs as a service speaks systemd's notification protocol to
// $NOTIFY_SOCKET under either manager (systemd or vlx-scm): "READY=1" when it
// reports running, "STOPPING=1" when it reports stop-pending, "STATUS=..."
// text with each state. The stop control arrives as SIGTERM and reaches the
// handler as SERVICE_CONTROL_STOP on the dispatcher's thread.
using SERVICE_STATUS_HANDLE = struct VlxServiceStatus*;
using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, LPSTR* argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD eventType, void* eventData, void* context);

struct SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};
struct SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;

// Runs the table's first service: its ServiceMain on a thread of its own,
// the controls on this one. Returns TRUE once the service has reported
// SERVICE_STOPPED (and its ServiceMain has returned). Without $NOTIFY_SOCKET
// (not started by a manager): FALSE with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR name, LPHANDLER_FUNCTION_EX handler, void* context);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR name, LPHANDLER_FUNCTION_EX handler, void* context);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR name, LPHANDLER_FUNCTION handler);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR name, LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

// ---- The client side ------------------------------------------------------------
// Two backends: systemd over D-Bus, or vlx-scm, started by the first
// OpenSCManager that finds no manager on run/scm.sock ($VLX_SERVICE_MANAGER
// = systemd | vlx chooses; by default systemd when a manager answers on
// D-Bus). The A forms take and give UTF-8. Handles carry the access they
// were opened with: a call the access does not allow fails with
// ERROR_ACCESS_DENIED.
using SC_HANDLE = struct VlxScHandle*;

struct ENUM_SERVICE_STATUSW {
  LPWSTR lpServiceName;
  LPWSTR lpDisplayName;
  SERVICE_STATUS ServiceStatus;
};
using LPENUM_SERVICE_STATUSW = ENUM_SERVICE_STATUSW*;
struct ENUM_SERVICE_STATUSA {
  LPSTR lpServiceName;
  LPSTR lpDisplayName;
  SERVICE_STATUS ServiceStatus;
};
using LPENUM_SERVICE_STATUSA = ENUM_SERVICE_STATUSA*;

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD access);
SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD access);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD access);
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD access);
// Only an own-process service of the manager's user: loadOrderGroup, tagId,
// serviceStartName and password must be null.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR loadOrderGroup,
                         DWORD* tagId, LPCWSTR dependencies, LPCWSTR serviceStartName, LPCWSTR password);
SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
                         DWORD* tagId, LPCSTR dependencies, LPCSTR serviceStartName, LPCSTR password);
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, DWORD* tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR password, LPCWSTR displayName);
BOOL ChangeServiceConfigA(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCSTR binaryPathName, LPCSTR loadOrderGroup, DWORD* tagId, LPCSTR dependencies,
                          LPCSTR serviceStartName, LPCSTR password, LPCSTR displayName);
// Returns once the service's process has been started (START_PENDING). The
// arguments reach its ServiceMain after the service's name (argv[1]...).
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv);
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// SC_STATUS_PROCESS_INFO only: a SERVICE_STATUS_PROCESS with the service's
// pid (0 when it does not run); ERROR_INSUFFICIENT_BUFFER with *bytesNeeded
// when the buffer is short.
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer, DWORD bufSize,
                          DWORD* bytesNeeded);
// The two-call form: ERROR_INSUFFICIENT_BUFFER with *bytesNeeded when the
// buffer is short (the record and its strings after it).
BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize, DWORD* bytesNeeded);
BOOL QueryServiceConfigA(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD bufSize, DWORD* bytesNeeded);
// *chars: in the buffer's size, out the display name's length without its
// NUL; ERROR_INSUFFICIENT_BUFFER when it does not fit with its NUL.
BOOL GetServiceDisplayNameW(SC_HANDLE manager, LPCWSTR serviceName, LPWSTR displayName, DWORD* chars);
BOOL GetServiceDisplayNameA(SC_HANDLE manager, LPCSTR serviceName, LPSTR displayName, DWORD* chars);
BOOL DeleteService(SC_HANDLE service);
// ERROR_MORE_DATA with *bytesNeeded when the buffer is short.
BOOL EnumDependentServicesW(SC_HANDLE service, DWORD serviceState, LPENUM_SERVICE_STATUSW services, DWORD bufSize,
                            DWORD* bytesNeeded, DWORD* servicesReturned);
BOOL EnumDependentServicesA(SC_HANDLE service, DWORD serviceState, LPENUM_SERVICE_STATUSA services, DWORD bufSize,
                            DWORD* bytesNeeded, DWORD* servicesReturned);
BOOL CloseServiceHandle(SC_HANDLE handle);
