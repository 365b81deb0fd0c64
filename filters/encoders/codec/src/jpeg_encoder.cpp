// Baseline JPEG over libjpeg-turbo: 24-bit BGR in, JFIF with 4:2:0 chroma out;
// every call answers a status code.
#include "codec/jpeg_encoder.h"

#include <climits>
#include <cstring>
#include <limits>

#include <turbojpeg.h>

namespace vlx::codec {

CJpegEncoder::CJpegEncoder() : m_handle(tjInitCompress()) {}

CJpegEncoder::~CJpegEncoder() {
  if (m_work) tjFree(m_work);
  if (m_handle) tjDestroy(static_cast<tjhandle>(m_handle));
}

CodecStatus CJpegEncoder::SetQuality(int quality) {
  if (quality < 1 || quality > 100) return CodecStatus::InvalidArgument;
  m_quality = quality;
  return CodecStatus::Ok;
}

CodecStatus CJpegEncoder::Compress(const uint8_t* bgr, size_t bytes, int width, int height, size_t step,
                                   size_t* length) {
  if (!bgr || width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
    return CodecStatus::InvalidArgument;
  }
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  if (step < rowBytes || step > static_cast<size_t>(INT_MAX)) return CodecStatus::InvalidArgument;
  const size_t lastRow = static_cast<size_t>(height - 1);
  if (lastRow > (std::numeric_limits<size_t>::max() - rowBytes) / step) return CodecStatus::InvalidArgument;
  if (bytes < lastRow * step + rowBytes) return CodecStatus::InvalidArgument;
  if (!m_handle) return CodecStatus::LibraryError;

  // A buffer of the library's worst-case size lets it compress without
  // reallocating; it is kept for the next picture.
  const unsigned long need = tjBufSize(width, height, TJSAMP_420);
  if (need == static_cast<unsigned long>(-1)) return CodecStatus::InvalidArgument;
  if (need > m_workSize) {
    unsigned char* grown = tjAlloc(static_cast<int>(need));
    if (!grown) return CodecStatus::OutOfMemory;
    if (m_work) tjFree(m_work);
    m_work = grown;
    m_workSize = need;
  }
  unsigned char* out = m_work;
  unsigned long size = m_workSize;
  const int r = tjCompress2(static_cast<tjhandle>(m_handle), bgr, width, static_cast<int>(step), height, TJPF_BGR,
                            &out, &size, TJSAMP_420, m_quality, TJFLAG_NOREALLOC);
  if (r != 0 || out != m_work || size == 0 || size > m_workSize) return CodecStatus::LibraryError;
  *length = size;
  return CodecStatus::Ok;
}

CodecStatus CJpegEncoder::EncodeBgr24(const uint8_t* bgr, size_t bytes, int width, int height, size_t step,
                                      std::vector<uint8_t>* jpeg) {
  if (!jpeg) return CodecStatus::InvalidArgument;
  size_t length = 0;
  const CodecStatus s = Compress(bgr, bytes, width, height, step, &length);
  if (s != CodecStatus::Ok) return s;
  jpeg->assign(m_work, m_work + length);
  return CodecStatus::Ok;
}

CodecStatus CJpegEncoder::EncodeBgr24(const uint8_t* bgr, size_t bytes, int width, int height, size_t step,
                                      uint8_t* out, size_t capacity, size_t* length) {
  if (!length) return CodecStatus::InvalidArgument;
  *length = 0;
  size_t size = 0;
  const CodecStatus s = Compress(bgr, bytes, width, height, step, &size);
  if (s != CodecStatus::Ok) return s;
  *length = size;
  if (size > capacity) return CodecStatus::OutputTooSmall;
  if (!out) return CodecStatus::InvalidArgument;
  std::memcpy(out, m_work, size);
  return CodecStatus::Ok;
}

}  // namespace vlx::codec
