// CVexmora: encoder preparation and the work done for every input sample.
//
// Frame numbers: while the channel records, the n-th input sample since the
// recording started is the framework's frame n - 1 and must become ring record
// n, and the fragments of the proxy file start at every fragment-length-th
// record with an I-VOP. So every sample of a recording codes exactly one
// picture and leaves exactly one record, also when it fails (the record is
// then empty), and the regular I-VOPs are placed by the record numbers.
#include <algorithm>
#include <cstring>

#include "Vexmora.h"

using vlx::codec::CodecStatus;
using vlx::codec::Mpeg4EncoderParams;
using vlx::codec::Mpeg4PictureInfo;
using vlx::codec::VopType;

namespace {

// MPEG-4 part 2 profile and level written into the visual object sequence
// header: profile_and_level_indication 0x94.
constexpr int kProfile = 9;
constexpr int kLevel = 4;

int Status(CodecStatus s) { return vlx::codec::StatusCode(s); }

DWORD PictureTypeFlags(VopType type) {
  switch (type) {
    case VopType::I:
      return vlx::proxyring::kPictureI;
    case VopType::P:
      return vlx::proxyring::kPictureP;
    case VopType::B:
      return vlx::proxyring::kPictureB;
    default:
      return vlx::proxyring::kPictureOther;
  }
}

}  // namespace

// ---- Preparation ------------------------------------------------------------------------

HRESULT CVexmora::PrepareMPEG4Encoder() {
  bool completed = false;
  VLX_BEGIN_METHOD(entry, L"CVexmora::PrepareMPEG4Encoder");
  const int ch = m_channel.load(), st = m_stream.load();
  if (!m_encoder) m_encoder = std::make_unique<vlx::codec::CMpeg4Encoder>();
  const int outWidth = m_outputWidth.load(), outHeight = m_outputHeight.load();
  entry.Trace(L"C%d S%d: Config MP4 Encoder: width=%d, height=%d", ch, st, outWidth, outHeight);

  const double frameRate = m_frameRate.load();
  const int iVopDistance = vexmora::FragmentLength(frameRate);
  Mpeg4EncoderParams params;
  params.width = outWidth;
  params.height = outHeight;
  params.frameRate = frameRate;
  params.bitRate = m_videoBitrate.load();
  params.iVopDistance = iVopDistance;
  params.profile = kProfile;
  params.level = kLevel;
  CodecStatus s = m_encoder->Init(params);
  if (s != CodecStatus::Ok) {
    ThrowError(entry, E_FAIL, VLX_HERE, L"C%d S%d: Init encoder with encoder parameters failed. status = %d", ch, st,
               Status(s));
  }
  m_iVopDistance = iVopDistance;
  EncoderRestarted();
  Mpeg4EncoderParams applied;
  s = m_encoder->GetParams(&applied);
  if (s != CodecStatus::Ok) {
    ThrowError(entry, E_FAIL, VLX_HERE, L"C%d S%d: Get encoder parameters failed. status = %d", ch, st, Status(s));
  }

  if (!m_decoderConfig) m_decoderConfig = std::make_unique<BYTE[]>(kDecoderConfigCapacity);
  size_t length = 0;
  s = m_encoder->GetHeaders(m_decoderConfig.get(), kDecoderConfigCapacity, &length);
  if (s != CodecStatus::Ok) {
    m_decoderConfigLength = 0;
    ThrowError(entry, E_FAIL, VLX_HERE, L"C%d S%d: Get encoder header data failed. status = %d", ch, st, Status(s));
  }
  m_decoderConfigLength = static_cast<DWORD>(length);

  s = m_pEncoderDataIn.Init(m_inputWidth, m_inputHeight);
  if (s != CodecStatus::Ok) {
    ThrowError(entry, E_FAIL, VLX_HERE, L"C%d S%d: Init encoder input data failed. width=%d, height=%d, status = %d",
               ch, st, m_inputWidth, m_inputHeight, Status(s));
  }

  if (outWidth != m_inputWidth || outHeight != m_inputHeight) {
    m_resize = true;
    if (m_debug) {
      entry.Trace(L"C%d S%d: Prepare MP4 Encoder: Resize, destWidth=%d, destHeigh=%d, srcWidth=%d, srcHeight=%d", ch,
                  st, outWidth, outHeight, m_inputWidth, m_inputHeight);
    }
    s = m_pEncoderResizedDataIn.Init(outWidth, outHeight);
    if (s != CodecStatus::Ok) {
      m_resize = false;
      ThrowError(entry, E_FAIL, VLX_HERE, L"C%d S%d: MP4Encoder: Init encoder resized input data failed. status = %d",
                 ch, st, Status(s));
    }
    s = m_resizer.Init(m_inputWidth, m_inputHeight, outWidth, outHeight);
    if (s != CodecStatus::Ok) {
      m_resize = false;
      ThrowError(entry, E_FAIL, VLX_HERE, L"C%d S%d: Creating external buffer for resize failed. status = %d", ch, st,
                 Status(s));
    }
  } else {
    m_resize = false;
  }

  const HRESULT hr =
      m_ring.WriteMp4HdrToSharedMemeory(m_decoderConfig.get(), m_decoderConfigLength, m_profileLevel.load());
  if (FAILED(hr)) entry = hr;
  const HRESULT thumbs = PrepareThumbnails();
  if (FAILED(thumbs)) entry = thumbs;

  m_mediaTypePending = true;
  completed = true;
  VLX_END_METHOD(entry);
  return completed ? S_OK : entry.GetError();
}

void CVexmora::EncoderRestarted() { m_picturesSinceStart = 0; }

const vlx::codec::CPlanarPicture& CVexmora::EncoderPicture() const {
  return m_resize ? m_pEncoderResizedDataIn : m_pEncoderDataIn;
}

bool CVexmora::AtFragmentStart() const {
  return m_recording && (m_ring.GetFrameCounter() - 1) % static_cast<DWORD>(m_iVopDistance) == 0;
}

CodecStatus CVexmora::EncodePicture(const vlx::codec::CPlanarPicture& picture, BYTE* out, size_t capacity,
                                    Mpeg4PictureInfo* info, bool* coded) {
  // The encoder places an I-VOP every m_iVopDistance pictures since it was
  // (re)started, which normally is where a fragment starts. When the two
  // drifted apart (a new input format in the middle of a recording restarted
  // the encoder) the recording's own fragment starts still get theirs.
  const uint64_t distance = static_cast<uint64_t>(m_iVopDistance);
  const uint64_t position = m_recording ? m_ring.GetFrameCounter() - 1 : m_picturesSinceStart;
  if (position % distance == 0 && m_picturesSinceStart % distance != 0) m_encoder->ForceIntraNext();
  const CodecStatus s = m_encoder->EncodePicture(picture, out, capacity, info);
  // A picture larger than the buffer, or one the library keeps, is coded all
  // the same: it is the next reference and counts in the pattern.
  *coded = s == CodecStatus::Ok || s == CodecStatus::OutputTooSmall || s == CodecStatus::NoOutput;
  if (*coded) ++m_picturesSinceStart;
  return s;
}

// ---- Per sample --------------------------------------------------------------------------

void CVexmora::ApplyConfigurationChange(CVlxEntry& entry) {
  const int ch = m_channel.load(), st = m_stream.load();
  entry.Trace(L"C%d S%d: MP4Encoder configuration changed", ch, st);
  m_bitrateChanged = false;
  m_sizeChanged = false;
  Mpeg4EncoderParams params;
  CodecStatus s = m_encoder->GetParams(&params);
  if (s != CodecStatus::Ok) {
    entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: MP4Encoder: Encoder configuration changed. GetInfo returned status: %d",
                   ch, st, Status(s));
    return;
  }
  // The picture size of a running encoder changes only at the next preparation;
  // a change of the profile level alone changes nothing here and is refused.
  params.width = m_outputWidth.load();
  params.height = m_outputHeight.load();
  params.bitRate = m_videoBitrate.load();
  s = m_encoder->SetParams(params);
  if (s != CodecStatus::Ok) {
    entry.LogError(E_FAIL, VLX_HERE,
                   L"C%d S%d: MP4Encoder: Encoder configuration changed. SetParams returned status: %d", ch, st,
                   Status(s));
    return;
  }
  EncoderRestarted();
  s = m_encoder->Reset();
  if (s != CodecStatus::Ok) {
    entry.LogError(E_FAIL, VLX_HERE,
                   L"C%d S%d: MP4Encoder: Encoder configuration changed. Reset encoder failed. Status returned: %d", ch,
                   st, Status(s));
    return;
  }
  EncoderRestarted();
}

HRESULT CVexmora::Transform(IMediaSample* in, IMediaSample* out) {
  if (in == nullptr || out == nullptr) return E_POINTER;
  HRESULT result = S_OK;
  bool completed = false;
  VLX_BEGIN_METHOD(entry, L"CVexmora::Transform");
  const int ch = m_channel.load(), st = m_stream.load();
  if (!m_encoder || !m_encoder->IsOpen() || !m_pEncoderDataIn.IsAllocated()) {
    ThrowError(entry, E_UNEXPECTED, VLX_HERE, L"C%d S%d: MP4Encoder: no prepared encoder for the sample", ch, st);
  }
  m_preparedUnused = false;

  // Recording state: sync points while the channel records. Every sample takes
  // part, also one that applies a configuration change, so that the first
  // recorded sample is always ring record 1.
  bool starting = false;
  if (in->IsSyncPoint() == S_OK) {
    starting = !m_recording && m_proxyFileEnabled.load();
  } else {
    m_recording = false;
    m_ring.StopRecording();  // only when records were written since the start
  }

  // A new bit rate restarts the encoder, which makes an I-VOP: while recording
  // that waits for the next fragment start, which has one anyway.
  if ((m_bitrateChanged.load() || m_sizeChanged.load()) && (!m_recording || AtFragmentStart())) {
    ApplyConfigurationChange(entry);
  }

  if (starting) {
    // A recording starts with a fresh encoder: an I-VOP with rate control
    // afresh. An encoder that has coded nothing since it was started is fresh.
    if (m_picturesSinceStart != 0) {
      const CodecStatus s = m_encoder->Reset();
      if (s != CodecStatus::Ok) {
        ThrowError(entry, E_FAIL, VLX_HERE,
                   L"C%d S%d: MP4Encoder: Starts recording:: Reset encoder failed. Status returned: %d", ch, st,
                   Status(s));
      }
      EncoderRestarted();
    }
    m_mediaTypePending = true;
    m_ring.ResetFrameCounter();
    m_recording = true;
  }

  if (m_statisticsWanted) m_statistics.StartOnce(ch, st);

  FrameOutcome outcome;
  result = Encode(in, out, &outcome);
  if (SUCCEEDED(result)) {
    m_statistics.CountFrame();
  } else {
    KeepFrameInStep(outcome, entry);
  }
  completed = true;
  VLX_END_METHOD(entry);
  return completed ? result : entry.GetError();
}

void CVexmora::KeepFrameInStep(const FrameOutcome& outcome, CVlxEntry& entry) {
  if (!outcome.coded) {
    // The picture of the frame before stands in for it, as for an empty sample.
    Mpeg4PictureInfo info;
    bool coded = false;
    EncodePicture(EncoderPicture(), nullptr, 0, &info, &coded);
    if (coded && info.type == VopType::I) m_encoder->ForceIntraNext();
  } else if (!outcome.discarded) {
    // Decoders never get this picture, while the encoder predicts from it:
    // the next picture is coded intra so that they recover at once.
    m_encoder->ForceIntraNext();
  }
  if (m_recording && !outcome.recorded) {
    entry.Trace(L"C%d S%d: MP4Encoder: frame %u is lost; an empty record keeps its place in the ring", m_channel.load(),
                m_stream.load(), m_ring.GetFrameCounter());
    m_ring.AppendHeaderOnly();
  }
}

// The input picture as the encoder takes it: packed 4:2:2 to planar 4:2:0,
// then resized when the output size differs.
void CVexmora::ConvertInput(CVlxEntry& entry, const BYTE* inData, LONG length, LONG inSize) {
  const int ch = m_channel.load(), st = m_stream.load();
  // Never read past the input buffer, whatever length the sample claims.
  const size_t available = static_cast<size_t>(inSize > 0 ? std::min(length, inSize) : length);
  CodecStatus s = vlx::codec::ConvertPacked422ToPlanar420(
      inData, available, static_cast<size_t>(m_inputWidth) * 2,
      m_isUyvy ? vlx::codec::PackedYuvOrder::Uyvy : vlx::codec::PackedYuvOrder::Yuy2, m_pEncoderDataIn);
  if (s != CodecStatus::Ok) {
    ThrowError(entry, E_FAIL, VLX_HERE, L"C%d S%d: Covert from UYVY color space failed. status = %d", ch, st,
               Status(s));
  }
  if (m_resize) {
    int plane = -1;
    s = m_resizer.Resize(m_pEncoderDataIn, m_pEncoderResizedDataIn, &plane);
    if (s != CodecStatus::Ok) {
      ThrowError(entry, E_FAIL, VLX_HERE, L"C%d S%d: Resize image failed. plane index = %d, status = %d", ch, st, plane,
                 Status(s));
    }
  }
}

void CVexmora::SetOutputTimes(CVlxEntry& entry, IMediaSample* out, const SampleTimes& t) {
  const int ch = m_channel.load(), st = m_stream.load();
  REFERENCE_TIME start = t.start, stop = t.stop;
  LONGLONG mediaStart = t.mediaStart, mediaStop = t.mediaStop;
  HRESULT hr = out->SetTime(&start, &stop);
  if (FAILED(hr)) ThrowError(entry, hr, VLX_HERE, L"C%d S%d: Set Time on Output Sample failed. Hr = %d", ch, st, hr);
  hr = out->SetMediaTime(&mediaStart, &mediaStop);
  if (FAILED(hr)) {
    ThrowError(entry, hr, VLX_HERE, L"C%d S%d: Set MediaTime on Output Sample failed. Hr = %d", ch, st, hr);
  }
}

// An empty sample stands for a frame the source skipped: the encoder codes
// the picture it holds once more (output discarded), so that its pattern
// keeps counting frames, and the ring gets an empty record.
void CVexmora::EncodeSkippedFrame(CVlxEntry& entry, IMediaSample* out, const SampleTimes& times,
                                  FrameOutcome* outcome) {
  const int ch = m_channel.load(), st = m_stream.load();
  Mpeg4PictureInfo info;
  bool coded = false;
  EncodePicture(EncoderPicture(), nullptr, 0, &info, &coded);
  outcome->coded = coded;
  outcome->discarded = true;
  // A discarded I-VOP leaves decoders without the picture the next ones
  // predict from: the next one is coded intra.
  if (coded && info.type == VopType::I) m_encoder->ForceIntraNext();
  const HRESULT hr = out->SetActualDataLength(0);
  if (FAILED(hr)) {
    ThrowError(entry, hr, VLX_HERE, L"C%d S%d: Set Output Sample Data length to 0 failed. Hr = 0x%x", ch, st, hr);
  }
  SetOutputTimes(entry, out, times);
  if (m_recording) {
    entry.Trace(L"C%d S%d: Write Zero sized data to the shared buffer", ch, st);
    m_ring.AppendHeaderOnly();
    outcome->recorded = true;
  }
}

void CVexmora::TracePictureType(CVlxEntry& entry, VopType type, REFERENCE_TIME start) {
  const int ch = m_channel.load(), st = m_stream.load();
  switch (type) {
    case VopType::I:
      entry.Trace(L"C%d S%d: I Picture, %I64d", ch, st, start);
      break;
    case VopType::P:
      entry.Trace(L"C%d S%d: P Picture, %I64d", ch, st, start);
      break;
    case VopType::B:
      entry.Trace(L"C%d S%d: B Picture, %I64d", ch, st, start);
      break;
    default:
      entry.Trace(L"C%d S%d: Unknown Picture type, %I64d", ch, st, start);
      break;
  }
}

// The picture's sync and type flags on the output sample.
void CVexmora::SetPictureProperties(CVlxEntry& entry, IMediaSample* out, DWORD flags) {
  const int ch = m_channel.load(), st = m_stream.load();
  IMediaSample2* out2 = nullptr;
  HRESULT hr = out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&out2));
  if (FAILED(hr) || out2 == nullptr) {
    ThrowError(entry, FAILED(hr) ? hr : E_NOINTERFACE, VLX_HERE,
               L"C%d S%d: QueryInterface on Output Sample failed. Hr = %d", ch, st, hr);
  }
  const DWORD properties[2] = {8, flags};
  hr = out2->SetProperties(sizeof properties, reinterpret_cast<const BYTE*>(properties));
  out2->Release();
  if (FAILED(hr))
    ThrowError(entry, hr, VLX_HERE, L"C%d S%d: Set property on Output Sample failed. Hr = %d", ch, st, hr);
}

// The coded frame (and the scene thumbnail, when one is due) into the proxy
// frame ring; a failure is the frame's error, the record is written all the same.
void CVexmora::RecordFrame(CVlxEntry& entry, const BYTE* outData, size_t videoLength, DWORD flags,
                           const SmpteTimecode& timecode, FrameOutcome* outcome) {
  DWORD jpegLength = 0;
  HRESULT hr = MakeSceneThumbnail(timecode, &jpegLength);
  if (FAILED(hr)) entry = hr;
  hr = m_ring.AppendFrame(outData, static_cast<DWORD>(videoLength), flags,
                          jpegLength != 0 ? m_thumbnails.Jpeg() : nullptr, jpegLength, timecode.bytes);
  if (FAILED(hr)) entry = hr;
  outcome->recorded = true;
}

// After a format change the next output sample carries the new media type.
void CVexmora::ApplyPendingMediaType(CVlxEntry& entry, IMediaSample* out) {
  const int ch = m_channel.load(), st = m_stream.load();
  CMediaType mt;
  HRESULT hr = BuildOutputType(&mt, true);
  if (SUCCEEDED(hr)) hr = out->SetMediaType(&mt);
  if (FAILED(hr)) {
    ThrowError(entry, hr, VLX_HERE,
               L"C%d S%d: Since format change, SetMediaType() on output IMediaSample failed. Hr = 0x%x", ch, st, hr);
  }
  m_mediaTypePending = false;
}

HRESULT CVexmora::Encode(IMediaSample* in, IMediaSample* out, FrameOutcome* outcome) {
  bool completed = false;
  VLX_BEGIN_METHOD(entry, L"CVexmora::Encode");
  const int ch = m_channel.load(), st = m_stream.load();
  if (m_debug) entry.Trace(L"C%d S%d: Encode is called", ch, st);

  REFERENCE_TIME start = 0, stop = 0;
  HRESULT hr = in->GetTime(&start, &stop);
  if (FAILED(hr)) ThrowError(entry, hr, VLX_HERE, L"C%d S%d: GetTime() of inSample failed. Hr = 0x08x", ch, st);
  LONGLONG mediaStart = 0, mediaStop = 0;
  hr = in->GetMediaTime(&mediaStart, &mediaStop);
  if (FAILED(hr)) ThrowError(entry, hr, VLX_HERE, L"C%d S%d: GetMediaTime() of inSample failed. Hr = 0x08x", ch, st);
  const SampleTimes times{start, stop, mediaStart, mediaStop};
  const LONG length = in->GetActualDataLength();

  if (length <= 0) {
    EncodeSkippedFrame(entry, out, times, outcome);
    return S_OK;
  }

  BYTE* inData = nullptr;
  hr = in->GetPointer(&inData);
  if (FAILED(hr) || inData == nullptr) {
    ThrowError(entry, FAILED(hr) ? hr : E_POINTER, VLX_HERE, L"C%d S%d: GetPointer() of inSample failed. Hr = 0x08x",
               ch, st);
  }
  BYTE* outData = nullptr;
  hr = out->GetPointer(&outData);
  if (FAILED(hr) || outData == nullptr) {
    ThrowError(entry, FAILED(hr) ? hr : E_POINTER, VLX_HERE, L"C%d S%d: GetPointer() of outSample failed. Hr = 0x08x",
               ch, st);
  }
  // The frame's timecode: the 8 bytes in front of the input data, when the
  // input allocator has them (else the frame has none), passed on in front of
  // the output data, which the output allocator was checked to grant.
  SmpteTimecode timecode;
  if (m_inputPrefix >= kPrefixSize) {
    std::memcpy(timecode.bytes, inData - kPrefixSize, sizeof timecode.bytes);
  } else {
    std::memset(timecode.bytes, 0xFF, sizeof timecode.bytes);
  }
  if (m_outputPrefix >= kPrefixSize) std::memcpy(outData - kPrefixSize, timecode.bytes, sizeof timecode.bytes);

  const LONG outSize = out->GetSize();
  if (outSize <= 0)
    ThrowError(entry, E_FAIL, VLX_HERE, L"C%d S%d: GetSize() of outSample failed. Out Size = 0, continue", ch, st);

  ConvertInput(entry, inData, length, in->GetSize());

  Mpeg4PictureInfo info;
  bool coded = false;
  CodecStatus s = EncodePicture(EncoderPicture(), outData, static_cast<size_t>(outSize), &info, &coded);
  outcome->coded = coded;
  if (s != CodecStatus::Ok && s != CodecStatus::OutputTooSmall) {
    ThrowError(entry, E_FAIL, VLX_HERE,
               m_resize ? L"C%d S%d: Encode video frame (resized) failed. status = %d"
                        : L"C%d S%d: Encode video frame failed. status = %d",
               ch, st, Status(s));
  }
  const DWORD flags = PictureTypeFlags(info.type);
  if (m_debug) TracePictureType(entry, info.type, start);

  const size_t videoLength = info.length;
  if (videoLength > static_cast<size_t>(kOutputBufferSize)) {
    entry.Trace(L"C%d S%d: Mp4Encoder: Encoded frame size %d is bigger than 102400", ch, st, videoLength);
  }
  hr = out->SetActualDataLength(static_cast<LONG>(std::min<size_t>(videoLength, 0x7FFFFFFF)));
  // A picture that did not fit was not written: it must not go out.
  if (SUCCEEDED(hr) && s == CodecStatus::OutputTooSmall) hr = VFW_E_BUFFER_OVERFLOW;
  if (FAILED(hr)) {
    ThrowError(entry, hr, VLX_HERE, L"C%d S%d: Set Output Sample Data length failed. Hr = 0x%x", ch, st, hr);
  }

  SetPictureProperties(entry, out, flags);
  SetOutputTimes(entry, out, times);

  if (m_recording) RecordFrame(entry, outData, videoLength, flags, timecode, outcome);
  if (m_mediaTypePending) ApplyPendingMediaType(entry, out);
  if (m_debug) entry.Trace(L"C%d S%d: Done encode call", ch, st);
  completed = true;
  VLX_END_METHOD(entry);
  return completed ? S_OK : entry.GetError();
}
