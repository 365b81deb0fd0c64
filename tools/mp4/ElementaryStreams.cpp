// Reading vlx-mp4's input streams from read-only mappings. A file that is not
// the stream asked for is refused with what it looks like and how to get one.
#include "ElementaryStreams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PictureCheck.h"
#include "vlx/Mpeg4Vol.h"

namespace mp4tool {

// Unmaps only after a successful Open, since a failed Open leaves m_data null; the cast drops
// const because munmap takes a non-const pointer.
MappedFile::~MappedFile() {
  if (m_data != nullptr) munmap(const_cast<uint8_t*>(m_data), m_size);
}

// On failure no mapping is held and *error names the path with the reason; error must not be null.
bool MappedFile::Open(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Directories, pipes and devices are refused here, before their size is used as a mapping
  // length.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = "'" + path + "' is not a regular file";
    return false;
  }
  m_size = static_cast<size_t>(st.st_size);
  // An empty file is refused by name, since mmap of zero bytes fails with a less helpful error.
  if (m_size == 0) {
    close(fd);
    *error = "'" + path + "' is empty";
    return false;
  }
  void* p = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping keeps the file's pages reachable, so the descriptor can be closed whether or not
  // mmap succeeded.
  close(fd);
  if (p == MAP_FAILED) {
    // Resetting the size keeps Size() at 0 after a failed Open.
    m_size = 0;
    *error = "cannot map '" + path + "': " + std::strerror(errno);
    return false;
  }
  // Only a read-ahead hint; its result is ignored because the mapping already succeeded.
  madvise(p, m_size, MADV_SEQUENTIAL);
  m_data = static_cast<const uint8_t*>(p);
  return true;
}

namespace {

constexpr uint8_t kVopCode = 0xB6;
constexpr uint8_t kGovCode = 0xB3;
constexpr uint8_t kEndCode = 0xB1;  // visual_object_sequence_end_code
// vop_coding_type is two bits: 0 I, 1 P, 2 B, 3 S.
constexpr int kBVop = 2;  // vop_coding_type

// Start codes an MPEG-4 part 2 elementary stream begins with: visual object
// sequence, user data, group of VOPs, visual object, VOP, a video object or
// a video object layer.
bool Mpeg4StreamStart(uint8_t code) { return code <= 0x2F || (code >= 0xB0 && code <= 0xB6 && code != 0xB1); }

// False when size is shorter than text, so nothing past the data is compared.
bool StartsWith(const uint8_t* data, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  return size >= n && std::memcmp(data, text, n) == 0;
}

}  // namespace

// Checks run from specific signatures to generic ones and the first match wins; a file matching
// none is shown by up to its first four bytes, e.g. "begins with the bytes 12 34 AB CD".
std::string DescribeStart(const uint8_t* data, size_t size) {
  if (size >= 8) {
    // An ISO media box starts with a 4-byte size and then its 4-character type, so bytes 4 to 7
    // are compared with common top-level box types.
    const std::string box(reinterpret_cast<const char*>(data + 4), 4);
    for (const char* type : {"ftyp", "moov", "mdat", "moof", "styp", "free", "wide"}) {
      if (box == type) return "begins with an ISO media '" + box + "' box (an MP4 or QuickTime file)";
    }
  }
  // The 12-bit ADTS sync word with layer 00; the mask 0xF6 ignores the MPEG version and protection
  // bits.
  if (size >= 2 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0) return "begins with an ADTS AAC frame";
  if (StartsWith(data, size, "ID3")) return "begins with an ID3 tag (an MP3 file?)";
  if (StartsWith(data, size, "RIFF")) return "begins with a RIFF header (a WAV or AVI file?)";
  if (StartsWith(data, size, "\x1A\x45\xDF\xA3")) return "begins with an EBML header (a Matroska or WebM file)";
  // Transport stream packets are 188 bytes, each starting with 0x47, so two such bytes one packet
  // apart are taken as a transport stream.
  if (size >= 189 && data[0] == 0x47 && data[188] == 0x47) return "begins with MPEG transport stream packets";
  // Up to eight leading zeros are counted before a 0x01; e.g. 00 00 00 01 B0 gives zeros 3 and
  // code 0xB0.
  size_t zeros = 0;
  while (zeros < size && zeros < 8 && data[zeros] == 0) ++zeros;
  if (zeros >= 2 && zeros < size && data[zeros] == 0x01 && zeros + 1 < size) {
    const uint8_t code = data[zeros + 1];
    if (Mpeg4StreamStart(code)) return "begins with an MPEG-4 part 2 video start code";
    if (code == 0xBA) return "begins with an MPEG program stream pack header";
    // An H.264 NAL header with the forbidden bit clear and nal_unit_type 7 (sequence parameter
    // set) or 9 (access unit delimiter), the usual first units of a stream.
    if ((code & 0x80) == 0 && ((code & 0x1F) == 7 || (code & 0x1F) == 9)) return "begins with an H.264 stream";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", code);
    return std::string("begins with start code ") + hex + ", which starts no MPEG-4 part 2 stream";
  }
  std::string bytes;
  for (size_t i = 0; i < size && i < 4; ++i) {
    char hex[4];
    // Every byte after the first gets a leading space; " XX" and its terminator fill the 4 chars.
    std::snprintf(hex, sizeof hex, "%s%02X", i ? " " : "", data[i]);
    bytes += hex;
  }
  return "begins with the bytes " + bytes;
}

// Accepts within 0.01 of each rate, so 30000/1001 gives "29.97" while 30 gives an empty string.
std::string RateName(double framesPerSecond) {
  if (framesPerSecond > 29.96 && framesPerSecond < 29.98) return "29.97";
  if (framesPerSecond > 24.99 && framesPerSecond < 25.01) return "25";
  return {};
}

bool ParseMpeg4Video(const uint8_t* data, size_t size, VideoStream* out, std::string* error) {
  struct Code {
    size_t pos;
    uint8_t value;
  };
  // An elementary stream begins with its first start code; a movie file
  // that holds one has start codes further in, but no stream of its own.
  size_t zeros = 0;
  while (zeros < size && data[zeros] == 0) ++zeros;
  // Unlike DescribeStart, every leading zero is skipped; the file must then open with 01 and a
  // code Mpeg4StreamStart accepts, or the refusal describes what the file looks like.
  if (zeros < 2 || zeros + 1 >= size || data[zeros] != 0x01 || !Mpeg4StreamStart(data[zeros + 1])) {
    *error = "not an MPEG-4 part 2 video elementary stream: the file " + DescribeStart(data, size) +
             "; give the elementary stream (e.g. ffmpeg -i FILE -c:v copy -f m4v video.m4v)";
    return false;
  }
  // Each start code is kept as the offset of the first of its two zeros and the code byte after
  // its 0x01.
  std::vector<Code> codes;
  // memchr finds each 0x01, which counts only with two zeros before it and a code byte after; the
  // scan begins at 2 because the prefix needs two bytes before the 0x01.
  for (size_t i = 2; i < size;) {
    const void* hit = std::memchr(data + i, 0x01, size - i);
    if (hit == nullptr) break;
    const size_t j = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (j >= 2 && data[j - 1] == 0 && data[j - 2] == 0 && j + 1 < size) codes.push_back({j - 2, data[j + 1]});
    i = j + 1;
  }
  size_t firstPicture = 0;
  // The first VOP or group-of-VOP header ends the decoder configuration and opens the pictures.
  while (firstPicture < codes.size() && codes[firstPicture].value != kVopCode && codes[firstPicture].value != kGovCode) {
    ++firstPicture;
  }
  if (firstPicture == codes.size()) {
    *error = "no picture (VOP start code) in the video stream";
    return false;
  }
  bool haveVol = false;
  // Every VOL start code (0x20 to 0x2F) before the first picture is read and the last one decides:
  // its size and rate are kept, and if it cannot be read haveVol ends false even after an earlier
  // readable one.
  for (size_t k = 0; k < firstPicture; ++k) {
    if (codes[k].value >= 0x20 && codes[k].value <= 0x2F) {
      const size_t end = k + 1 < codes.size() ? codes[k + 1].pos : size;
      vlx::mpeg4::VolHeader vol;
      // The VOL body runs from after its 4-byte start code to the next start code, or to the
      // file's end.
      haveVol = vlx::mpeg4::ReadVolHeader(data + codes[k].pos + 4, end - codes[k].pos - 4, &vol);
      if (haveVol) {
        out->width = vol.width;
        out->height = vol.height;
        out->frameRate = vol.ProxyFrameRate();
      }
    }
  }
  if (!haveVol) {
    *error = "no readable rectangular video object layer header before the first picture";
    return false;
  }
  // The configuration runs from the first start code, dropping any extra leading zeros, up to the
  // first picture's start code.
  out->decoderConfig.assign(data + (firstPicture > 0 ? codes[0].pos : 0), data + codes[firstPicture].pos);
  // A sample runs from the first start code after the previous VOP to the
  // start code that follows its own VOP.
  size_t start = codes[firstPicture].pos;
  // seenVop means the current sample already holds its VOP, so the next start code of any kind
  // opens the following sample.
  bool seenVop = false;
  bool sync = false;
  for (size_t k = firstPicture; k < codes.size(); ++k) {
    if (seenVop) {
      // E.g. a GOV at 100, a VOP at 120 and a VOP at 900 give a first sample from 100 to 900
      // holding both the GOV and its VOP.
      out->samples.push_back({{start, codes[k].pos - start}, sync});
      start = codes[k].pos;
      seenVop = false;
    }
    if (codes[k].value == kVopCode) {
      seenVop = true;
      // The top two bits of the byte after the VOP start code are vop_coding_type; a VOP start
      // code in the last four bytes has no such byte, gives -1 and is not a sync sample.
      const int codingType = codes[k].pos + 4 < size ? data[codes[k].pos + 4] >> 6 : -1;
      if (codingType == kBVop) {
        // Shown before the pictures it follows in the stream: the file would
        // need composition offsets, which the proxy layout does not carry.
        *error = "B-VOP at byte " + std::to_string(codes[k].pos) +
                 ": streams with B-VOPs are not supported (the proxy layout has no composition offsets)";
        return false;
      }
      sync = codingType == 0;
    }
  }
  // The last VOP has no later start code to end it, so its sample runs to the file's end and only
  // it needs the decoder's judgment; kUnknown keeps it.
  if (seenVop) {
    out->samples.push_back({{start, size - start}, sync});
    // Only the last picture can be cut: a later start code ends every other.
    if (CheckPicture(out->decoderConfig, data + start, size - start) == PictureState::kCutShort) {
      out->samples.pop_back();
      out->leftOut = {{start, size - start}, "its last picture, cut short"};
    }
  } else if (!out->samples.empty() && size - start == 4 && data[start + 3] == kEndCode) {
    out->samples.back().bytes.size = size - out->samples.back().bytes.offset;  // the sequence's end code
  } else if (!out->samples.empty()) {
    out->leftOut = {{start, size - start}, "headers after its last picture, with no picture of their own"};
  }
  // Reached with no samples when the only picture was cut short, whose description is appended, or
  // when no VOP followed the first group-of-VOP header.
  if (out->samples.empty()) {
    *error = "no complete picture in the video stream";
    if (out->leftOut.bytes.size != 0) *error += ": " + out->leftOut.what;
    return false;
  }
  return true;
}

bool ParseAdts(const uint8_t* data, size_t size, AudioStream* out, std::string* error) {
  // The ADTS sampling frequency index table; index 3 is 48000 Hz.
  static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  auto fail = [&](size_t at, const std::string& what) {
    *error = "ADTS frame at byte " + std::to_string(at) + ": " + what;
    return false;
  };
  uint32_t profile = 0, rateIndex = 0, channels = 0;
  // The last frame, cut short: left out, as a stream ended mid-write has it.
  auto cutShort = [&](size_t at, const std::string& how) {
    out->leftOut = {{at, size - at}, "its last ADTS frame, cut short (" + how + ")"};
  };
  for (size_t p = 0; p < size;) {
    const uint8_t* h = data + p;
    // With one byte left only the 0xFF can be checked, and that case is then handled as a header
    // cut short.
    const bool sync = h[0] == 0xFF && (size - p < 2 || (h[1] & 0xF6) == 0xF0);
    if (sync && size - p < 7) {
      cutShort(p, std::to_string(size - p) + " bytes of its 7-byte header");
      break;
    }
    if (!sync) {
      // Lost sync after the first frame is reported at its offset; at offset 0 the file is not
      // ADTS at all, so it is described instead.
      if (p != 0) return fail(p, "no sync word");
      *error = "not an ADTS AAC stream: the file " + DescribeStart(data, size) +
               "; give the AAC stream in ADTS frames (e.g. ffmpeg -i FILE -c:a copy -f adts audio.aac)";
      return false;
    }
    // protection_absent 0 means a 2-byte CRC follows the header, making it 9 bytes.
    const bool crc = (h[1] & 0x01) == 0;
    const uint32_t prof = h[2] >> 6;
    const uint32_t sfi = (h[2] >> 2) & 0x0F;
    const uint32_t ch = ((h[2] & 0x01) << 2) | (h[3] >> 6);
    // frame_length, which includes the header, spans the low 2 bits of byte 3, all of byte 4 and
    // the top 3 bits of byte 5.
    const size_t length = (static_cast<size_t>(h[3] & 0x03) << 11) | (static_cast<size_t>(h[4]) << 3) | (h[5] >> 5);
    const uint32_t blocks = h[6] & 0x03;
    const size_t header = crc ? 9 : 7;
    if (sfi >= 13) return fail(p, "reserved sampling frequency index");
    if (ch == 0) return fail(p, "channel configuration 0 (program config element) is not supported");
    if (blocks != 0) return fail(p, "more than one raw data block per frame is not supported");
    // A length no larger than the header would give an empty unit and could leave p stuck.
    if (length <= header) return fail(p, "frame length " + std::to_string(length) + " out of bounds");
    if (length > size - p) {
      cutShort(p, std::to_string(size - p) + " of its " + std::to_string(length) + " bytes");
      break;
    }
    // The first whole frame fixes profile, rate and channels, which every later frame must repeat.
    if (out->units.empty()) {
      profile = prof;
      rateIndex = sfi;
      channels = ch;
    } else if (prof != profile || sfi != rateIndex || ch != channels) {
      return fail(p, "profile, sampling rate or channels change within the stream");
    }
    out->units.push_back({p + header, length - header});
    p += length;
  }
  if (out->units.empty()) {
    *error = "no ADTS frame in the audio stream";
    if (out->leftOut.bytes.size != 0) *error = "no whole ADTS frame in the audio stream: " + out->leftOut.what;
    return false;
  }
  const uint32_t objectType = profile + 1;
  // AudioSpecificConfig packs a 5-bit object type (ADTS profile + 1), the 4-bit rate index, the
  // 4-bit channel configuration and three zero bits; e.g. profile 1, index 3 and 2 channels give
  // 0x1190, bytes 11 90.
  const uint32_t asc = (objectType << 11) | (rateIndex << 7) | (channels << 3);
  out->audioSpecificConfig[0] = static_cast<uint8_t>(asc >> 8);
  out->audioSpecificConfig[1] = static_cast<uint8_t>(asc);
  out->sampleRate = kRates[rateIndex];
  // Channel configuration 7 is 7.1, eight channels; configurations 1 to 6 equal their channel
  // counts.
  out->channels = channels == 7 ? 8 : channels;
  return true;
}

}  // namespace mp4tool
