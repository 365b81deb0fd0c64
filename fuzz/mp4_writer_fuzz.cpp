// vlx-mp4's writer on whatever its readers accept: the streams of the input
// are split, read, and written as a proxy-layout file, which must then be a
// sequence of boxes that fill the file exactly (or the run fails with an
// error and leaves no file).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ElementaryStreams.h"
#include "ProxyFileWriter.h"

namespace {

[[noreturn]] void Fail(const char* what, uint64_t at) {
  std::fprintf(stderr, "mp4 writer: %s at %llu\n", what, static_cast<unsigned long long>(at));
  std::abort();
}

std::string& Scratch() {
  static auto* path = new std::string();
  return *path;
}

void RemoveScratch() {
  std::error_code ec;
  if (!Scratch().empty()) std::filesystem::remove_all(Scratch(), ec);
}

uint64_t Be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/vlxfuzz-mp4-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  Scratch() = tmpl;
  std::atexit(RemoveScratch);
  return 0;
}

// Input: a flags byte (bit 0: 25 fps), the video stream's length (4 bytes,
// big-endian), the video stream, then the ADTS stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool pal = (data[0] & 1) != 0;
  const size_t videoSize = static_cast<size_t>(Be(data + 1, 4));
  if (videoSize > size - 5) return 0;
  const uint8_t* video = data + 5;
  const uint8_t* audio = video + videoSize;
  const size_t audioSize = size - 5 - videoSize;
  std::string error;
  mp4tool::VideoStream vs;
  mp4tool::AudioStream as;
  if (!mp4tool::ParseMpeg4Video(video, videoSize, &vs, &error) || !mp4tool::ParseAdts(audio, audioSize, &as, &error)) {
    return 0;
  }
  mp4tool::ProxyLayoutOptions options;
  options.ntsc = !pal;
  options.metadataXml = L"<x/>";
  const std::string path = Scratch() + "/out.mp4";
  mp4tool::ProxyLayoutSummary summary;
  if (!mp4tool::WriteProxyFile(video, vs, audio, as, options, path, &summary, &error)) {
    if (error.empty()) Fail("failed without an error", 0);
    if (std::filesystem::exists(path)) Fail("a failed run left a file", 0);
    return 0;
  }
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), {});
  if (file.size() != summary.bytes) Fail("file size differs from the summary", file.size());
  for (uint64_t p = 0; p < file.size();) {
    if (file.size() - p < 8) Fail("trailing bytes", p);
    const uint64_t box = Be(&file[p], 4);
    if (box < 8 || box > file.size() - p) Fail("box outside the file", p);
    p += box;
  }
  std::filesystem::remove(path);
  return 0;
}
