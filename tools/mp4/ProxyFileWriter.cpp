// Writing a proxy file from elementary streams: boxes in the muxer's order,
// written under a temporary name and renamed over the target only once whole.
#include "ProxyFileWriter.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mux/FragmentGrid.h"
#include "mux/Movie.h"
#include "vlx/AacTiming.h"
#include "win/comerror.h"
#include "vlx/output_file.h"

using namespace vlx::mp4;

namespace mp4tool {

namespace {

// What a failed write says; a full disk with its remedy.
std::string WriteFailure(int err) {
  // ENOSPC and EDQUOT, a full disk or quota, get a remedy appended to strerror's text.
  return std::string("write failed: ") + std::strerror(err) +
         (err == ENOSPC || err == EDQUOT ? ": free space on the disk, or write to another one" : "");
}

// Writes into the output's temporary file (the descriptor stays its owner's).
class OutputFile {
 public:
  // Position starts at 0, so it is a file offset only when the descriptor opens an empty file at
  // its start, as the moof positions below assume.
  explicit OutputFile(int fd) : m_fd(fd) {}
  // Writes every byte of the pieces at the end of the file.
  bool WriteAll(std::vector<iovec> pieces, std::string* error) {
    // pieces is taken by value because partial writes advance its entries in place.
    size_t first = 0;
    while (first < pieces.size()) {
      // writev takes at most IOV_MAX entries a call, so a long list goes out in batches.
      const int count = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
      const ssize_t n = writev(m_fd, pieces.data() + first, count);
      if (n < 0) {
        // An interrupted call is retried with the same pieces.
        if (errno == EINTR) continue;
        *error = WriteFailure(errno);
        return false;
      }
      size_t left = static_cast<size_t>(n);
      m_position += left;
      while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
      if (left > 0) {
        pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + left;
        pieces[first].iov_len -= left;
      }
    }
    return true;
  }
  // Overwrites bytes already written without moving Position(); a short pwrite counts as a
  // failure.
  bool WriteAt(const uint8_t* data, size_t n, uint64_t offset, std::string* error) {
    if (pwrite(m_fd, data, n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) {
      *error = WriteFailure(errno);
      return false;
    }
    return true;
  }
  uint64_t Position() const { return m_position; }

 private:
  int m_fd = -1;
  uint64_t m_position = 0;
};

// iovec's base is non-const, though writev only reads through it.
iovec Piece(const void* p, size_t n) { return iovec{const_cast<void*>(p), n}; }

bool Fail(std::string* error, const std::string& what, HRESULT hr) {
  *error = what + ": the movie builder failed: " + vlx::HResultExplained(hr);
  return false;
}

// Fragment grid of the three tracks.
struct Layout {
  bool pal;  // 25 fps: the muxer's exact AAC grid
  // Pictures per fragment; WriteFile sets it to fps, one second of frames.
  uint32_t framesPerFragment;
  uint64_t videoFrames;
  uint64_t audioFrames;
  // Clamps the span's sample count so the last fragment stops at the stream's last picture.
  FragmentSpan Video(uint64_t n) const {
    FragmentSpan s = FixedFragment(n, framesPerFragment);
    s.samples = static_cast<uint32_t>(std::min<uint64_t>(s.samples, videoFrames - s.firstSample));
    return s;
  }
  // The last fragment takes every AAC frame left of those the file holds.
  FragmentSpan Audio(uint64_t n, bool last) const {
    FragmentSpan s = AacFragment(n, pal);
    // Guards the subtraction once the audio grid has passed the units written, leaving the span
    // empty.
    const uint64_t left = s.firstSample >= audioFrames ? 0 : audioFrames - s.firstSample;
    s.samples = static_cast<uint32_t>(last ? left : std::min<uint64_t>(s.samples, left));
    return s;
  }
};

bool WriteFile(OutputFile& out, const uint8_t* video, const VideoStream& vs, const uint8_t* audio,
               const AudioStream& as, const ProxyLayoutOptions& options, ProxyLayoutSummary* summary,
               std::string* error) {
  const uint32_t fps = options.ntsc ? 30 : 25;
  // Timescales are frame rates times 100, 2997 for 29.97 and 2500 for 25, which is why the
  // duration below multiplies frames by 100.
  const uint32_t timeScale = options.ntsc ? 2997 : 2500;
  // The audio ends with the video, as the proxy file's does: the units that
  // the last picture's end falls in and before it, after the lead.
  const uint64_t videoEndSamples = options.ntsc ? vs.samples.size() * 1001 * as.sampleRate / 30000
                                                : vs.samples.size() * as.sampleRate / 25;
  // Units needed to reach the video's end plus the encoder lead, rounded up to whole 1024-sample
  // frames and never more than the stream holds; e.g. 300 NTSC pictures at 48000 Hz end at 300 ×
  // 1001 × 48000 / 30000 = 480480 samples.
  const uint64_t audioUnits =
      std::min<uint64_t>(as.units.size(), (videoEndSamples + vlx::aac::kFirstInputSampleDelay + 1023) / 1024);
  // Units past the video's end are counted as left out rather than written.
  summary->audioFramesLeftOut = as.units.size() - audioUnits;
  const uint64_t audioEndSamples = audioUnits * 1024;  // the lead included
  summary->videoEndSamples = videoEndSamples;
  // Samples by which the audio falls short of the video's end plus the lead when the stream holds
  // too few units; 0 otherwise.
  summary->audioSamplesShort = audioEndSamples < videoEndSamples + vlx::aac::kFirstInputSampleDelay
                                   ? videoEndSamples + vlx::aac::kFirstInputSampleDelay - audioEndSamples
                                   : 0;
  const Layout layout{!options.ntsc, fps, vs.samples.size(), audioUnits};
  // Rounds up, so a partial last second still gets a fragment; e.g. 251 pictures at 25 give 11
  // fragments, the last with one picture.
  const uint64_t fragments = (layout.videoFrames + fps - 1) / fps;

  uint64_t videoBytes = 0, audioBytes = 0;
  for (const auto& s : vs.samples) videoBytes += s.bytes.size;
  for (const auto& u : as.units) audioBytes += u.size;
  // E.g. 300 NTSC pictures give 300 × 100 / 2997, about 10.01 s; the 1e-3 floor in the bit rates
  // below avoids dividing by zero.
  const double seconds = static_cast<double>(layout.videoFrames) * 100.0 / timeScale;

  MovieDescription description(L"Proxy");
  description.prerollEnabled = false;
  description.SetStandard(options.ntsc, false, timeScale);

  VideoTrackDescription videoTrack(L"");
  videoTrack.width = vs.width;
  videoTrack.height = vs.height;
  videoTrack.codedWidth = vs.width;
  videoTrack.SetBitRate(static_cast<uint32_t>(videoBytes * 8 / std::max(seconds, 1e-3)), 375000);
  // Only an exact 16:9 picture size gets "9x16"; every other size is labelled "3x4".
  videoTrack.SetAspect(vs.width * 9 == vs.height * 16 ? L"9x16" : L"3x4");
  videoTrack.SetConstantSize(false);
  videoTrack.SetType("mp4v");
  videoTrack.SetDecoderSpecificInfo(vs.decoderConfig.data(), vs.decoderConfig.size());

  AudioTrackDescription audioTrack(L"");
  audioTrack.channels = as.channels;
  audioTrack.SetConstantSize(false);
  audioTrack.SetMediaTimeScale(as.sampleRate);
  audioTrack.SetType("mp4a");
  audioTrack.SetSamplesPerFrame(1024);
  // The encoder's lead is skipped by an edit list, so that the audio plays in sync with the video.
  audioTrack.leadingMediaTime = vlx::aac::kFirstInputSampleDelay;
  // Counts only the units written, lead included, at 1024 samples each.
  const double audioSeconds = static_cast<double>(layout.audioFrames) * 1024.0 / as.sampleRate;
  audioTrack.SetBitRate(static_cast<uint32_t>(audioBytes * 8 / std::max(audioSeconds, 1e-3)), 6144);
  audioTrack.SetDecoderSpecificInfo(as.audioSpecificConfig, 2);

  TimecodeTrackDescription timecodeTrack(L"", true);
  timecodeTrack.timeScale = timeScale;
  timecodeTrack.SetType("tmcd");

  description.AddTrack(&videoTrack);
  description.AddTrack(&audioTrack);
  description.AddTrack(&timecodeTrack);
  description.ApplyToTracks();

  CFragMpeg4Movie movie;
  // An empty metadata string is passed as null rather than as an empty string.
  HRESULT hr = movie.BuildFragmented(&description, options.metadataXml.empty() ? nullptr : options.metadataXml.c_str());
  if (FAILED(hr)) return Fail(error, "building the movie header", hr);
  std::vector<uint8_t> buffer(movie.GetMoovSize() + 100);
  uint64_t a = 0, b = 0;
  // The moov is written right after the header's a bytes in the same buffer; a is kept because the
  // mehd patch below is placed relative to it.
  hr = movie.WriteHeader(buffer.data(), buffer.size(), &a);
  if (SUCCEEDED(hr)) hr = movie.WriteMoov(buffer.data() + a, buffer.size() - a, &b);
  if (FAILED(hr)) return Fail(error, "writing the movie header", hr);
  if (!out.WriteAll({Piece(buffer.data(), a + b)}, error)) return false;

  // One timecode sample per frame, counting on from the start timecode.
  const int fieldRate = options.ntsc ? vlx::timecode::kFieldRate60 : vlx::timecode::kFieldRate50;
  // Drop-frame counting applies only for NTSC, and only when the start timecode's drop-frame bit
  // is set.
  const bool dropFrame = options.ntsc && vlx::timecode::DropFrameBit(options.startTimecode);
  TimecodeDecoded current;
  // current advances once per picture across all fragments, so timecodes run on without restarting
  // in each one.
  vlx::timecode::Decode(&options.startTimecode, fieldRate, &current);

  std::vector<uint32_t> sizes;
  std::vector<uint8_t> sync;
  std::vector<uint8_t> timecodes;
  std::vector<iovec> pieces;
  TrackDescription* tracks[3] = {&videoTrack, &audioTrack, &timecodeTrack};
  // For each fragment the media pieces are gathered, the builder lays out the moof from the sample
  // sizes, and then moof and media are written in one call.
  for (uint64_t n = 0; n < fragments; ++n) {
    // The stop flag is polled only between fragments; returning false here means the target is
    // never committed.
    if (options.stop != nullptr && *options.stop != 0) {
      *error = "stopped before fragment " + std::to_string(n + 1);
      return false;
    }
    const uint64_t moofPosition = out.Position();
    // The timecode track reuses the video span, one sample per picture, and the final fragment's
    // audio span takes all remaining units.
    const FragmentSpan spans[3] = {layout.Video(n), layout.Audio(n, n + 1 == fragments), layout.Video(n)};
    hr = movie.BeginFragment(static_cast<uint32_t>(n + 1));
    Trun* firstTrun = nullptr;
    Tfhd* firstTfhd = nullptr;
    uint64_t mediaSize = 0;
    // Slot 0 is reserved for the fragment header, whose bytes exist only after the track fragments
    // are added.
    pieces.assign(1, iovec{});
    // Video: the fragment's pictures lie one after another in the stream.
    const auto& v0 = vs.samples[spans[0].firstSample];
    const auto& vl = vs.samples[spans[0].firstSample + spans[0].samples - 1];
    // Pictures are contiguous in the stream, so one piece spans the fragment's video; audio units
    // have ADTS headers between them and go one piece each.
    pieces.push_back(Piece(video + v0.bytes.offset, vl.bytes.offset + vl.bytes.size - v0.bytes.offset));
    for (uint32_t i = 0; i < spans[1].samples; ++i) {
      const Range& u = as.units[spans[1].firstSample + i];
      pieces.push_back(Piece(audio + u.offset, u.size));
    }
    // Timecode: one sample per picture, as the muxer writes it; its last
    // fragment ends with the video.
    timecodes.assign(static_cast<size_t>(spans[0].samples) * 8, 0xFF);
    for (uint32_t i = 0; i < spans[0].samples; ++i) {
      const SmpteTimecode tc = vlx::timecode::Make(current.hours, current.minutes, current.seconds, current.frames, dropFrame);
      std::memcpy(timecodes.data() + 8 * i, tc.bytes, 8);
      current = vlx::timecode::NextExpected(current, fieldRate, dropFrame);
    }
    pieces.push_back(Piece(timecodes.data(), timecodes.size()));
    // Counts fragments that do not open on an I-VOP, for the summary.
    if (!vs.samples[spans[0].firstSample].sync) ++summary->fragmentsNotOnIVop;

    for (int t = 0; t < 3 && SUCCEEDED(hr); ++t) {
      const uint32_t count = spans[t].samples;
      // Timecode samples keep the default size of 8 bytes and no sync table; only video and audio
      // get real sizes.
      sizes.assign(count, 8);
      sync.assign(count, 0);
      for (uint32_t i = 0; i < count && t < 2; ++i) {
        const uint64_t s = spans[t].firstSample + i;
        sizes[i] = static_cast<uint32_t>(t == 0 ? vs.samples[s].bytes.size : as.units[s].size);
        if (t == 0) sync[i] = vs.samples[s].sync ? 1 : 0;
      }
      // The media written after the header is every track's sample bytes in this fragment, summed
      // here.
      for (uint32_t s : sizes) mediaSize += s;
      // -1 marks a track with no samples in this fragment, e.g. audio once its units run out.
      tracks[t]->SetFragmentFirstSample(count != 0 ? static_cast<int64_t>(spans[t].firstSample) : -1);
      Trun* trun = nullptr;
      Tfhd* tfhd = nullptr;
      hr = movie.AddTrackFragment(tracks[t], sizes.data(), count, moofPosition, &trun, &tfhd, t == 0 ? sync.data() : nullptr);
      // The first track fragment the builder returns is kept for FinishFragment.
      if (firstTfhd == nullptr && tfhd != nullptr) {
        firstTfhd = tfhd;
        firstTrun = trun;
      }
    }
    if (SUCCEEDED(hr)) hr = movie.FinishFragment(moofPosition, mediaSize, firstTrun, firstTfhd);
    if (FAILED(hr)) return Fail(error, "building fragment " + std::to_string(n + 1), hr);
    // buffer is reused, since the moov bytes were already written.
    buffer.resize(movie.GetFragmentHeaderSize());
    uint64_t header = 0;
    hr = movie.WriteFragmentHeader(buffer.data(), buffer.size(), &header);
    if (FAILED(hr)) return Fail(error, "writing fragment header " + std::to_string(n + 1), hr);
    movie.FragmentDone();
    pieces[0] = Piece(buffer.data(), header);
    if (!out.WriteAll(pieces, error)) return false;
    summary->audioFrames += spans[1].samples;
  }

  videoTrack.SetEndCount(layout.videoFrames);
  const uint64_t mfraSize = movie.GetMfraSize();
  buffer.assign(mfraSize, 0);
  uint64_t written = 0;
  hr = movie.WriteMfra(buffer.data(), &written);
  if (FAILED(hr)) return Fail(error, "writing the mfra", hr);
  if (!out.WriteAll({Piece(buffer.data(), written)}, error)) return false;
  uint8_t patch[8];
  movie.GetDurationPatch(patch);
  // The duration is known only after the last fragment, so the mehd's 8 bytes are overwritten in
  // place, at its offset plus the a header bytes before the moov.
  if (!out.WriteAt(patch, sizeof patch, movie.GetMehdOffset() + a, error)) return false;

  summary->fragments = fragments;
  summary->videoFrames = layout.videoFrames;
  // The patch overwrote bytes without moving Position(), so this is the file's size.
  summary->bytes = out.Position();
  summary->duration = movie.GetMovieDuration();
  summary->timeScale = timeScale;
  return true;
}

// Escapes the five XML special characters so a value cannot break the metadata markup.
void AppendEscaped(std::wstring& out, const std::wstring& value) {
  for (wchar_t c : value) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      default: out += c; break;
    }
  }
}

}  // namespace

bool WriteProxyFile(const uint8_t* video, const VideoStream& vs, const uint8_t* audio, const AudioStream& as,
                    const ProxyLayoutOptions& options, const std::string& path, ProxyLayoutSummary* summary,
                    std::string* error) {
  if (vs.samples.empty() || as.units.empty()) {
    *error = "both streams must hold at least one frame";
    return false;
  }
  if (as.sampleRate != 48000) {
    *error = "the AAC stream is at " + std::to_string(as.sampleRate) + " Hz; the proxy layout needs 48000 Hz";
    return false;
  }
  *summary = ProxyLayoutSummary{};
  vlx::cli::CReplacingOutput target(path);
  if (!target.Open(error)) return false;
  OutputFile out(target.Fd());
  // Commit runs only if WriteFile succeeded, so a failed or stopped write never replaces the
  // target.
  return WriteFile(out, video, vs, audio, as, options, summary, error) && target.Commit(error);
}

std::wstring ProxyMetadataXml(const std::wstring& host, const std::wstring& clipName, const std::wstring& profile) {
  // host fills both Host and FileServer; each value is escaped before it is inserted.
  std::wstring xml = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><ZqProxyMetadata version=\"1\"><ProxyEncoder><Host>";
  AppendEscaped(xml, host);
  xml += L"</Host><SwVersion>1.0</SwVersion><Scheme>Recording</Scheme><Name>vlx-mp4</Name></ProxyEncoder><ProxyFile><Name>";
  AppendEscaped(xml, clipName);
  xml += L"</Name><FileServer>";
  AppendEscaped(xml, host);
  xml += L"</FileServer><Profile>";
  AppendEscaped(xml, profile);
  xml += L"</Profile></ProxyFile></ZqProxyMetadata>";
  return xml;
}

bool ParseTimecode(const std::string& text, bool ntsc, SmpteTimecode* out, std::string* error) {
  int h = 0, m = 0, s = 0, f = 0;
  char sep = 0;
  char tail = 0;
  // Exactly five conversions are needed: a sixth (tail) means trailing text and fails, and %2d
  // caps each field at two digits. The character before the frames picks the mode, ':' for
  // non-drop and ';' for drop frame.
  if (std::sscanf(text.c_str(), "%2d:%2d:%2d%c%2d%c", &h, &m, &s, &sep, &f, &tail) != 5 || (sep != ':' && sep != ';')) {
    *error = "timecode '" + text + "' is not hh:mm:ss:ff (or hh:mm:ss;ff for drop frame)";
    return false;
  }
  const bool drop = sep == ';';
  const int fps = ntsc ? 30 : 25;
  // Drop frame is NTSC only and skips frames 0 and 1 at each minute except every tenth, so
  // "00:01:00;00" is refused and "00:10:00;00" accepted.
  if (h > 23 || m > 59 || s > 59 || f >= fps || h < 0 || m < 0 || s < 0 || f < 0 || (drop && !ntsc) ||
      (drop && s == 0 && f < 2 && m % 10 != 0)) {
    *error = "timecode '" + text + "' is out of range for " + (ntsc ? "29.97" : "25") + " fps";
    return false;
  }
  *out = vlx::timecode::Make(h, m, s, f, drop);
  return true;
}

}  // namespace mp4tool
