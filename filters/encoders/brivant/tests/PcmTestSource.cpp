// The PCM test source: each track pin offers one mono 48 kHz type and pushes
// exactly the packets the test hands it, with the times and type it chose.
#include "PcmTestSource.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

// The class id the source filter reports.
const GUID CLSID_PcmTestSource = {0x5B1D7A40, 0x2C6E, 0x4F1B, {0x9D, 0x3A, 0x6E, 0x21, 0x7C, 0x44, 0x0B, 0x01}};

// Fills a mono 48 kHz PCM type of the given width, with average rate and block align derived from
// it. For example, 16 bits gives 96000 bytes/s and a block align of 2. It is used both for the
// pin's only offered type and for types attached to samples.
void FillTrackType(CMediaType* type, int bits) {
  type->InitMediaType();
  type->SetType(&MEDIATYPE_Audio);
  type->SetSubtype(&MEDIASUBTYPE_PCM);
  type->SetFormatType(&FORMAT_WaveFormatEx);
  type->SetVariableSize();
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = 1;
  wfx.nSamplesPerSec = 48000;
  wfx.nAvgBytesPerSec = static_cast<DWORD>(bits * 48000 / 8);
  wfx.nBlockAlign = static_cast<WORD>(bits / 8);
  wfx.wBitsPerSample = static_cast<WORD>(bits);
  wfx.cbSize = 0;
  type->SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx));
}

}  // namespace

// One output pin per track. m_streamTime is the start time SendIndexed gives the pin's next
// packet.
class CPcmTestSource::CPin : public CBaseOutputPin {
 public:
  CPin(CPcmTestSource* filter, CCritSec* lock, HRESULT* phr, const wchar_t* name, int bits, LONG buffers,
       LONG bufferBytes)
      : CBaseOutputPin(L"CPcmTestSource::CPin", filter, lock, phr, name),
        m_bits(bits),
        m_buffers(buffers),
        m_bufferBytes(bufferBytes) {}

  // Any PCM audio is accepted whatever its format block, which lets a test connect downstream pins
  // of other widths. All other types get S_FALSE.
  HRESULT CheckMediaType(const CMediaType* type) override {
    return type->majortype == MEDIATYPE_Audio && type->subtype == MEDIASUBTYPE_PCM ? S_OK : S_FALSE;
  }
  // Position 0 is the only type offered.
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    FillTrackType(type, m_bits);
    return S_OK;
  }
  // Asks for the count and size the test chose. An alignment of 0 is raised to 1 so that the
  // properties carry a valid alignment. The properties actually granted are discarded, and the
  // result is SetProperties' own.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
    props->cBuffers = m_buffers;
    props->cbBuffer = m_bufferBytes;
    if (props->cbAlign == 0) props->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(props, &actual);
  }

  // GetDeliveryBuffer waits for a free buffer, which is how a full downstream queue holds the test
  // thread back. Bytes beyond the buffer's size are cut off. Times, media times (index, index + 1)
  // and an attached type are set only when the packet asks for them. The result is the downstream
  // Receive.
  HRESULT Send(const Packet& p) {
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const size_t n = std::min<size_t>(p.bytes.size(), static_cast<size_t>(sample->GetSize()));
    if (n > 0) std::memcpy(data, p.bytes.data(), n);
    sample->SetActualDataLength(static_cast<LONG>(n));
    if (p.times) {
      REFERENCE_TIME s = p.times->first;
      REFERENCE_TIME e = p.times->second;
      sample->SetTime(&s, &e);
    }
    if (p.mediaIndex) {
      LONGLONG s = *p.mediaIndex;
      LONGLONG e = s + 1;
      sample->SetMediaTime(&s, &e);
    }
    if (p.attachBits != 0) {
      CMediaType type;
      FillTrackType(&type, p.attachBits);
      sample->SetMediaType(&type);
    }
    hr = Deliver(sample);
    sample->Release();
    return hr;
  }

  REFERENCE_TIME m_streamTime = 0;

 private:
  int m_bits;
  LONG m_buffers;
  LONG m_bufferBytes;
};

// The object comes back with one reference, the caller's.
CPcmTestSource* CPcmTestSource::Create(int tracks, int bitsPerSample, LONG buffers, LONG bufferBytes) {
  auto* s = new CPcmTestSource(tracks, bitsPerSample, buffers, bufferBytes);
  s->NonDelegatingAddRef();
  return s;
}

CPcmTestSource::CPcmTestSource(int tracks, int bitsPerSample, LONG buffers, LONG bufferBytes)
    : CBaseFilter(L"CPcmTestSource", nullptr, &m_lock, CLSID_PcmTestSource) {
  for (int t = 0; t < tracks; ++t) {
    wchar_t name[16];
    std::swprintf(name, 16, L"Out%d", t);
    HRESULT hr = S_OK;
    m_pins.push_back(new CPin(this, &m_lock, &hr, name, bitsPerSample, buffers, bufferBytes));
  }
}

CPcmTestSource::~CPcmTestSource() {
  for (CPin* p : m_pins) delete p;
}

int CPcmTestSource::GetPinCount() { return static_cast<int>(m_pins.size()); }

// An out-of-range index gives nullptr, so OutputPin also returns null for a track that does not
// exist.
CBasePin* CPcmTestSource::GetPin(int n) {
  return n >= 0 && n < static_cast<int>(m_pins.size()) ? m_pins[static_cast<size_t>(n)] : nullptr;
}

IPin* CPcmTestSource::OutputPin(int track) { return static_cast<CPin*>(GetPin(track)); }

// at() throws std::out_of_range for a bad track.
HRESULT CPcmTestSource::Send(int track, const Packet& packet) {
  return m_pins.at(static_cast<size_t>(track))->Send(packet);
}

// The duration always counts 2 bytes per sample, whatever the pin's width. For example, 3840 bytes
// is 1920 samples, giving 1920 * 10000000 / 48000 = 400000. The pin's time advances before the
// send, even if the send then fails.
HRESULT CPcmTestSource::SendIndexed(int track, uint32_t index, const std::vector<BYTE>& bytes) {
  CPin* pin = m_pins.at(static_cast<size_t>(track));
  const int bytesPerSample = 2;
  const REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(bytes.size() / bytesPerSample) * 10000000 / 48000;
  Packet p;
  p.bytes = bytes;
  p.times = std::make_pair(pin->m_streamTime, pin->m_streamTime + duration);
  p.mediaIndex = index;
  pin->m_streamTime += duration;
  return pin->Send(p);
}

// End of stream goes straight to the peer input pin instead of through a sample. ConnectedTo's
// reference on the peer is released after the call.
HRESULT CPcmTestSource::SendEndOfStream(int track) {
  IPin* peer = nullptr;
  if (m_pins.at(static_cast<size_t>(track))->ConnectedTo(&peer) != S_OK || peer == nullptr) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = peer->EndOfStream();
  peer->Release();
  return hr;
}

// Little-endian: -2 (0xFFFE) becomes the bytes 0xFE 0xFF.
std::vector<BYTE> Pcm16(const std::vector<int16_t>& samples) {
  std::vector<BYTE> out(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    out[2 * i] = static_cast<BYTE>(static_cast<uint16_t>(samples[i]) & 0xFF);
    out[2 * i + 1] = static_cast<BYTE>(static_cast<uint16_t>(samples[i]) >> 8);
  }
  return out;
}

std::vector<BYTE> Pcm16Constant(int16_t value, size_t count) { return Pcm16(std::vector<int16_t>(count, value)); }

// The phase comes from the absolute sample index, so packets with consecutive `first` values join
// without a break. For example, first = 48000 is t = 1 s.
std::vector<int16_t> Sine(double freq, double amplitude, int64_t first, size_t count) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(first + static_cast<int64_t>(i)) / 48000.0;
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * freq * t)));
  }
  return out;
}
