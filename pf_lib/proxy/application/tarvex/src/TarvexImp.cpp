// One channel object: each configuration is read whole into a ChannelConfig,
// then only what differs is applied.
#include "TarvexImp.h"

#include <cmath>
#include <climits>
#include <cstring>
#include <cwctype>

#include "ChannelCtrlObj.h"
#include "SameText.h"
#include "entrypoint/EntryPoint.h"
#include "vlx/VideoFormat.h"
#include "win/comptr.h"
#include "win/filemapping.h"
#include "win/localserver.h"
#include "win/text.h"

namespace {

const wchar_t kSource[] = L"TarvexImp";
constexpr long kDmaBytes = 2451648;
// How long the first configuration waits for the channel to start or fail.
constexpr DWORD kStartWaitMs = 15000;
std::atomic<long> g_liveObjects{0};

// The leading decimal number of a text, as the C library's wtoi reads it
// (0 when none), held to the range of an int.
int LeadingInt(const std::wstring& text) {
  const long long v = std::wcstoll(text.c_str(), nullptr, 10);
  return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

// A channel index must be a whole decimal number: digits with optional blanks around them.
bool ParseChannelIndex(const std::wstring& text, int* index) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  long long v = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i, ++digits) {
    v = v * 10 + (text[i] - L'0');
    if (v > 1000) return false;
  }
  while (i < text.size() && std::iswspace(text[i])) ++i;
  if (digits == 0 || i != text.size()) return false;
  *index = static_cast<int>(v);
  return true;
}

// A data rate times its unit in bits per second; false when it does not fit an int.
bool Rate(const std::wstring& text, double unit, int* bits) {
  const double v = text.empty() ? 0.0 : std::wcstod(text.c_str(), nullptr) * unit;
  if (!std::isfinite(v) || v < 0.0 || v > static_cast<double>(INT_MAX)) return false;
  *bits = static_cast<int>(v);
  return true;
}

}  // namespace

long CTarvexImp::LiveObjects() { return g_liveObjects; }

CTarvexImp::CTarvexImp() {
  VariantInit(&m_config);
  ++g_liveObjects;
  CoAddRefServerProcess();  // a served object keeps its process
}

CTarvexImp::~CTarvexImp() {
  VariantClear(&m_config);
  --g_liveObjects;
  CoReleaseServerProcess();
}

HRESULT CTarvexImp::CreateInstance(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  auto* obj = new (std::nothrow) CTarvexImp();
  if (obj == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = obj->QueryInterface(riid, ppv);
  obj->Release();
  return hr;
}

STDMETHODIMP CTarvexImp::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ITarvexImp) {
    *ppv = static_cast<ITarvexImp*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CTarvexImp::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) CTarvexImp::Release() {
  const ULONG left = --m_refs;
  if (left == 0) {
    FinalRelease();
    delete this;
  }
  return left;
}

STDMETHODIMP CTarvexImp::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

STDMETHODIMP CTarvexImp::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

STDMETHODIMP CTarvexImp::GetIDsOfNames(REFIID, LPOLESTR* names, UINT nameCount, LCID, DISPID* dispIds) {
  static const vlx::com::DispatchMember kMembers[] = {{L"UpdateChannelConfig", 1}};
  return vlx::com::DispatchIdsOfNames(kMembers, 1, names, nameCount, dispIds);
}

STDMETHODIMP CTarvexImp::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO*, UINT*) {
  if (member != 1 || (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  if (params == nullptr || params->cArgs != 1 || params->cNamedArgs != 0) return DISP_E_BADPARAMCOUNT;
  if (result != nullptr) VariantInit(result);
  return UpdateChannelConfig(params->rgvarg[0]);
}

HRESULT CTarvexImp::XmlAttributeToString(IXMLDOMNode* node, const wchar_t* attribute, std::wstring* text) {
  text->clear();
  CComPtr<IXMLDOMNode> attr;
  BSTR expr = SysAllocString((std::wstring(L"@") + attribute).c_str());
  HRESULT hr = node->selectSingleNode(expr, &attr);
  SysFreeString(expr);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE || attr == nullptr) return S_FALSE;
  VARIANT value;
  VariantInit(&value);
  hr = attr->get_nodeValue(&value);
  if (SUCCEEDED(hr) && value.vt != VT_BSTR) hr = VariantChangeType(&value, &value, 0, VT_BSTR);
  if (SUCCEEDED(hr) && value.vt == VT_BSTR && value.bstrVal != nullptr) *text = value.bstrVal;
  VariantClear(&value);
  return hr;
}

STDMETHODIMP CTarvexImp::UpdateChannelConfig(VARIANT vtCfgXml) {
  VLX_BEGIN_METHOD(entry, L"CTarvexImp::UpdateChannelConfig");
  if (vtCfgXml.vt != VT_DISPATCH || vtCfgXml.pdispVal == nullptr) {
    entry = E_INVALIDARG;
  }
  CComPtr<IXMLDOMDocument2> doc;
  entry = vtCfgXml.pdispVal->QueryInterface(IID_IXMLDOMDocument2, doc.out());
  {
    std::lock_guard<std::mutex> guard(m_configLock);
    VariantClear(&m_config);
    VariantCopy(&m_config, &vtCfgXml);
    m_configReceived = true;
  }
  std::lock_guard<std::recursive_mutex> lock(m_lock);

  auto select = [&](IXMLDOMNode* from, const wchar_t* path, IXMLDOMNode** out, int line) {
    if (from == nullptr) return;  // a node that does not exist leaves its attributes absent
    BSTR expr = SysAllocString(path);
    const HRESULT hr = from->selectSingleNode(expr, out);
    SysFreeString(expr);
    if (FAILED(hr)) {
      entry.SetLocation(kSource, line);
      entry = hr;
    }
  };
  auto attribute = [&](IXMLDOMNode* node, const wchar_t* name, std::wstring* text, int line) {
    text->clear();
    if (node == nullptr) return false;
    const HRESULT hr = XmlAttributeToString(node, name, text);
    if (FAILED(hr)) {
      entry.SetLocation(kSource, line);
      entry = hr;
    }
    return hr == S_OK;
  };

  CComPtr<IXMLDOMNode> reference, channelNode, proxy, mpeg4, aac;
  std::wstring text;
  select(doc, L"./Config/System/SystemVideoReference", &reference, __LINE__);
  attribute(reference, L"referenceStandard", &text, __LINE__);
  const vlx::FrameRate frameRate = vlx::FrameRate::OfFamily(Is60HzFamily(VideoFormatFromName(text.c_str())));
  select(doc, L"./Config/Channel", &channelNode, __LINE__);
  int index = 0;
  if (attribute(channelNode, L"channelIndex", &text, __LINE__) && (!ParseChannelIndex(text, &index) || index > 3)) {
    // A channel outside 1 to 4 would write beyond "VMSharedMem"; nothing is applied.
    entry.LogError(E_INVALIDARG, kSource, __LINE__,
                   L"Chan%d: UpdateChannelConfig(): channelIndex '%s' is not a channel index from 0 to 3; the "
                   L"configuration is refused",
                   m_cfg.channel, text.c_str());
    return E_INVALIDARG;
  }
  if (m_controller != nullptr && index + 1 != m_cfg.channel) {
    // An object serves one channel for its life; another channel needs another object.
    entry.LogError(E_INVALIDARG, kSource, __LINE__,
                   L"Chan%d: UpdateChannelConfig(): the document names channel %d, but this object serves channel %d "
                   L"and a running object does not change its channel; the configuration is refused",
                   m_cfg.channel, index + 1, m_cfg.channel);
    return E_INVALIDARG;
  }
  m_cfg.frameRate = frameRate;
  m_cfg.channel = index + 1;

  select(doc, L"./Config/Channel/Proxy", &proxy, __LINE__);
  ChannelConfig next = m_cfg;
  static const wchar_t* const kFlags[] = {L"enabled", L"streamEnabled", L"sceneEnabled"};
  bool* const flags[] = {&next.proxyEnabled, &next.streamingEnabled, &next.sceneEnabled};
  for (int i = 0; i < 3; ++i) {
    if (!attribute(proxy, kFlags[i], &text, __LINE__)) {
      entry.Trace(L"C%d: UpdateChannelConfig(): No '%s' attribute in DOM document. Return for now", m_cfg.channel,
                  kFlags[i]);
      return S_FALSE;
    }
    *flags[i] = text == L"true";
  }
  attribute(proxy, L"videoSize", &next.videoSize, __LINE__);
  attribute(proxy, L"minSceneLength", &text, __LINE__);
  const int minScene = LeadingInt(text);
  select(proxy, L"./Mpeg4", &mpeg4, __LINE__);
  attribute(mpeg4, L"fDataRate", &text, __LINE__);
  const std::wstring videoRate = text;
  select(proxy, L"./AAC", &aac, __LINE__);
  attribute(aac, L"fDataRate", &text, __LINE__);
  if (!Rate(videoRate, 1024.0 * 1024.0, &next.videoBitRate) || !Rate(text, 1024.0, &next.audioBitRate)) {
    entry.LogError(E_INVALIDARG, kSource, __LINE__,
                   L"C%d: UpdateChannelConfig(): data rate '%s' (Mpeg4) or '%s' (AAC) is out of range; the "
                   L"configuration is refused",
                   m_cfg.channel, videoRate.c_str(), text.c_str());
    return E_INVALIDARG;
  }
  next.minSceneLength = next.sceneEnabled ? minScene : 0;

  if (m_controller != nullptr) {
    HRESULT result = S_OK;
    {
      std::lock_guard<std::mutex> guard(m_configLock);
      if (m_configReceived && FAILED(m_controller->SetConfigXml(m_config))) {
        entry.LogError(E_FAIL, kSource, __LINE__, L"Chan%d: ChannelCtrlObj:UpdateChannelConfig() SetConfigXml failed",
                       m_cfg.channel);
        result = E_FAIL;
      }
    }
    // The stored scene length is compared with the document's before the scene rule.
    const bool differs = next.proxyEnabled != m_cfg.proxyEnabled || next.streamingEnabled != m_cfg.streamingEnabled ||
                         !SameTextIgnoringCase(next.videoSize, m_cfg.videoSize) ||
                         next.sceneEnabled != m_cfg.sceneEnabled || minScene != m_cfg.minSceneLength ||
                         next.videoBitRate != m_cfg.videoBitRate || next.audioBitRate != m_cfg.audioBitRate;
    if (differs) {
      m_cfg = next;
      entry = Update();
    }
    return FAILED(result) ? result : entry.GetError();
  }
  m_cfg = next;
  entry = Start();
  return entry.GetError();
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CTarvexImp::Start() {
  VLX_BEGIN_METHOD(entry, L"CTarvexImp::Start");
  const int ch = m_cfg.channel;
  pid_t holder = 0;
  std::string why;
  switch (m_claim.Claim(ch, &holder, &why)) {
    case tarvex::CChannelClaim::Outcome::Claimed:
      break;
    case tarvex::CChannelClaim::Outcome::Busy:
      // Nothing of the running channel is touched: not its buffer, record, ring or engine.
      entry.LogError(TARVEX_E_CHANNEL_BUSY, kSource, __LINE__,
                     L"Chan%d: channel %d is already served by another channel object (host process %d); this "
                     L"object is refused",
                     ch, ch, static_cast<int>(holder));
      return TARVEX_E_CHANNEL_BUSY;
    case tarvex::CChannelClaim::Outcome::Failed:
      entry.LogError(E_FAIL, kSource, __LINE__, L"Chan%d: cannot claim channel %d: %S", ch, ch, why.c_str());
      return E_FAIL;
  }
  if (!m_running) {
    if (!m_dma) m_dma.reset(new (std::nothrow) CSysDmaBufAlloc());
    if (!m_dma) {
      entry.LogError(E_FAIL, kSource, __LINE__, L"Chan%d: Create CSysDmaBufAlloc object failed", ch);
      Stop();
      return E_FAIL;
    }
    const long size = m_dma->AllocFastReadOnlySysMemory(kDmaBytes, &m_bufferAddress, &m_deviceAddress, &m_bufferHandle);
    // What the allocation met on its way: names taken (and by whom), buffers of dead hosts reclaimed.
    std::string notes;
    for (const std::string& note : borlix::AllocationNotes()) notes += (notes.empty() ? "" : "; ") + note;
    if (size < kDmaBytes) {
      entry.LogError(E_FAIL, kSource, __LINE__,
                     L"Chan%d: Allocate Dma buffer failed, Request size %ld, allocated size %ld (%S)", ch, kDmaBytes,
                     size, notes.c_str());
      Stop();
      return E_FAIL;
    }
    if (!notes.empty()) entry.LogMsg(L"Chan%d: DMA buffer: %S", ch, notes.c_str());
    m_running = true;
  }
  Publish();
  auto* buffer = static_cast<BYTE*>(m_dma->BufferPointer(m_bufferHandle));
  m_controller = new (std::nothrow) ChannelCtrlObj(m_cfg, m_deviceAddress, buffer);
  if (m_controller == nullptr) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"Chan%d: Creating ChannelCtrlObj failed", ch);
    Stop();
    return E_FAIL;
  }
  {
    std::lock_guard<std::mutex> guard(m_configLock);
    if (m_configReceived && FAILED(m_controller->SetConfigXml(m_config))) {
      entry.LogError(E_FAIL, kSource, __LINE__, L"Chan%d: ChannelCtrlObj SetConfigXml failed", ch);
    }
  }
  m_controller->SetLinkObserver([this](ChannelCtrlObj::LinkState state) {
    m_claim.SetStatus("link " + vlx::text::ToUtf8(ChannelCtrlObj::LinkStateText(state)));
  });
  if (!m_controller->Start()) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"Chan%d: Start instance of ChannelCtrlObj failed", ch);
    Stop();
    return E_FAIL;
  }
  // The client learns whether its channel runs: a link or graph that fails at
  // the start fails the call (logged by the controller), and nothing stays.
  const HRESULT started = m_controller->AwaitStart(kStartWaitMs);
  if (FAILED(started)) {
    Stop();
    return started;
  }
  return S_OK;
  VLX_END_METHOD(entry);
  // Whatever ended Start early leaves nothing half started, and says so.
  Stop();
  return FAILED(entry.GetError()) ? entry.GetError() : E_FAIL;
}

void CTarvexImp::Publish() {
  if (m_sharedView == nullptr) {
    m_sharedMem = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kVmSharedMemBytes, L"VMSharedMem");
    const bool created = m_sharedMem != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    if (m_sharedMem != nullptr) {
      m_sharedView = static_cast<BYTE*>(MapViewOfFile(m_sharedMem, FILE_MAP_ALL_ACCESS, 0, 0, kVmSharedMemBytes));
    }
    if (m_sharedView == nullptr) return;
    if (created) std::memset(m_sharedView, 0, kVmSharedMemBytes);
    ClearLeftRecords();
  }
  const uint32_t record[4] = {1, m_bufferAddress, m_deviceAddress, static_cast<uint32_t>(kDmaBytes)};
  m_publishedChannel = m_cfg.channel;
  std::memcpy(m_sharedView + (m_publishedChannel - 1) * kVmRecordBytes, record, sizeof record);
}

// A record in use whose channel nobody serves was left by a host that died:
// its buffer is gone. It is cleared while its channel's claim is held here,
// so that a host starting that channel meanwhile cannot lose its record.
void CTarvexImp::ClearLeftRecords() {
  CVlxEntry entry(L"CTarvexImp::Start");
  for (int c = 1; c <= 4; ++c) {
    BYTE* record = m_sharedView + (c - 1) * kVmRecordBytes;
    uint32_t inUse = 0;
    std::memcpy(&inUse, record, sizeof inUse);
    if (c == m_cfg.channel || inUse == 0) continue;
    tarvex::CChannelClaim claim;
    pid_t holder = 0;
    std::string why;
    if (claim.Claim(c, &holder, &why) != tarvex::CChannelClaim::Outcome::Claimed) continue;
    std::memset(record, 0, 16);
    entry.LogMsg(L"Chan%d: the \"VMSharedMem\" record of channel %d was left by a host that ended; cleared",
                 m_cfg.channel, c);
  }
}

void CTarvexImp::ClearRecord() {
  if (m_sharedView == nullptr || m_publishedChannel == 0) return;
  std::memset(m_sharedView + (m_publishedChannel - 1) * kVmRecordBytes, 0, 16);
  m_publishedChannel = 0;
}

HRESULT CTarvexImp::Stop() {
  VLX_BEGIN_METHOD(entry, L"CTarvexImp::Stop");
  if (m_controller != nullptr) {
    m_controller->Stop();
    delete m_controller;
    m_controller = nullptr;
  }
  // Readers of "VMSharedMem" must never see a buffer that is gone.
  ClearRecord();
  if (m_dma && m_running) m_dma->FreeDmaBuf(m_bufferAddress, m_bufferHandle);
  m_dma.reset();
  m_running = false;
  m_claim.Release();
  VLX_END_METHOD(entry);
  return S_OK;
}

HRESULT CTarvexImp::Update() {
  VLX_BEGIN_METHOD(entry, L"CTarvexImp::Update");
  if (m_controller != nullptr) {
    const HRESULT hr = m_controller->Update(m_cfg);
    if (FAILED(hr)) {
      entry.LogError(E_FAIL, kSource, __LINE__, L"Chan%d: ChannelCtrlObj:Update() failed", m_cfg.channel);
      return hr;
    }
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

void CTarvexImp::FinalRelease() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  Stop();
  if (m_sharedView != nullptr) UnmapViewOfFile(m_sharedView);
  if (m_sharedMem != nullptr) CloseHandle(m_sharedMem);
  m_sharedView = nullptr;
  m_sharedMem = nullptr;
}
