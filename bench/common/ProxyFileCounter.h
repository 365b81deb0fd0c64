// Counts what a reader finds in a fragmented proxy file as it grows: the
// fragments whose moof and mdat are wholly in the file, and the video
// pictures and audio units their runs hold (empty ones apart). Update() reads
// on from where the last call stopped, so it can be polled while the file is
// written. The benchmarks pace their feed with it and check their output.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ProxyFragments.h"

namespace bench {

class ProxyFileCounter {
 public:
  explicit ProxyFileCounter(std::string path) : path_(std::move(path)) {}
  ~ProxyFileCounter() {
    if (fd_ >= 0) close(fd_);
  }
  ProxyFileCounter(const ProxyFileCounter&) = delete;
  ProxyFileCounter& operator=(const ProxyFileCounter&) = delete;

  // Reads the boxes completed since the last call.
  void Update() {
    if (fd_ < 0) fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    for (;;) {
      uint64_t size = 0;
      std::string type;
      if (!Header(pos_, fileSize, &size, &type) || pos_ + size > fileSize) return;
      proxyfrag::Bytes box;
      if (type == "moov") {
        if (!Read(pos_, size, &box)) return;
        tracks_ = proxyfrag::ReadTracks(box);
        const proxyfrag::Track* video = proxyfrag::FindTrack(tracks_, "vide");
        videoId_ = video != nullptr ? video->id : 0;
        const proxyfrag::Track* audio = proxyfrag::FindTrack(tracks_, "soun");
        audioId_ = audio != nullptr ? audio->id : 0;
      } else if (type == "moof") {
        uint64_t mdatSize = 0;
        std::string mdat;
        if (!Header(pos_ + size, fileSize, &mdatSize, &mdat) || pos_ + size + mdatSize > fileSize) return;
        if (!Read(pos_, size, &box)) return;
        const std::vector<proxyfrag::Run> runs = proxyfrag::ReadRuns(box, tracks_);
        if (const proxyfrag::Run* v = proxyfrag::FindRun(runs, videoId_)) {
          video_ += v->samples - v->emptySamples;
          emptyVideo_ += v->emptySamples;
        }
        if (const proxyfrag::Run* a = proxyfrag::FindRun(runs, audioId_)) {
          audio_ += a->samples - a->emptySamples;
          emptyAudio_ += a->emptySamples;
        }
        ++fragments_;
        size += mdatSize;
      } else if (type == "mfra") {
        return;
      }
      pos_ += size;
    }
  }

  long Fragments() const { return fragments_; }
  long VideoPictures() const { return video_; }    // pictures with bytes
  long AudioUnits() const { return audio_; }       // AAC units with bytes
  long EmptySamples() const { return emptyVideo_ + emptyAudio_; }

 private:
  bool Read(uint64_t at, uint64_t n, proxyfrag::Bytes* out) {
    out->resize(n);
    return pread(fd_, out->data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  }
  // Box header at `at`: size and type; false when not yet in the file.
  bool Header(uint64_t at, uint64_t fileSize, uint64_t* size, std::string* type) {
    proxyfrag::Bytes h;
    if (at + 8 > fileSize || !Read(at, 8, &h)) return false;
    *size = proxyfrag::Be(h.data(), 4);
    type->assign(reinterpret_cast<const char*>(&h[4]), 4);
    if (*size == 1) {
      if (!Read(at + 8, 8, &h)) return false;
      *size = proxyfrag::Be(h.data(), 8);
    }
    return *size >= 8;
  }

  std::string path_;
  int fd_ = -1;
  uint64_t pos_ = 0;
  std::vector<proxyfrag::Track> tracks_;
  uint32_t videoId_ = 0, audioId_ = 0;
  long fragments_ = 0, video_ = 0, audio_ = 0, emptyVideo_ = 0, emptyAudio_ = 0;
};

}  // namespace bench
