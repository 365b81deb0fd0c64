// CVexmora: timecode continuity and the scene thumbnails that go into the ring
// records of recorded frames.
#include <algorithm>

#include "Vexmora.h"

#include "vlx/FrameRate.h"

using vlx::codec::CodecStatus;

namespace {

int Status(CodecStatus s) { return vlx::codec::StatusCode(s); }

}  // namespace

bool CVexmora::IsDiscontinuedTimecode(const SmpteTimecode* tc) {
  bool result = false;
  VLX_BEGIN_METHOD(entry, L"CVexmora::IsDiscontinuedTimecode");
  if (tc != nullptr) {
    result =
        m_continuity.IsDiscontinued(*tc, entry, m_channel.load(), m_stream.load(), m_ring.GetFrameCounter(), m_debug);
  }
  VLX_END_METHOD(entry);
  return result;
}

HRESULT CVexmora::PrepareThumbnails() {
  bool completed = false;
  VLX_BEGIN_METHOD(entry, L"CVexmora::PrepareThumbnails");
  const int ch = m_channel.load(), st = m_stream.load();
  vexmora::CThumbnailMaker::PrepareStep failed = vexmora::CThumbnailMaker::PrepareStep::None;
  const CodecStatus s = m_thumbnails.Prepare(m_inputWidth, m_inputHeight, m_videoStandard.load(), &failed);
  switch (failed) {
    case vexmora::CThumbnailMaker::PrepareStep::None:
      break;
    case vexmora::CThumbnailMaker::PrepareStep::Picture:
      ThrowError(entry, E_FAIL, VLX_HERE, L"C%d S%d: Init thumbnail resized input data failed. status = %d", ch, st,
                 Status(s));
    case vexmora::CThumbnailMaker::PrepareStep::Resizer:
      ThrowError(entry, E_FAIL, VLX_HERE, L"C%d S%d: Creating external buffer for thumbnail resize failed. status = %d",
                 ch, st, Status(s));
    case vexmora::CThumbnailMaker::PrepareStep::RgbBuffer:
      ThrowError(entry, E_FAIL, VLX_HERE, L"C%d S%d: Creating JPEG Output buffer failed. hr = %d", ch, st,
                 E_OUTOFMEMORY);
  }
  completed = true;
  VLX_END_METHOD(entry);
  return completed ? S_OK : entry.GetError();
}

bool CVexmora::CreateThumbnailFile(DWORD* jpegLength) {
  bool ok = false;
  VLX_BEGIN_METHOD(entry, L"CVexmora::CreateThumbnailFile");
  *jpegLength = 0;
  size_t length = 0;
  const CodecStatus s = m_thumbnails.EncodeJpeg(&length);
  if (s != CodecStatus::Ok) {
    // The texts name the frame counter minus one.
    entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: Save jpeg to IStream failed for frame %d. Status = %d",
                   m_channel.load(), m_stream.load(), m_ring.GetFrameCounter() - 1, Status(s));
  } else {
    // Exactly this JPEG's bytes, however long the one before was.
    *jpegLength = static_cast<DWORD>(length);
    ok = true;
  }
  VLX_END_METHOD(entry);
  return ok;
}

HRESULT CVexmora::MakeSceneThumbnail(const SmpteTimecode& tc, DWORD* jpegLength) {
  *jpegLength = 0;
  bool completed = false;
  VLX_BEGIN_METHOD(entry, L"CVexmora::MakeSceneThumbnail");
  const int ch = m_channel.load(), st = m_stream.load();
  const int seconds = m_minSceneSeconds.load();
  if (seconds <= 0) return S_OK;

  // Runs for every recorded frame with data, so that the previous timecode is
  // always the last recorded frame's.
  const bool discontinuity = IsDiscontinuedTimecode(&tc);
  const DWORD frame = m_ring.GetFrameCounter();
  if (frame == 1) {
    // The spacing is fixed for the whole recording; its first frame always
    // gets a thumbnail.
    const uint64_t perSecond = vlx::FrameRate::OfNominal(m_frameRate.load()).TimecodeFrames();
    m_minSceneFrames = static_cast<DWORD>(std::min<uint64_t>(static_cast<uint64_t>(seconds) * perSecond, 0xFFFFFFFFu));
  } else {
    const bool sceneChange = m_encoder->IsSceneChange();
    if ((!sceneChange && !discontinuity) || frame - m_lastSceneFrame <= m_minSceneFrames) return S_OK;
  }
  m_lastSceneFrame = frame;

  int plane = -1;
  CodecStatus s = m_thumbnails.Resize(m_pEncoderDataIn, &plane);
  if (s != CodecStatus::Ok) {
    ThrowError(entry, E_FAIL, VLX_HERE, L"C%d S%d: Resize image for thumbnail failed. plane index = %d, status = %d",
               ch, st, plane, Status(s));
  }
  s = m_thumbnails.ConvertToBgr();
  if (s != CodecStatus::Ok) {
    entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: Convert to RGB color failed. status = %d", ch, st, Status(s));
    return S_OK;  // recorded without thumbnail
  }
  if (!CreateThumbnailFile(jpegLength)) {
    entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: Create thumbnail failed", ch, st);
    *jpegLength = 0;
  }
  completed = true;
  VLX_END_METHOD(entry);
  return completed ? S_OK : entry.GetError();
}
