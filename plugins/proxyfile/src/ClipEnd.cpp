// A clip cut short by a full disk: the storyboard keeps only the scenes the
// proxy file holds, so that no scene points past the file's end.
#include "ClipEnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "vlx/output_file.h"

namespace kestiva {

namespace {

// Reads `bytes` bytes at `at` as a big-endian unsigned value, so 00 00 01 00 gives 256. There is
// no bounds check, so callers must check the range first.
uint64_t Be(const std::vector<uint8_t>& d, uint64_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | d[at + static_cast<uint64_t>(i)];
  return v;
}

// pos is the box's offset in the file, size covers the whole box including its header, and header
// is 8 or 16 bytes.
struct Box {
  uint64_t pos, size, header;
  std::string type;
};

// The boxes in [begin, end); stops at one that does not fit.
std::vector<Box> Boxes(const std::vector<uint8_t>& d, uint64_t begin, uint64_t end) {
  std::vector<Box> out;
  for (uint64_t p = begin; p + 8 <= end;) {
    // A 32-bit size followed by a four-character type.
    Box b{p, Be(d, p, 4), 8, std::string(reinterpret_cast<const char*>(&d[p + 4]), 4)};
    // A size of 1 means a 64-bit size follows the type, which makes the header 16 bytes.
    if (b.size == 1 && p + 16 <= end) b.size = Be(d, p + 8, 8), b.header = 16;
    // A size of 0, a size smaller than the header, or a box running past end ends the scan, so a
    // box cut off at the tail is never returned.
    if (b.size < b.header || b.size > end - p) break;
    out.push_back(b);
    p += b.size;
  }
  return out;
}

}  // namespace

std::optional<uint64_t> VideoFramesInProxyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
  // Scans only the payload of the parent, after its header.
  auto children = [&d](const Box& parent) { return Boxes(d, parent.pos + parent.header, parent.pos + parent.size); };
  auto child = [&](const Box& parent, const char* type) -> std::optional<Box> {
    for (const Box& b : children(parent)) {
      if (b.type == type) return b;
    }
    return std::nullopt;
  };
  const std::vector<Box> top = Boxes(d, 0, d.size());
  // The video track's id: the trak whose handler is 'vide'.
  std::optional<uint64_t> video;
  for (const Box& moov : top) {
    if (moov.type != "moov") continue;
    for (const Box& trak : children(moov)) {
      const std::optional<Box> tkhd = trak.type == "trak" ? child(trak, "tkhd") : std::nullopt;
      const std::optional<Box> mdia = trak.type == "trak" ? child(trak, "mdia") : std::nullopt;
      const std::optional<Box> hdlr = mdia ? child(*mdia, "hdlr") : std::nullopt;
      // The size checks keep the handler type (bytes 8–11 after the header) and the track id (up
      // to byte 24 in version 1) inside their boxes.
      if (!tkhd || !hdlr || hdlr->size < hdlr->header + 12 || tkhd->size < tkhd->header + 24) continue;
      if (std::string(reinterpret_cast<const char*>(&d[hdlr->pos + hdlr->header + 8]), 4) != "vide") continue;
      // A version 1 tkhd has 64-bit times, which puts the track id at offset 20 rather than 12.
      // When several traks are video, the last one seen wins.
      video = Be(d, tkhd->pos + tkhd->header + (d[tkhd->pos + tkhd->header] == 1 ? 20 : 12), 4);
    }
  }
  if (!video) return std::nullopt;
  uint64_t frames = 0;
  // Only a moof directly followed by its mdat counts. A fragment whose mdat was cut off is missing
  // from top, because Boxes stops there, so its frames are not counted.
  for (size_t i = 0; i + 1 < top.size(); ++i) {
    if (top[i].type != "moof" || top[i + 1].type != "mdat") continue;
    for (const Box& traf : children(top[i])) {
      const std::optional<Box> tfhd = traf.type == "traf" ? child(traf, "tfhd") : std::nullopt;
      // The track id in tfhd follows its 4 bytes of version and flags.
      if (!tfhd || tfhd->size < tfhd->header + 8 || Be(d, tfhd->pos + tfhd->header + 4, 4) != *video) continue;
      for (const Box& b : children(traf)) {
        // Each trun's sample count sits at offset 4 after its header, and the counts are summed.
        if (b.type == "trun" && b.size >= b.header + 8) frames += Be(d, b.pos + b.header + 4, 4);
      }
    }
  }
  return frames;
}

std::optional<size_t> KeepScenesBefore(const std::string& storyboardPath, uint64_t frames) {
  // The storyboard as its writer left it: a regular file, never read through
  // a link nor waited for as a FIFO.
  std::string bytes;
  struct stat st {};
  {
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps the open of a FIFO
    // from waiting for a writer.
    const int fd = ::open(storyboardPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // An interrupted read is retried.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A read of 0 is end of file and counts as success; a negative read fails the whole call.
        ok = n == 0;
        break;
      }
      bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
  }
  // Decodes little-endian UTF-16, pairing bytes low first.
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
  const std::u16string element = u"<STORYBOARD_ELEMENT INDEX=\"";
  std::u16string kept;
  size_t dropped = 0;
  for (size_t at = 0; at < text.size();) {
    // Splits the text at CRLF; each line keeps its CRLF, and the last line may lack one.
    size_t end = text.find(u"\r\n", at);
    end = end == std::u16string::npos ? text.size() : end + 2;
    bool drop = false;
    // Only a line that starts exactly with the element prefix is a candidate for dropping.
    if (text.compare(at, element.size(), element) == 0) {
      uint64_t index = 0;
      // Reads digits up to the first non-digit. With frames 250, INDEX="249" is kept and
      // INDEX="250" is dropped; an index with no digits reads as 0.
      for (size_t k = at + element.size(); k < end && text[k] >= u'0' && text[k] <= u'9'; ++k) {
        index = index * 10 + static_cast<uint64_t>(text[k] - u'0');
      }
      drop = index >= frames;
    }
    if (drop) {
      ++dropped;
    } else {
      kept.append(text, at, end - at);
    }
    at = end;
  }
  // When nothing is dropped, the file is left untouched and 0 is returned.
  if (dropped == 0) return 0;
  std::string out;
  out.reserve(kept.size() * 2);
  // Re-encoded low byte first, matching the decoding above.
  for (char16_t c : kept) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  // A new file with the storyboard's mode, put in its place once whole.
  vlx::cli::CReplacingOutput target(storyboardPath, st.st_mode & 0777);
  std::string error;
  // fchmod sets the exact mode bits on the new file's descriptor, whatever mode it was created
  // with.
  if (!target.Open(&error) || ::fchmod(target.Fd(), st.st_mode & 0777) != 0 ||
      !target.Write(out.data(), out.size(), &error) || !target.Commit(&error)) {
    return std::nullopt;
  }
  // The number of lines dropped.
  return dropped;
}

}  // namespace kestiva
