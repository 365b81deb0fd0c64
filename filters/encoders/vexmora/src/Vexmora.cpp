// CVexmora: construction, the configuration interface and media-type
// negotiation.
#include "Vexmora.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "vlx/FrameRate.h"
#include "win/registry.h"

namespace {

constexpr const wchar_t* kProxyKey = L"Software\\Marquent Group\\Proxy";
// Largest input picture accepted (the source's buffers hold 512 x 288).
constexpr int kMaxInputDimension = 4096;

}  // namespace

CUnknown* CVexmora::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) CVexmora(outer, phr);
  if (filter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

CVexmora::CVexmora(IUnknown* outer, HRESULT* phr) : CTransformFilter(L"CVexmora", outer, CLSID_Vexmora) {
  bool completed = false;
  VLX_BEGIN_METHOD(entry, L"CVexmora::CVexmora");
  // The JPEG encoder stands where the imaging library's start-up stood: without
  // it no thumbnail can be made, and the filter is not created.
  if (!m_thumbnails.StartJpegEncoder()) {
    ThrowError(entry, E_FAIL, VLX_HERE, L"MP4 Encoder failed to init GDIPlus engine");
  }
  // Switches are read with read-only access; missing, not a DWORD or 0: off.
  m_debug = vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Debug", 0) != 0;
  m_statisticsWanted = vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"DebugForStreaming", 0) != 0;
  if (!m_statistics.HasSemaphore()) {
    ThrowError(entry, HRESULT_FROM_WIN32(GetLastError()), VLX_HERE,
               L"MP4 Encoder failed to create the statistics semaphore");
  }
  completed = true;
  VLX_END_METHOD(entry);
  if (!completed && phr != nullptr) *phr = entry.GetError();
}

CVexmora::~CVexmora() = default;

STDMETHODIMP CVexmora::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IVexmoraConfig) return GetInterface(static_cast<IVexmoraConfig*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---- IVexmoraConfig ------------------------------------------------------------------

STDMETHODIMP CVexmora::ConfigEncoderOutput(int profileLevel, int videoBitrate) {
  HRESULT result = S_OK;
  bool completed = false;
  VLX_BEGIN_METHOD(entry, L"CVexmora::ConfigEncoderOutput");
  if (profileLevel != m_profileLevel.load()) {
    m_profileLevel = profileLevel;
    const vexmora::PictureSize size = vexmora::OutputSizeFor(m_videoStandard.load());
    m_outputWidth = size.width;
    m_outputHeight = size.height;
    entry.Trace(
        L"C%d S%d: MP4ENCODER::ConfigEncoderOutput: destWidth=%d, destHeight=%d, profileLevel=%d, videoStandard=%d",
        m_channel.load(), m_stream.load(), size.width, size.height, profileLevel,
        static_cast<int>(m_videoStandard.load()));
    m_sizeChanged = true;
  }
  if (videoBitrate <= 0) {
    // The encoder cannot run at it: the running rate stays, while the
    // profile level above has taken effect.
    ThrowError(entry, E_INVALIDARG, VLX_HERE, L"C%d S%d: MP4ENCODER: ConfigEncoderOutput: video bitrate %d refused",
               m_channel.load(), m_stream.load(), videoBitrate);
  }
  if (videoBitrate != m_videoBitrate.load()) {
    entry.Trace(L"C%d S%d: MP4ENCODER: ConfigEncoderOutput: new video bitrate is %d", m_channel.load(), m_stream.load(),
                videoBitrate);
    m_videoBitrate = videoBitrate;
    m_bitrateChanged = true;
  }
  completed = true;
  VLX_END_METHOD(entry);
  return completed ? result : entry.GetError();
}

STDMETHODIMP CVexmora::ConfigChanInfo(int channel, int stream, double frameRate) {
  VLX_BEGIN_METHOD(entry, L"CVexmora::ConfigChanInfo");
  // Not while a sample is being encoded: the ring changes under the writer.
  CAutoLock lock(&m_csReceive);
  m_channel = channel;
  m_stream = stream;
  m_frameRate = frameRate;
  m_continuity.SetFieldRate(vlx::FrameRate::OfNominal(frameRate).FieldRate());
  m_preparedUnused = false;  // a new ring (and rate) wants a new preparation
  // A ring that cannot be created is logged by the writer; the filter encodes
  // and delivers without it.
  m_ring.Create(channel, stream);
  VLX_END_METHOD(entry);
  return S_OK;
}

STDMETHODIMP CVexmora::EnableProxyFile(BOOL enable) {
  m_proxyFileEnabled = enable == 1;
  return S_OK;
}

STDMETHODIMP CVexmora::EnableSceneChange(int seconds) {
  m_minSceneSeconds = seconds;
  return S_OK;
}

// ---- Negotiation ----------------------------------------------------------------------

bool CVexmora::CanPerformEncode(const CMediaType* mt, CVlxEntry& entry) {
  if (*mt->Type() != MEDIATYPE_Video) {
    entry.LogMsg(L"CanPerformEncode: mediatype is not MEDIATYPE_Video");
    return false;
  }
  if (*mt->Subtype() != MEDIASUBTYPE_UYVY && *mt->Subtype() != MEDIASUBTYPE_YUY2) {
    entry.LogMsg(L"CanPerformEncode: mediaSubType is not MEDIASUBTYPE_UYVY or MEDIASUBTYPE_YUY2");
    return false;
  }
  return true;
}

HRESULT CVexmora::CheckInputType(const CMediaType* mtIn) {
  if (mtIn == nullptr) return E_POINTER;
  HRESULT result = S_OK;
  bool completed = false;
  VLX_BEGIN_METHOD(entry, L"CVexmora::CheckInputType");
  // Preparation replaces what the streaming thread uses.
  CAutoLock lock(&m_csReceive);
  if (*mtIn->FormatType() != FORMAT_VideoInfo2) return E_INVALIDARG;
  if (!CanPerformEncode(mtIn, entry)) {
    entry.LogMsg(L"Cannot perform encode.");
    return E_FAIL;
  }
  if (mtIn->Format() == nullptr || mtIn->FormatLength() < sizeof(VIDEOINFOHEADER2)) {
    entry.LogMsg(L"C%d S%d: CheckInputType. Format block of %u bytes is too short for VIDEOINFOHEADER2",
                 m_channel.load(), m_stream.load(), mtIn->FormatLength());
    return E_INVALIDARG;
  }
  VIDEOINFOHEADER2 vih;
  std::memcpy(&vih, mtIn->Format(), sizeof vih);
  int width = vih.rcSource.right;
  int height = vih.rcSource.bottom;
  if (width <= 0 || height <= 0) {
    // An empty source rectangle stands for the whole picture.
    width = vih.bmiHeader.biWidth;
    // Negated in 64 bits: a height of INT_MIN has no positive int.
    const int64_t rawHeight = vih.bmiHeader.biHeight;
    height = static_cast<int>(std::min<int64_t>(rawHeight < 0 ? -rawHeight : rawHeight, INT_MAX));
  }
  if (width <= 0 || height <= 0 || width > kMaxInputDimension || height > kMaxInputDimension || width % 2 != 0) {
    entry.LogMsg(L"C%d S%d: CheckInputType. Input picture of %d x %d is not accepted", m_channel.load(),
                 m_stream.load(), width, height);
    return E_INVALIDARG;
  }

  m_isUyvy = *mtIn->Subtype() == MEDIASUBTYPE_UYVY;
  m_inputWidth = width;
  m_inputHeight = height;
  m_avgTimePerFrame = vih.AvgTimePerFrame;

  const DWORD control = vih.dwControlFlags;
  if ((control & AMCONTROL_USED) == 0) {
    entry.LogMsg(L"C%d S%d: CheckInputType. But control flag is not set in the Media Type", m_channel.load(),
                 m_stream.load());
  } else if ((control & (AMCONTROL_PAD_TO_4x3 | AMCONTROL_PAD_TO_16x9)) != 0) {
    m_is16x9 = (control & AMCONTROL_PAD_TO_4x3) == 0 ? 1 : 0;
  } else {
    entry.LogMsg(L"C%d S%d: CheckInputType. But can not find out if input frame is 16X9 or 4X3", m_channel.load(),
                 m_stream.load());
  }

  // The first sample of a run carries the type the connection agreed on. An
  // encoder prepared for exactly that type and settings, that has taken no
  // sample since, is ready as it is: preparing it again would only stall the
  // first frame of every stream.
  if (m_preparedUnused && m_preparedType == *mtIn && !m_sizeChanged && !m_bitrateChanged) return S_OK;
  m_preparedUnused = false;

  const vexmora::VideoStandard standard = vexmora::VideoStandardFor(m_inputWidth, m_inputHeight, m_is16x9 != 0);
  m_videoStandard = standard;
  const vexmora::PictureSize output = vexmora::OutputSizeFor(standard);
  m_outputWidth = output.width;
  m_outputHeight = output.height;

  const HRESULT hr = PrepareMPEG4Encoder();
  if (FAILED(hr)) return hr;

  // The ring header now describes the new stream, so a recording that runs
  // ends here (its readers see the stop) and the next sync point starts a new
  // one at frame 1 behind the new header: records never outlive their header.
  if (m_recording) {
    m_recording = false;
    m_ring.StopRecording();
  }
  m_ring.ResetFrameCounter();
  m_sizeChanged = false;
  m_bitrateChanged = false;
  m_inputAspectKnown = 1;
  m_aspectX = vih.dwPictAspectRatioX;
  m_aspectY = vih.dwPictAspectRatioY;
  m_preparedType = *mtIn;
  m_preparedUnused = true;
  completed = true;
  VLX_END_METHOD(entry);
  return completed ? result : entry.GetError();
}

HRESULT CVexmora::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (mtIn == nullptr || mtOut == nullptr) return E_POINTER;
  bool ok = false;
  VLX_BEGIN_METHOD(entry, L"CVexmora::CheckTransform");
  ok = CanPerformEncode(mtIn, entry);
  VLX_END_METHOD(entry);
  return ok ? S_OK : E_FAIL;
}

HRESULT CVexmora::BuildOutputType(CMediaType* mt, bool recordingStartVariant) {
  vexmora::ProxyVideoTypeParams params;
  params.size = {m_outputWidth.load(), m_outputHeight.load()};
  params.bitRate = vlx::proxyring::NominalBitRate(m_profileLevel.load());
  params.avgTimePerFrame = m_avgTimePerFrame;
  const bool wide = recordingStartVariant ? m_is16x9 != 0 : (params.size.width == 512 && params.size.height == 288);
  if (!recordingStartVariant && m_inputAspectKnown) {
    params.aspectX = m_aspectX;
    params.aspectY = m_aspectY;
  } else {
    params.aspectX = wide ? 16 : 4;
    params.aspectY = wide ? 9 : 3;
  }
  params.decoderConfig = m_decoderConfig.get();
  params.decoderConfigLength = m_decoderConfig ? m_decoderConfigLength : 0;
  return vexmora::BuildProxyVideoMediaType(params, mt);
}

HRESULT CVexmora::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (mt == nullptr) return E_POINTER;
  HRESULT result = S_OK;
  bool completed = false;
  VLX_BEGIN_METHOD(entry, L"CVexmora::GetMediaType");
  CAutoLock lock(&m_csReceive);
  result = BuildOutputType(mt, false);
  if (SUCCEEDED(result)) m_proposedType = *mt;
  completed = true;
  VLX_END_METHOD(entry);
  return completed ? result : entry.GetError();
}

HRESULT CVexmora::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (m_pInput == nullptr || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (allocator == nullptr || request == nullptr) return E_POINTER;
  HRESULT result = S_OK;
  bool completed = false;
  VLX_BEGIN_METHOD(entry, L"CVexmora::DecideBufferSize");
  request->cBuffers = kOutputBuffers;
  request->cbBuffer = kOutputBufferSize;
  request->cbPrefix = kPrefixSize;
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  result = allocator->SetProperties(request, &actual);
  if (SUCCEEDED(result)) {
    if (actual.cBuffers < kOutputBuffers || actual.cbBuffer < kOutputBufferSize) {
      result = E_FAIL;
    } else if (actual.cbPrefix < kPrefixSize) {
      // The timecode goes into the 8 bytes in front of every output sample's data.
      entry.LogMsg(L"C%d S%d: Output allocator grants a prefix of %d bytes; the timecode needs %d", m_channel.load(),
                   m_stream.load(), actual.cbPrefix, kPrefixSize);
      result = E_FAIL;
    } else {
      result = S_OK;
      m_outputPrefix = actual.cbPrefix;
    }
  }
  completed = true;
  VLX_END_METHOD(entry);
  return completed ? result : entry.GetError();
}

HRESULT CVexmora::StartStreaming() {
  // The timecode is read from the 8 bytes in front of each input sample's data;
  // an upstream allocator without them gives frames without timecode.
  m_inputPrefix = 0;
  IMemAllocator* allocator = nullptr;
  if (m_pInput != nullptr && SUCCEEDED(m_pInput->GetAllocator(&allocator)) && allocator != nullptr) {
    ALLOCATOR_PROPERTIES props{};
    if (SUCCEEDED(allocator->GetProperties(&props))) m_inputPrefix = props.cbPrefix;
    allocator->Release();
  }
  return S_OK;
}
