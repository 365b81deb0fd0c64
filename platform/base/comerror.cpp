// The COM error type: an HRESULT and its message text, as _com_raise_error
// raises it.
#include "win/comerror.h"

#include <cstdio>

#include "win/text.h"
#include "win/winsvc.h"

namespace vlx {

namespace {
constexpr DWORD kErrorDiskFull = 112;      // ERROR_DISK_FULL
constexpr DWORD kErrorBusy = 170;          // ERROR_BUSY
constexpr DWORD kErrorInvalidState = 5023;  // ERROR_INVALID_STATE
}  // namespace

std::wstring HResultMessage(HRESULT hr) {
  struct Entry {
    HRESULT hr;
    const wchar_t* text;
  };
  static const Entry kTexts[] = {
      {S_OK, L"The operation completed successfully."},
      {E_UNEXPECTED, L"Catastrophic failure"},
      {E_NOTIMPL, L"Not implemented"},
      {E_NOINTERFACE, L"No such interface supported"},
      {E_POINTER, L"Invalid pointer"},
      {E_ABORT, L"Operation aborted"},
      {E_FAIL, L"Unspecified error"},
      {E_ACCESSDENIED, L"Access is denied."},
      {E_HANDLE, L"The handle is invalid."},
      {E_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation."},
      {E_INVALIDARG, L"The parameter is incorrect."},
      {REGDB_E_CLASSNOTREG, L"Class not registered"},
      {CLASS_E_NOAGGREGATION, L"Class does not support aggregation (or class object is remote)"},
      {CLASS_E_CLASSNOTAVAILABLE, L"ClassFactory cannot supply requested class"},
      {CO_E_DLLNOTFOUND, L"DLL for class not found"},
      {CO_E_ERRORINDLL, L"Error in the DLL"},
      {CO_E_NOTINITIALIZED, L"CoInitialize has not been called."},
      {DISP_E_TYPEMISMATCH, L"Type mismatch."},
      {DISP_E_OVERFLOW, L"Out of present range."},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The system cannot find the file specified."},
      {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"The system cannot find the path specified."},
      {HRESULT_FROM_WIN32(ERROR_INVALID_NAME), L"The filename, directory name, or volume label syntax is incorrect."},
      {HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), L"The filename or extension is too long."},
      {HRESULT_FROM_WIN32(ERROR_DEPENDENT_SERVICES_RUNNING),
       L"A stop control has been sent to a service that other running services are dependent on."},
      {HRESULT_FROM_WIN32(ERROR_INVALID_SERVICE_CONTROL), L"The requested control is not valid for this service."},
      {HRESULT_FROM_WIN32(ERROR_SERVICE_REQUEST_TIMEOUT),
       L"The service did not respond to the start or control request in a timely fashion."},
      {HRESULT_FROM_WIN32(ERROR_SERVICE_ALREADY_RUNNING), L"An instance of the service is already running."},
      {HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED),
       L"The service cannot be started, either because it is disabled or because it has no enabled devices associated "
       L"with it."},
      {HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST), L"The specified service does not exist as an installed service."},
      {HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE), L"The service has not been started."},
      {HRESULT_FROM_WIN32(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT),
       L"The service process could not connect to the service controller."},
      {HRESULT_FROM_WIN32(ERROR_SERVICE_SPECIFIC_ERROR), L"The service has returned a service-specific error code."},
      {HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED), L"The process terminated unexpectedly."},
      {HRESULT_FROM_WIN32(ERROR_SERVICE_MARKED_FOR_DELETE), L"The specified service has been marked for deletion."},
      {HRESULT_FROM_WIN32(ERROR_SERVICE_EXISTS), L"The specified service already exists."},
      {HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), L"The RPC server is unavailable."},
      {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"Access is denied."},
      {HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED), L"The I/O operation has been aborted because of either a thread exit or an application request."},
      {HRESULT_FROM_WIN32(ERROR_TIMEOUT), L"This operation returned because the timeout period expired."},
      // The platform's file layer gives these for a file it cannot open, read or write.
      {HRESULT_FROM_WIN32(ERROR_CANTOPEN), L"The file could not be opened."},
      {HRESULT_FROM_WIN32(ERROR_CANTREAD), L"The file could not be read."},
      {HRESULT_FROM_WIN32(ERROR_CANTWRITE), L"The file could not be written."},
      {HRESULT_FROM_WIN32(kErrorDiskFull), L"There is not enough space on the disk."},
      {HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), L"Cannot create a file when that file already exists."},
      {HRESULT_FROM_WIN32(kErrorBusy), L"The requested resource is in use."},
      {HRESULT_FROM_WIN32(kErrorInvalidState),
       L"The group or resource is not in the correct state to perform the requested operation."},
  };
  for (const auto& e : kTexts) {
    if (e.hr == hr) return e.text;
  }
  wchar_t buf[48];
  std::swprintf(buf, sizeof buf / sizeof buf[0], L"Unknown error 0x%08X", static_cast<unsigned>(hr));
  return buf;
}

std::string HResultText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  std::string text = code;
  const std::wstring message = HResultMessage(hr);
  if (message.rfind(L"Unknown error", 0) != 0) text += " (" + vlx::text::ToUtf8(message) + ")";
  return text;
}

const char* HResultFix(HRESULT hr) {
  struct Entry {
    HRESULT hr;
    const char* fix;
  };
  static const Entry kFixes[] = {
      {HRESULT_FROM_WIN32(ERROR_CANTOPEN), "check that the file's folder exists and that you may write in it"},
      {HRESULT_FROM_WIN32(ERROR_CANTREAD), "check that the file exists and that you may read it"},
      {HRESULT_FROM_WIN32(ERROR_CANTWRITE), "check the free space and that you may write in the file's folder"},
      {HRESULT_FROM_WIN32(kErrorDiskFull), "free space on the disk, or write to another one"},
      {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "check the permissions of the file and of its folder"},
      {E_ACCESSDENIED, "check the permissions of the file and of its folder"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "check the name"},
      {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "check the name and that its folder exists"},
      {REGDB_E_CLASSNOTREG, "register the library that serves the class: vlx-regsvr /s <library>"},
      {CO_E_DLLNOTFOUND, "register the library again from where it now is: vlx-regsvr /s <library>"},
      {HRESULT_FROM_WIN32(kErrorInvalidState),
       "an earlier failure stopped it: the log in the machine folder says which"},
  };
  for (const auto& e : kFixes) {
    if (e.hr == hr) return e.fix;
  }
  return nullptr;
}

std::string HResultExplained(HRESULT hr) {
  std::string text = HResultText(hr);
  if (const char* fix = HResultFix(hr)) text += std::string(": ") + fix;
  return text;
}

}  // namespace vlx

_com_error::_com_error(HRESULT hr, std::wstring description)
    : hr_(hr), description_(std::move(description)),
      message_(description_.empty() ? vlx::HResultMessage(hr) : description_) {}

void _com_raise_error(HRESULT hr, void*) { throw _com_error(hr); }

void VlxRaiseComError(HRESULT hr, const std::wstring& description) { throw _com_error(hr, description); }
