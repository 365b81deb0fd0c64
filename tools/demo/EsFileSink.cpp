// The elementary-stream sink: each frame is written whole in one unbuffered
// call, so a run ended at any moment leaves whole frames only; the first
// failed write is kept for WriteResult.
#include "EsFileSink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {
// {3C1E6A57-8B0D-4F2E-A6C4-7E93D1B5F208}: never registered; answers GetClassID only.
constexpr CLSID kEsFileSinkId = {0x3C1E6A57, 0x8B0D, 0x4F2E, {0xA6, 0xC4, 0x7E, 0x93, 0xD1, 0xB5, 0xF2, 0x08}};
// The only audio format tag OnConnect accepts; with any other tag the connection is refused with
// VFW_E_TYPE_NOT_ACCEPTED.
constexpr WORD kWaveFormatRawAac = 0x00FF;
constexpr size_t kVih2Size = sizeof(VIDEOINFOHEADER2);
// The size of a WAVEFORMATEX. The two AudioSpecificConfig bytes follow it, which is why
// CheckMediaType asks for at least 20 format bytes.
constexpr size_t kWaveFormatSize = 18;
constexpr size_t kAdtsHeader = 7;
// The ADTS frame length is a 13-bit field. A 7-byte header plus an 8185-byte payload gives 8192,
// which is above 8191 and is refused.
constexpr size_t kMaxAdtsFrame = 0x1FFF;
constexpr DWORD kErrorDiskFull = 112;  // ERROR_DISK_FULL
}  // namespace

// The sink's single input pin. It passes the connection, each sample and the end of stream to the
// sink's own handlers.
class CEsFileSink::CInput : public CBaseInputPin {
 public:
  CInput(CEsFileSink* sink, CCritSec* lock, HRESULT* phr)
      : CBaseInputPin(L"CEsFileSink::CInput", sink, lock, phr, L"In"), m_sink(sink) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    // The minimum sizes keep OnConnect's reads inside pbFormat, and keep cbFormat - kVih2Size from
    // wrapping.
    const bool video = mt->majortype == MEDIATYPE_Video && mt->formattype == FORMAT_VideoInfo2 &&
                       mt->cbFormat >= kVih2Size;
    const bool audio = mt->majortype == MEDIATYPE_Audio && mt->formattype == FORMAT_WaveFormatEx &&
                       mt->cbFormat >= kWaveFormatSize + 2;
    return (video || audio) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CompleteConnect(IPin* receivePin) override {
    HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    // OnConnect runs only once the base connection has succeeded, and a failure there fails the
    // whole connection.
    return FAILED(hr) ? hr : m_sink->OnConnect(m_mt);
  }
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
  STDMETHODIMP Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Any base result other than S_OK is handed back without writing anything.
    return hr != S_OK ? hr : m_sink->OnReceive(sample);
  }
  STDMETHODIMP EndOfStream() override {
    m_sink->OnEndOfStream();
    return S_OK;
  }

 private:
  CEsFileSink* m_sink;
};

// The new sink carries one reference, which belongs to the caller; main attaches it to a CComPtr.
CEsFileSink* CEsFileSink::Create(int fd) {
  auto* sink = new CEsFileSink(fd);
  sink->AddRef();
  return sink;
}

CEsFileSink::CEsFileSink(int fd) : CBaseFilter(L"CEsFileSink", nullptr, &m_lock, kEsFileSinkId), m_fd(fd) {
  HRESULT hr = S_OK;
  m_pin = new CInput(this, &m_lock, &hr);
}

CEsFileSink::~CEsFileSink() { delete m_pin; }

CBasePin* CEsFileSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }
IPin* CEsFileSink::InputPin() { return m_pin; }

HRESULT CEsFileSink::OnConnect(const CMediaType& mt) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // The stream starts with this connection, in a file that starts empty.
  if (m_fd < 0 || ::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) {
    return HRESULT_FROM_WIN32(ERROR_CANTWRITE);
  }
  m_connected = true;
  if (mt.majortype == MEDIATYPE_Video) {
    // ProxyVideoMediaType: the decoder configuration follows the VIDEOINFOHEADER2.
    m_adts = false;
    // For video, the bytes after the VIDEOINFOHEADER2 go out first. Audio writes nothing here and
    // only keeps the two config bytes for the ADTS headers.
    return Write(mt.pbFormat + kVih2Size, mt.cbFormat - kVih2Size);
  }
  WORD tag = 0;
  std::memcpy(&tag, mt.pbFormat, sizeof tag);
  if (tag != kWaveFormatRawAac) return VFW_E_TYPE_NOT_ACCEPTED;
  m_adts = true;
  std::memcpy(m_asc, mt.pbFormat + kWaveFormatSize, 2);
  return S_OK;
}

// Unbuffered, one frame a call: a run ended at any moment leaves whole frames only.
HRESULT CEsFileSink::Write(const void* data, size_t n) {
  const auto* bytes = static_cast<const BYTE*>(data);
  while (n != 0) {
    // Short writes loop on the remainder, and a write interrupted by a signal is retried.
    const ssize_t written = write(m_fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A full disk is said as such, with its remedy; any other failure as a write that failed.
      const bool full = written < 0 && (errno == ENOSPC || errno == EDQUOT);
      // Only the first failure is kept; every later Write returns that same result.
      if (SUCCEEDED(m_result)) m_result = HRESULT_FROM_WIN32(full ? kErrorDiskFull : ERROR_CANTWRITE);
      return m_result;
    }
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return S_OK;
}

HRESULT CEsFileSink::OnReceive(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_POINTER;
  const size_t length = static_cast<size_t>(sample->GetActualDataLength());
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_connected) return VFW_E_NOT_CONNECTED;
  if (length == 0) return S_OK;
  if (m_adts) {
    const size_t frame = length + kAdtsHeader;
    if (frame > kMaxAdtsFrame) return E_INVALIDARG;
    // ADTS header (no CRC) from the AudioSpecificConfig: object type, rate index, channels.
    const unsigned objectType = m_asc[0] >> 3;
    const unsigned rateIndex = ((m_asc[0] & 0x07u) << 1) | (m_asc[1] >> 7);
    const unsigned channels = (m_asc[1] >> 3) & 0x0Fu;
    const BYTE header[kAdtsHeader] = {
        0xFF, 0xF1, static_cast<BYTE>(((objectType - 1) << 6) | (rateIndex << 2) | (channels >> 2)),
        static_cast<BYTE>(((channels & 3) << 6) | (frame >> 11)), static_cast<BYTE>((frame >> 3) & 0xFF),
        static_cast<BYTE>(((frame & 7) << 5) | 0x1F), 0xFC};
    // The header and payload are joined so that one Write call holds the whole ADTS frame.
    std::vector<BYTE> whole(header, header + sizeof header);
    whole.insert(whole.end(), data, data + length);
    if (FAILED(Write(whole.data(), whole.size()))) return m_result;
  } else if (FAILED(Write(data, length))) {
    return m_result;
  }
  // The counts rise only after a successful write. The notify wakes WaitForSamples.
  ++m_samples;
  m_bytes += static_cast<long long>(length);
  m_changed.notify_all();
  return S_OK;
}

void CEsFileSink::OnEndOfStream() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Setting m_ended lets waiters return even when fewer samples than they asked for ever arrive.
  m_ended = true;
  m_changed.notify_all();
}

long CEsFileSink::Samples() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_samples;
}

long long CEsFileSink::Bytes() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_bytes;
}

HRESULT CEsFileSink::WriteResult() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_result;
}

bool CEsFileSink::WaitForSamples(long n, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Returns true when enough samples or the end of stream came within the time, and false only on
  // time-out.
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_samples >= n || m_ended; });
}
