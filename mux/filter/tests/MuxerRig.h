// A graph around the muxer for its tests: push sources for video ('mp4v'),
// raw AAC and proxy timecode into the muxer created by class id, recording
// sinks on "MP4 stream" and "index stream", and the files as the sinks' samples
// make them (each sample's bytes at its start offset).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BoxBytes.h"
#include "RecordingSink.h"
#include "SamplePushSource.h"
#include "SourceTestSupport.h"
#include "vlx/IProxyMeta.h"
#include "vlx/ProxyMediaTypes.h"
#include "win/dshow/dshow.h"

namespace muxtest {

using boxbytes::Bytes;
enum class Kind { Video, Audio, Timecode };
constexpr DWORD kP = 0x10;  // picture type flags of a P frame

inline const Bytes kVideoConfig = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09,
                                   0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0x84};
inline const Bytes kAudioConfig = {0x11, 0x88};

inline vlxtest::PushPinFormat VideoFormat(bool pal, LONGLONG avgTime = 0, const Bytes& config = kVideoConfig) {
  vlxtest::PushPinFormat f;
  f.type.SetType(&MEDIATYPE_Video);
  f.type.SetSubtype(&MEDIASUBTYPE_MP4V);
  f.type.SetFormatType(&FORMAT_VideoInfo2);
  Bytes block(sizeof(VIDEOINFOHEADER2) + config.size(), 0);
  VIDEOINFOHEADER2 vih{};
  vih.AvgTimePerFrame = avgTime != 0 ? avgTime : (pal ? 400000 : 333667);
  vih.dwBitRate = 1000000;
  vih.dwPictAspectRatioX = 16;
  vih.dwPictAspectRatioY = 9;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = 512;
  vih.bmiHeader.biHeight = 288;
  std::memcpy(block.data(), &vih, sizeof vih);
  if (!config.empty()) std::memcpy(block.data() + sizeof vih, config.data(), config.size());
  f.type.SetFormat(block.data(), static_cast<ULONG>(block.size()));
  f.buffers = 8;
  f.bufferSize = 16384;
  return f;
}

inline vlxtest::PushPinFormat AudioFormat(const Bytes& config = kAudioConfig) {
  vlxtest::PushPinFormat f;
  f.type.SetType(&MEDIATYPE_Audio);
  f.type.SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
  f.type.SetFormatType(&FORMAT_WaveFormatEx);
  Bytes block(sizeof(WAVEFORMATEX) + config.size(), 0);
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_RAW_AAC1;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 48000;
  wfx.nAvgBytesPerSec = 16000;
  wfx.cbSize = static_cast<WORD>(config.size());
  std::memcpy(block.data(), &wfx, sizeof wfx);
  if (!config.empty()) std::memcpy(block.data() + sizeof wfx, config.data(), config.size());
  f.type.SetFormat(block.data(), static_cast<ULONG>(block.size()));
  f.buffers = 8;
  f.bufferSize = 4096;
  return f;
}

inline vlxtest::PushPinFormat TimecodeFormat(LONGLONG frameDuration) {
  vlxtest::PushPinFormat f;
  f.type.SetType(&MEDIATYPE_Timecode);
  f.type.SetSubtype(&MEDIASUBTYPE_PTCF);
  f.type.SetFormatType(&FORMAT_ProxyTimecode);
  ProxyTimecodeFormat block{sizeof(ProxyTimecodeFormat), 0, frameDuration};
  f.type.SetFormat(reinterpret_cast<BYTE*>(&block), sizeof block);
  f.buffers = 8;
  f.bufferSize = 64;
  return f;
}

// Distinct bytes per track and sample, so a misplaced byte shows.
inline Bytes Payload(int track, LONGLONG n, size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(track * 64 + n * 7 + i);
  return b;
}

// The bytes of a file as the positioned writes made it.
inline Bytes FileImage(const std::vector<ReceivedSample>& samples) {
  Bytes file;
  for (const ReceivedSample& s : samples) {
    const size_t end = static_cast<size_t>(s.start) + s.data.size();
    if (file.size() < end) file.resize(end, 0);
    std::memcpy(file.data() + s.start, s.data.data(), s.data.size());
  }
  return file;
}

inline uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class Rig {
 public:
  ~Rig() { Dismantle(); }

  void Create() {
    graph.Create(CLSID_Muxer, L"MP4 Muxer");
    ASSERT_TRUE(graph.filter);
  }
  // Both outputs into recording sinks (the index one optional).
  void ConnectSinks(bool index = true) {
    mp4Sink = CRecordingSink::Create();
    ASSERT_EQ(graph.builder->AddFilter(mp4Sink, L"Proxy Writer"), S_OK);
    ASSERT_EQ(graph.builder->ConnectDirect(FindPin(kMuxerMp4PinName), mp4Sink->InputPin(), nullptr), S_OK);
    if (!index) return;
    idxSink = CRecordingSink::Create();
    ASSERT_EQ(graph.builder->AddFilter(idxSink, L"Proxy Index Writer"), S_OK);
    ASSERT_EQ(graph.builder->ConnectDirect(FindPin(kMuxerIndexPinName), idxSink->InputPin(), nullptr), S_OK);
  }
  // A source into the muxer's free input pin; the result of the connection.
  HRESULT AddSource(const vlxtest::PushPinFormat& format) {
    vlxtest::CSamplePushSource* source = vlxtest::CSamplePushSource::Create(format);
    sources.push_back(source);
    EXPECT_EQ(graph.builder->AddFilter(source, (L"Source " + std::to_wstring(sources.size())).c_str()), S_OK);
    return graph.builder->ConnectDirect(source->OutputPin(), FreeInput(), nullptr);
  }
  // The default tracks: video, audio, timecode in that order.
  void BuildDefault(bool pal, bool index = true) {
    Create();
    ConnectSinks(index);
    ASSERT_EQ(AddSource(VideoFormat(pal)), S_OK);
    ASSERT_EQ(AddSource(AudioFormat()), S_OK);
    ASSERT_EQ(AddSource(TimecodeFormat(pal ? 400000 : 333667)), S_OK);
  }
  HRESULT Run() { return graph.control->Run(); }

  HRESULT Push(size_t source, LONGLONG n, const Bytes& data, std::optional<DWORD> flags = std::nullopt) {
    vlxtest::CSamplePushSource::Sample s;
    s.data = data;
    s.mediaTime = {{n, n + 1}};
    s.typeSpecificFlags = flags;
    return sources[source]->Push(s);
  }
  // Video frame n (I on the fragment grid, P elsewhere).
  HRESULT PushVideo(size_t source, LONGLONG n, int perFragment, size_t size = 100) {
    return Push(source, n, Payload(0, n, size), n % perFragment == 0 ? 0 : kP);
  }
  HRESULT PushAudio(size_t source, LONGLONG n, size_t size = 40) { return Push(source, n, Payload(1, n, size)); }
  HRESULT PushTimecode(size_t source, LONGLONG n) { return Push(source, n, Payload(2, n, 8)); }
  // Frames [from, to) of the default tracks, with the audio frames of the same time.
  void PushDefault(LONGLONG from, LONGLONG to, bool pal) {
    const int per = pal ? 25 : 30;
    for (LONGLONG n = from; n < to; ++n) {
      ASSERT_EQ(PushVideo(0, n, per), S_OK) << n;
      ASSERT_EQ(PushTimecode(2, n), S_OK) << n;
    }
    const double aacPerFrame = (pal ? 0.04 : 1001.0 / 30000.0) * 48000.0 / 1024.0;
    for (LONGLONG a = static_cast<LONGLONG>(from * aacPerFrame + 0.999999);
         a < static_cast<LONGLONG>(to * aacPerFrame + 0.999999); ++a) {
      ASSERT_EQ(PushAudio(1, a), S_OK) << a;
    }
  }
  void EndAll() {
    for (auto* s : sources) s->PushEndOfStream();
  }

  IPin* FindPin(const wchar_t* name) {
    IPin* pin = nullptr;
    if (graph.filter->FindPin(name, &pin) != S_OK) return nullptr;
    pin->Release();  // the filter keeps its pins alive
    return pin;
  }
  IPin* FreeInput() {
    sourcetest::Ptr<IEnumPins> pins;
    EXPECT_EQ(graph.filter->EnumPins(&pins), S_OK);
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      sourcetest::Ptr<IPin> p(pin);
      PIN_DIRECTION dir;
      sourcetest::Ptr<IPin> peer;
      if (p->QueryDirection(&dir) == S_OK && dir == PINDIR_INPUT && p->ConnectedTo(&peer) != S_OK) return p;
    }
    return nullptr;
  }

  // EC_PROXY_DIRTY events so far (waiting up to `wait` ms for more).
  int DirtyEvents(LONG wait = 200) {
    sourcetest::Ptr<IMediaEvent> events = sourcetest::Query<IMediaEvent>(graph.builder, IID_IMediaEvent);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, wait) == S_OK) {
      if (code == EC_PROXY_DIRTY) ++dirty;
      events->FreeEventParams(code, p1, p2);
    }
    return dirty;
  }

  Bytes Mp4() { return FileImage(mp4Sink->Samples()); }
  Bytes Index() { return FileImage(idxSink->Samples()); }

  void Dismantle() {
    graph.Dismantle();
    for (CRecordingSink** s : {&mp4Sink, &idxSink}) {
      if (*s != nullptr) (*s)->Release();
      *s = nullptr;
    }
    for (auto* s : sources) s->Release();
    sources.clear();
  }

  sourcetest::Graph graph;
  std::vector<vlxtest::CSamplePushSource*> sources;
  CRecordingSink* mp4Sink = nullptr;
  CRecordingSink* idxSink = nullptr;
  int dirty = 0;
};

// The top-level boxes of a proxy file and the moofs' sequence numbers.
struct Layout {
  std::vector<boxbytes::BoxRef> boxes;
  std::vector<boxbytes::BoxRef> moofs;
  std::vector<uint32_t> sequences;
  explicit Layout(const Bytes& file) {
    boxes = boxbytes::Children(file, 0, file.size());
    for (const auto& b : boxes) {
      if (b.type != "moof") continue;
      moofs.push_back(b);
      const auto mfhd = boxbytes::Children(file, b).at(0);
      sequences.push_back(static_cast<uint32_t>(boxbytes::Be(&file[mfhd.Body() + 4], 4)));
    }
  }
  std::string Types() const {
    std::string s;
    for (const auto& b : boxes) s += b.type + " ";
    return s;
  }
};

// Sample counts of the trun of each traf of a moof, by track id.
inline std::map<uint32_t, uint32_t> TrunCounts(const Bytes& file, const boxbytes::BoxRef& moof) {
  std::map<uint32_t, uint32_t> out;
  for (const auto& traf : boxbytes::Children(file, moof)) {
    if (traf.type != "traf") continue;
    uint32_t id = 0, count = 0;
    for (const auto& c : boxbytes::Children(file, traf)) {
      if (c.type == "tfhd") id = static_cast<uint32_t>(boxbytes::Be(&file[c.Body() + 4], 4));
      if (c.type == "trun") count = static_cast<uint32_t>(boxbytes::Be(&file[c.Body() + 4], 4));
    }
    out[id] = count;
  }
  return out;
}

}  // namespace muxtest
