// Baseline JPEG for scene thumbnails, over libjpeg-turbo.
//
// 24-bit BGR in, a baseline (sequential, Huffman) JFIF JPEG with 4:2:0 chroma
// out, at quality 75 unless told otherwise. Every result is exactly the bytes
// of that one JPEG: a picture that codes shorter than the previous one never
// carries any of the previous one's bytes. One object per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/status.h"

namespace vlx::codec {

class CJpegEncoder {
 public:
  static constexpr int kDefaultQuality = 75;
  static constexpr int kMaxDimension = 8192;

  CJpegEncoder();
  ~CJpegEncoder();
  CJpegEncoder(const CJpegEncoder&) = delete;
  CJpegEncoder& operator=(const CJpegEncoder&) = delete;

  // 1 to 100; InvalidArgument outside.
  CodecStatus SetQuality(int quality);
  int Quality() const { return m_quality; }

  // Encodes width x height BGR pixels (rows `step` bytes apart, at least
  // width x 3; `bytes` must cover every row read). The vector is resized to
  // the JPEG's length.
  CodecStatus EncodeBgr24(const uint8_t* bgr, size_t bytes, int width, int height, size_t step,
                          std::vector<uint8_t>* jpeg);
  // The same into a caller's buffer: *length is the JPEG's size; when it is
  // larger than `capacity`, OutputTooSmall and nothing is written.
  CodecStatus EncodeBgr24(const uint8_t* bgr, size_t bytes, int width, int height, size_t step, uint8_t* out,
                          size_t capacity, size_t* length);

 private:
  CodecStatus Compress(const uint8_t* bgr, size_t bytes, int width, int height, size_t step, size_t* length);

  void* m_handle = nullptr;           // TurboJPEG compressor
  unsigned char* m_work = nullptr;    // worst-case output buffer, grown on demand
  unsigned long m_workSize = 0;
  int m_quality = kDefaultQuality;
};

}  // namespace vlx::codec
