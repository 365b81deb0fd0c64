// vlx-mp4's readers of the two elementary streams it takes from the command
// line: an MPEG-4 part 2 stream and ADTS AAC. Whatever the file holds, a
// stream is refused with an error or split into samples that lie wholly
// inside it, in order.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ElementaryStreams.h"

namespace {

[[noreturn]] void Fail(const char* what, size_t at) {
  std::fprintf(stderr, "mp4 streams: %s at %zu\n", what, at);
  std::abort();
}

}  // namespace

// Input: the stream's bytes. VLX_MP4_READER picks the reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
#if VLX_MP4_READER == 0
  mp4tool::VideoStream vs;
  if (!mp4tool::ParseMpeg4Video(data, size, &vs, &error)) {
    if (error.empty()) Fail("refused without an error", 0);
    return 0;
  }
  if (vs.samples.empty() || vs.width == 0 || vs.height == 0) Fail("accepted without pictures or size", 0);
  size_t end = vs.decoderConfig.size();
  for (const auto& s : vs.samples) {
    if (s.bytes.offset < end || s.bytes.size == 0 || s.bytes.offset + s.bytes.size > size) Fail("sample", s.bytes.offset);
    end = s.bytes.offset + s.bytes.size;
  }
#else
  mp4tool::AudioStream as;
  if (!mp4tool::ParseAdts(data, size, &as, &error)) {
    if (error.empty()) Fail("refused without an error", 0);
    return 0;
  }
  if (as.units.empty() || as.sampleRate == 0 || as.channels == 0) Fail("accepted without units or format", 0);
  size_t end = 0;
  for (const auto& u : as.units) {
    if (u.offset < end || u.offset + u.size > size) Fail("unit", u.offset);
    end = u.offset + u.size;
  }
#endif
  return 0;
}
