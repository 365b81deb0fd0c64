// The RTP sink stand-in: Receive only copies; each pin's writer thread writes
// its stream to its file in order.
#include "RtpSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "vlx/output_file.h"
#include "win/machine.h"
#include "win/text.h"

namespace {
constexpr WORD kWaveFormatRawAac = 0x00FF;
constexpr size_t kVih2Size = sizeof(VIDEOINFOHEADER2);
constexpr size_t kWaveFormatSize = 18;
constexpr size_t kAdtsHeader = 7;
constexpr size_t kMaxAdtsFrame = 0x1FFF;
constexpr size_t kMaxName = 64;

// ADTS header (no CRC) for one access unit of length bytes, from the
// AudioSpecificConfig: object type, rate index, channels.
void AdtsHeader(const BYTE asc[2], size_t length, BYTE out[kAdtsHeader]) {
  const size_t frame = length + kAdtsHeader;
  const unsigned objectType = asc[0] >> 3;
  const unsigned rateIndex = ((asc[0] & 0x07u) << 1) | (asc[1] >> 7);
  const unsigned channels = (asc[1] >> 3) & 0x0Fu;
  out[0] = 0xFF;
  out[1] = 0xF1;
  out[2] = static_cast<BYTE>(((objectType - 1) << 6) | (rateIndex << 2) | (channels >> 2));
  out[3] = static_cast<BYTE>(((channels & 3) << 6) | (frame >> 11));
  out[4] = static_cast<BYTE>((frame >> 3) & 0xFF);
  out[5] = static_cast<BYTE>(((frame & 7) << 5) | 0x1F);
  out[6] = 0xFC;
}
}  // namespace

bool CBlockWriter::Open(const std::string& path) {
  Close();
  // A new file of its own at the name (what stood there is replaced, never
  // written through), written as the stream comes.
  vlx::cli::CReplacingOutput file(path, 0644);
  std::string why;
  if (!file.Open(&why) || !file.Publish(&why)) return false;
  const int fd = file.ReleaseFd();
  m_file = fdopen(fd, "wb");
  if (m_file == nullptr) {
    close(fd);
    return false;
  }
  m_closing = false;
  m_failed = false;
  m_thread = std::thread([this] { Run(); });
  return true;
}

void CBlockWriter::Push(std::vector<BYTE> block) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_file == nullptr) return;
  m_queue.push_back(std::move(block));
  m_wake.notify_one();
}

void CBlockWriter::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [&] { return !m_queue.empty() || m_closing; });
    if (m_queue.empty()) break;
    std::vector<BYTE> block = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    if (std::fwrite(block.data(), 1, block.size(), m_file) != block.size()) m_failed = true;
    lock.lock();
  }
}

void CBlockWriter::Close() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_file == nullptr) return;
    m_closing = true;
    m_wake.notify_one();
  }
  m_thread.join();
  std::fclose(m_file);
  m_file = nullptr;
}

class CRtpSink::CInput : public CBaseInputPin {
 public:
  CInput(CRtpSink* sink, CCritSec* lock, HRESULT* phr, const wchar_t* name, bool video)
      : CBaseInputPin(L"CRtpSink::CInput", sink, lock, phr, name), m_sink(sink), m_video(video) {}

  HRESULT CheckMediaType(const CMediaType* mt) override {
    if (m_video) {
      return mt->majortype == MEDIATYPE_Video && mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= kVih2Size
                 ? S_OK
                 : VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx ||
        mt->cbFormat < kWaveFormatSize + 2) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    WORD tag = 0;
    std::memcpy(&tag, mt->pbFormat, sizeof tag);
    return tag == kWaveFormatRawAac ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT CompleteConnect(IPin* receivePin) override {
    HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    if (FAILED(hr)) return hr;
    // The files come with the first sample: a stream that never carries one
    // (the second stream of a one-stream channel) leaves no empty file behind.
    if (m_video) {
      // The decoder configuration follows the VIDEOINFOHEADER2.
      m_config.assign(m_mt.pbFormat + kVih2Size, m_mt.pbFormat + m_mt.cbFormat);
    } else {
      std::memcpy(m_asc, m_mt.pbFormat + kWaveFormatSize, 2);
    }
    return S_OK;
  }

  HRESULT BreakConnect() override {
    m_writer.Close();
    m_opened = false;
    m_waiting.clear();
    m_waitingBytes = 0;
    return CBaseInputPin::BreakConnect();
  }

  HRESULT Active() override {
    m_ended = false;
    return CBaseInputPin::Active();
  }

  bool Ended() { return m_ended || !IsConnected(); }

  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

  STDMETHODIMP Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    const long length = sample->GetActualDataLength();
    if (length <= 0) return S_OK;
    std::vector<BYTE> block;
    if (m_video) {
      block.assign(data, data + length);
    } else {
      if (static_cast<size_t>(length) + kAdtsHeader > kMaxAdtsFrame) return E_INVALIDARG;
      block.resize(kAdtsHeader + static_cast<size_t>(length));
      AdtsHeader(m_asc, static_cast<size_t>(length), block.data());
      std::memcpy(block.data() + kAdtsHeader, data, static_cast<size_t>(length));
    }
    return Write(std::move(block));
  }

  // Opens the file at the stream's first sample. A stream is there once it
  // carries pictures: audio that comes first (an encoder flushing at the end of
  // a stream that never carried anything) waits in memory, and is written when
  // the pictures come or, past kMaxWaitingAudio, on its own.
  HRESULT Write(std::vector<BYTE> block) {
    if (!m_opened && !m_video && !m_sink->VideoOpened() && m_waitingBytes + block.size() <= kMaxWaitingAudio) {
      m_waitingBytes += block.size();
      m_waiting.push_back(std::move(block));
      return S_OK;
    }
    if (!m_opened) {
      std::string path;
      const HRESULT hr = m_sink->PathFor(m_video ? ".m4v" : ".aac", &path);
      if (FAILED(hr)) return hr;
      if (!m_writer.Open(path)) return HRESULT_FROM_WIN32(ERROR_CANTWRITE);
      m_opened = true;
      if (m_video) m_writer.Push(m_config);
      for (auto& waiting : m_waiting) m_writer.Push(std::move(waiting));
      m_waiting.clear();
      m_waitingBytes = 0;
    }
    m_writer.Push(std::move(block));
    return S_OK;
  }

  bool Opened() const { return m_opened; }

  // Like a renderer, the sink reports the graph complete once every connected input has ended.
  STDMETHODIMP EndOfStream() override {
    // Audio still waiting for the pictures goes out once they have come.
    if (!m_video && !m_waiting.empty() && m_sink->VideoOpened()) Write({});
    m_ended = true;
    m_sink->InputEnded();
    return S_OK;
  }

 private:
  CRtpSink* m_sink;
  bool m_video;
  BYTE m_asc[2] = {};
  static constexpr size_t kMaxWaitingAudio = 256 * 1024;
  std::vector<BYTE> m_config;
  std::atomic<bool> m_opened{false};
  std::vector<std::vector<BYTE>> m_waiting;
  size_t m_waitingBytes = 0;
  std::atomic<bool> m_ended{false};
  CBlockWriter m_writer;
};

bool CRtpSink::VideoOpened() const { return m_video->Opened(); }

void CRtpSink::InputEnded() {
  CAutoLock guard(&m_eosLock);
  if (m_completeSent || !m_video->Ended() || !m_audio->Ended()) return;
  m_completeSent = true;
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

STDMETHODIMP CRtpSink::Pause() {
  {
    CAutoLock guard(&m_eosLock);
    if (m_State == State_Stopped) m_completeSent = false;
  }
  return CBaseFilter::Pause();
}

CUnknown* CRtpSink::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* sink = new (std::nothrow) CRtpSink(outer, phr);
  if (sink == nullptr) *phr = E_OUTOFMEMORY;
  return sink;
}

CRtpSink::CRtpSink(IUnknown* outer, HRESULT* phr) : CBaseFilter(L"CRtpSink", outer, &m_lock, CLSID_RtpSinkFilter) {
  VariantInit(&m_config);
  m_video = new CInput(this, &m_lock, phr, kRtpSinkVideoPin, true);
  m_audio = new CInput(this, &m_lock, phr, kRtpSinkAudioPin, false);
}

CRtpSink::~CRtpSink() {
  delete m_video;
  delete m_audio;
  VariantClear(&m_config);
}

CBasePin* CRtpSink::GetPin(int n) {
  if (n == 0) return m_video;
  if (n == 1) return m_audio;
  return nullptr;
}

STDMETHODIMP CRtpSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  if (riid == IID_IRtpSinkEnable) return GetInterface(static_cast<IRtpSinkEnable*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CRtpSink::SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) {
  if (name == nullptr) return E_POINTER;
  const size_t n = std::wcslen(name);
  if (n == 0 || n > kMaxName) return E_INVALIDARG;
  for (size_t i = 0; i < n; ++i) {
    const wchar_t c = name[i];
    if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_')) {
      return E_INVALIDARG;
    }
  }
  CAutoLock guard(&m_lock);
  m_name = name;
  return S_OK;
}

STDMETHODIMP CRtpSink::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) {
  if (name == nullptr) return E_POINTER;
  CAutoLock guard(&m_lock);
  const size_t bytes = (m_name.size() + 1) * sizeof(wchar_t);
  *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (*name == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*name, m_name.c_str(), bytes);
  if (mt != nullptr) std::memset(mt, 0, sizeof *mt);
  return S_OK;
}

STDMETHODIMP CRtpSink::SetRTPStreaming(BOOL enable) {
  m_streaming = enable;
  return S_OK;
}

STDMETHODIMP CRtpSink::SetConfigXml(const VARIANT* config) {
  if (config == nullptr) return E_POINTER;
  CAutoLock guard(&m_lock);
  VariantClear(&m_config);
  return VariantCopy(&m_config, config);
}

HRESULT CRtpSink::PathFor(const char* extension, std::string* path) {
  CAutoLock guard(&m_lock);
  if (m_name.empty()) return E_UNEXPECTED;
  std::string folder;
  try {
    folder = vlx::machine::Folder() + "/streams";
  } catch (const vlx::machine::UnsafeFolder&) {
    return E_ACCESSDENIED;  // the machine folder's check has said why
  }
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  *path = folder + "/" + vlx::text::ToUtf8(m_name) + extension;
  return S_OK;
}
