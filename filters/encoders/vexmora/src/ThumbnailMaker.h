// The scene thumbnail machinery: the full-size input picture scaled to the
// thumbnail size of the video standard, converted to 24-bit BGR and coded as a
// baseline JPEG into a buffer of fixed size. Everything is allocated by
// Prepare (at every encoder preparation); making a thumbnail allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ProxyVideoFormat.h"
#include "codec/jpeg_encoder.h"
#include "codec/picture.h"

namespace vexmora {

class CThumbnailMaker {
 public:
  // The largest thumbnail kept (the ring record and the JPEG buffer are sized by it).
  static constexpr size_t kJpegBufferSize = 294912;

  CThumbnailMaker();
  ~CThumbnailMaker();
  CThumbnailMaker(const CThumbnailMaker&) = delete;
  CThumbnailMaker& operator=(const CThumbnailMaker&) = delete;

  // Checks that the JPEG encoder works (and the JPEG buffer exists) by coding
  // a small picture; false when it does not.
  bool StartJpegEncoder();

  // Which step of Prepare failed.
  enum class PrepareStep { None, Picture, Resizer, RgbBuffer };
  // Sets the thumbnail size from the video standard and prepares the picture,
  // the resizer from inputWidth x inputHeight and the BGR buffer.
  vlx::codec::CodecStatus Prepare(int inputWidth, int inputHeight, vexmora::VideoStandard videoStandard,
                                     PrepareStep* failed);
  bool IsPrepared() const { return prepared_; }
  PictureSize Size() const { return size_; }

  // Scales the full-size input picture into the thumbnail picture; on failure
  // *failedPlane names the plane.
  vlx::codec::CodecStatus Resize(const vlx::codec::CPlanarPicture& input, int* failedPlane);
  // Converts the thumbnail picture to BGR (rows top to bottom, width x 3 bytes).
  vlx::codec::CodecStatus ConvertToBgr();
  // Codes the BGR picture as JPEG into the JPEG buffer; *length is its size (0
  // on failure). The result is exactly that JPEG's bytes. OutputTooSmall when
  // it would exceed kJpegBufferSize (nothing kept).
  vlx::codec::CodecStatus EncodeJpeg(size_t* length);

  const uint8_t* Jpeg() const { return jpeg_.get(); }
  const uint8_t* Bgr() const { return bgr_.data(); }

 private:
  vlx::codec::CJpegEncoder jpegEncoder_;
  PictureSize size_;
  vlx::codec::CPlanarPicture picture_;
  vlx::codec::CPictureResizer resizer_;
  std::vector<uint8_t> bgr_;
  std::unique_ptr<uint8_t[]> jpeg_;
  bool prepared_ = false;
};

}  // namespace vexmora
