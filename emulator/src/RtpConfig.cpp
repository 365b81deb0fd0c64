// The configuration pipe: copies the system description to where a SystemInfo
// request names it.
#include "RtpConfig.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "win/comptr.h"
#include "win/msxml.h"
#include "win/namedpipe.h"
#include "win/objbase.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/winpath.h"

namespace {

constexpr const char* kDefaultConfigPath = "C:\\profile\\config";
constexpr const char* kRequestStart = "<SystemInfo";

// A BSTR that frees itself.
class Bstr {
 public:
  explicit Bstr(const std::string& utf8) : text_(SysAllocString(vlx::text::FromUtf8(utf8).c_str())) {}
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return text_; }

 private:
  BSTR text_;
};

// The attribute (or node) value that xpath selects under element, as text:
// S_FALSE and "" when nothing is selected.
HRESULT GetNodeText(IXMLDOMElement* element, const char* xpath, std::string* text) {
  text->clear();
  CComPtr<IXMLDOMNode> node;
  Bstr expression(xpath);
  HRESULT hr = element->selectSingleNode(expression.get(), &node);
  if (hr != S_OK || !node) return FAILED(hr) ? hr : S_FALSE;
  VARIANT value;
  VariantInit(&value);
  hr = node->get_nodeValue(&value);
  if (SUCCEEDED(hr) && value.vt != VT_BSTR) hr = VariantChangeType(&value, &value, 0, VT_BSTR);
  if (SUCCEEDED(hr) && value.vt == VT_BSTR && value.bstrVal) *text = vlx::text::ToUtf8(value.bstrVal);
  VariantClear(&value);
  return hr;
}

}  // namespace

CRtpConfig::CRtpConfig(CSerrat* owner) : CRtpPipeSrv(owner), message_(4096, 0) {
  char name[64];
  std::snprintf(name, sizeof name, "\\\\.\\pipe\\rtp/%s", "XmlServer");
  pipeName_ = name;
  InitConfigPath();
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &CRtpConfig::ConfigThreadProc, this, 0, nullptr);
}

CRtpConfig::~CRtpConfig() {
  CEntryPoint entry("CRtpConfig::~CRtpConfig");
  StopThread(entry, stop_, thread_, "ConfigThread did not respond to kill request!");
  if (stop_) CloseHandle(stop_);
  stop_ = nullptr;
  entry.Trace("RtpConfig shutting down");
}

int CRtpConfig::InitConfigPath() {
  VLX_BEGIN_METHOD_A(entry, "CRtpConfig::InitConfigPath");
    configPath_.clear();
    // Read access is all a lookup needs.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Marquent Group\\Config", 0, KEY_READ, &key) == ERROR_SUCCESS) {
      char value[261] = {};
      DWORD size = 260;
      DWORD type = 0;
      if (RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
          type == REG_SZ) {
        configPath_.assign(value, strnlen(value, std::min<DWORD>(size, 260)));
        if (!configPath_.empty() && configPath_.back() == '\\') configPath_.pop_back();
      }
      RegCloseKey(key);
    }
    if (configPath_.empty()) configPath_ = kDefaultConfigPath;
  VLX_END_METHOD_A(entry);
  return entry.GetError();
}

DWORD CRtpConfig::ConfigThreadProc(void* self) { return static_cast<CRtpConfig*>(self)->ConfigThread(); }

DWORD CRtpConfig::ConfigThread() {
  VLX_BEGIN_METHOD_A(entry, "CRtpConfig::ConfigThread");
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (WaitForSingleObject(stop_, 32) == WAIT_TIMEOUT) SendRecvConfigMsg();
    if (SUCCEEDED(init)) CoUninitialize();
  VLX_END_METHOD_A(entry);
  return 0;
}

BOOL CRtpConfig::SendRecvConfigMsg() {
  BOOL ok = FALSE;
  VLX_BEGIN_METHOD_A(entry, "CRtpConfig::SendRecvConfigMsg");
    if (!PollConnection(entry, kMessageSize)) return FALSE;
    DWORD got = 0;
    ok = ReadFile(pipe_, message_.data(), kMessageSize, &got, nullptr);
    if (ok && got >= 1) {
      // The text ends at the message's end or at a zero byte: never beyond
      // what this message brought.
      const char* start = reinterpret_cast<const char*>(message_.data()) + 4;
      const size_t length = got > 4 ? strnlen(start, got - 4) : 0;
      const std::string text(start, length);
      if (verbose_) entry.LogMsg("%s: Received %d byte message [%s]", pipeName_, static_cast<int>(got), text);
      if (text.compare(0, std::strlen(kRequestStart), kRequestStart) == 0 && RequestedByThisUser(entry)) {
        CreateTempSystemInfoXML(text.c_str());
      }
      std::memset(message_.data(), 0, 4);
      DWORD written = 0;
      ok = WriteFile(pipe_, message_.data(), 4, &written, nullptr);
    } else {
      const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
      if (error == ERROR_BROKEN_PIPE) {
        entry.LogMsg("Client has closed connection to pipe '%s'", pipeName_);
        DropClient();
      } else if (error != ERROR_NO_DATA && error != ERROR_SUCCESS) {
        entry.LogMsg("Read error %d on pipe '%s'", static_cast<int>(error), pipeName_);
        DropClient();
      }
    }
  VLX_END_METHOD_A(entry);
  return ok;
}

// A copy is written with this user's rights, so only this user chooses where:
// another user of the machine group, whom the pipe admits, would otherwise
// have the emulator replace a file of its user's that it may not write
// itself. Its request is refused (and still answered).
bool CRtpConfig::RequestedByThisUser(CEntryPoint& entry) {
  ULONG pid = 0, uid = 0;
  BOOL thisUser = FALSE;
  const bool known = GetNamedPipeClientProcessId(pipe_, &pid) && VlxGetNamedPipeClientUser(pipe_, &uid, &thisUser);
  if (known && thisUser) return true;
  if (known) {
    entry.LogError(E_ACCESSDENIED, VLX_HERE_A,
                   "SystemInfo request refused: the client (pid %u, uid %u) is not the emulator's user; "
                   "only the emulator's own user may name where the copy goes",
                   pid, uid);
  } else {
    entry.LogError(E_ACCESSDENIED, VLX_HERE_A, "SystemInfo request refused: its client cannot be told (error %d)",
                   static_cast<int>(GetLastError()));
  }
  return false;
}

int CRtpConfig::CreateTempSystemInfoXML(const char* text) {
  int result = 0;
  VLX_BEGIN_METHOD_A(entry, "CRtpConfig::CreateTempSystemInfoXML");
    CComPtr<IXMLDOMDocument2> document;
    entry = CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, document.out());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    Bstr xml(text);
    entry = document->loadXML(xml.get(), &loaded);
    if (loaded != VARIANT_TRUE) {
      entry.LogError(E_FAIL, VLX_HERE_A, "Error loading XML from SystemInfo request message");
      return 0;
    }
    CComPtr<IXMLDOMElement> root;
    entry = document->get_documentElement(&root);
    std::string destination;
    if (root) entry = GetNodeText(root.get(), "@Filename", &destination);
    std::replace(destination.begin(), destination.end(), '/', '\\');

    const std::string source = configPath_ + "\\" + "systemInfo.xml";
    if (verbose_) entry.LogMsg("Copying '%s' to '%s'", source, destination);
    // Drive paths only, inside the machine folder; no link is followed and
    // the target is replaced whole (see CopyFileA).
    if (!CopyFileA(source.c_str(), destination.c_str(), FALSE)) {
      entry.LogError(E_FAIL, VLX_HERE_A, "Error copying file '%s' to '%s'", source, destination);
      return 0;
    }
    result = 1;
  VLX_END_METHOD_A(entry);
  return result;
}
