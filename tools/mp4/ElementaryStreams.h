// Readers of the two elementary streams vlx-mp4 takes: an MPEG-4 part 2
// video stream (decoder configuration, then one picture per VOP) and AAC in
// ADTS frames. Each file is mapped read-only; samples are byte ranges of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp4tool {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  // False with *error set when the file cannot be opened or mapped.
  bool Open(const std::string& path, std::string* error);
  const uint8_t* Data() const { return m_data; }
  size_t Size() const { return m_size; }

 private:
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

struct Range {
  size_t offset = 0;
  size_t size = 0;
};

// Bytes at a stream's end that hold no whole frame and are left out of the
// file; size 0 when the stream ends on a whole frame.
struct LeftOut {
  Range bytes;
  std::string what;  // what they are, e.g. "its last picture, cut short"
};

struct VideoSample {
  Range bytes;   // optional in-band headers, the group-of-VOP header and the VOP
  bool sync = false;  // an I-VOP
};

struct VideoStream {
  std::vector<uint8_t> decoderConfig;  // the VOS/VO/VOL headers before the first picture
  uint32_t width = 0;
  uint32_t height = 0;
  double frameRate = 0;  // pictures a second as the VOL says it (Mpeg4Vol.h), else 0
  std::vector<VideoSample> samples;
  LeftOut leftOut;
};

// Splits the stream into its decoder configuration and pictures and reads the
// picture size from the video object layer header. A stream cut short keeps
// its whole pictures: a last picture that does not decode whole, and headers
// after the last picture, are left out (leftOut). False with *error set for a
// stream without a VOL header or without a whole picture, and for one with
// B-VOPs (naming the first one's byte offset): their display order differs
// from the stream's and the proxy layout carries no composition offsets.
bool ParseMpeg4Video(const uint8_t* data, size_t size, VideoStream* out, std::string* error);

// What a file's first bytes show it to be, as "begins with ...", for refusals
// of a file that is not the stream asked for.
std::string DescribeStart(const uint8_t* data, size_t size);

// "29.97" or "25" for a stream's frame rate near one of them; empty for any other (or none).
std::string RateName(double framesPerSecond);

struct AudioStream {
  uint8_t audioSpecificConfig[2] = {0, 0};
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  std::vector<Range> units;  // raw access units, ADTS headers left out
  LeftOut leftOut;
};

// Reads ADTS frames with one raw data block each and the same profile, rate
// and channels throughout; a last frame cut short is left out (leftOut).
// False with *error (naming the byte offset) otherwise, and for a stream
// without a whole frame.
bool ParseAdts(const uint8_t* data, size_t size, AudioStream* out, std::string* error);

}  // namespace mp4tool
