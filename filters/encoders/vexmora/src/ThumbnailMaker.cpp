// Scene thumbnails: everything is allocated when the filter is configured, so
// making one on the streaming thread allocates nothing.
#include "ThumbnailMaker.h"

#include <new>

using vlx::codec::CodecStatus;

namespace vexmora {

CThumbnailMaker::CThumbnailMaker() : jpeg_(new (std::nothrow) uint8_t[kJpegBufferSize]) {}

CThumbnailMaker::~CThumbnailMaker() = default;

bool CThumbnailMaker::StartJpegEncoder() {
  if (jpeg_ == nullptr) return false;
  // The encoder's library handle is made by its constructor; coding one small
  // picture tells whether it works, before the filter is handed out.
  const std::vector<uint8_t> grey(16 * 16 * 3, 128);
  std::vector<uint8_t> probe;
  return jpegEncoder_.EncodeBgr24(grey.data(), grey.size(), 16, 16, 16 * 3, &probe) == CodecStatus::Ok &&
         !probe.empty();
}

CodecStatus CThumbnailMaker::Prepare(int inputWidth, int inputHeight, vexmora::VideoStandard videoStandard,
                                     PrepareStep* failed) {
  PrepareStep step = PrepareStep::None;
  prepared_ = false;
  size_ = ThumbnailSizeFor(videoStandard);
  CodecStatus s = picture_.Init(size_.width, size_.height);
  if (s != CodecStatus::Ok) {
    step = PrepareStep::Picture;
  } else if ((s = resizer_.Init(inputWidth, inputHeight, size_.width, size_.height)) != CodecStatus::Ok) {
    step = PrepareStep::Resizer;
  } else {
    try {
      bgr_.assign(static_cast<size_t>(size_.width) * size_.height * 3, 0);
    } catch (const std::bad_alloc&) {
      s = CodecStatus::OutOfMemory;
      step = PrepareStep::RgbBuffer;
    }
  }
  if (step == PrepareStep::None && jpeg_ == nullptr) {
    s = CodecStatus::OutOfMemory;
    step = PrepareStep::RgbBuffer;
  }
  if (failed != nullptr) *failed = step;
  prepared_ = s == CodecStatus::Ok;
  return s;
}

CodecStatus CThumbnailMaker::Resize(const vlx::codec::CPlanarPicture& input, int* failedPlane) {
  if (!prepared_) return CodecStatus::NotInitialized;
  return resizer_.Resize(input, picture_, failedPlane);
}

CodecStatus CThumbnailMaker::ConvertToBgr() {
  if (!prepared_) return CodecStatus::NotInitialized;
  return vlx::codec::ConvertPlanar420ToBgr24(picture_, bgr_.data(), bgr_.size(), static_cast<size_t>(size_.width) * 3);
}

CodecStatus CThumbnailMaker::EncodeJpeg(size_t* length) {
  if (length == nullptr) return CodecStatus::InvalidArgument;
  *length = 0;
  if (!prepared_) return CodecStatus::NotInitialized;
  size_t size = 0;
  const CodecStatus s =
      jpegEncoder_.EncodeBgr24(bgr_.data(), bgr_.size(), size_.width, size_.height,
                               static_cast<size_t>(size_.width) * 3, jpeg_.get(), kJpegBufferSize, &size);
  if (s == CodecStatus::Ok) *length = size;
  return s;
}

}  // namespace vexmora
