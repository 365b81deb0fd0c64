// The muxer writing real files: encoded test streams pushed sample by sample
// (video and AAC push sources), the timecode source stand-in driven frame by
// frame, and two file writers for the proxy file and its index, as the proxy
// file graph connects them. Shared by the validation test and the benchmark.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ElementaryStreams.h"
#include "MuxerRig.h"
#include "vlx/ITimecodeSourceConfig.h"
#include "vlx/FrameworkRecords.h"
#include "vlx/IVlxFrameInjector.h"

namespace muxtest {

struct EncodedStreams {
  mp4tool::MappedFile videoFile, audioFile;
  mp4tool::VideoStream video;
  mp4tool::AudioStream audio;
  bool Open(const std::string& videoPath, const std::string& audioPath, std::string* error) {
    return videoFile.Open(videoPath, error) && audioFile.Open(audioPath, error) &&
           mp4tool::ParseMpeg4Video(videoFile.Data(), videoFile.Size(), &video, error) &&
           mp4tool::ParseAdts(audioFile.Data(), audioFile.Size(), &audio, error);
  }
};

class FileGraph {
 public:
  ~FileGraph() { Dismantle(); }

  // Muxer, writers, sources, connected; not yet running.
  HRESULT Build(const EncodedStreams& s, bool ntsc, const std::wstring& proxyPath, const std::wstring& indexPath) {
    ntsc_ = ntsc;
    streams_ = &s;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.out());
    if (FAILED(hr)) return hr;
    control = sourcetest::Query<IMediaControl>(builder, IID_IMediaControl);
    if (FAILED(hr = Load(CLSID_Muxer, L"MP4 Muxer", &muxer))) return hr;
    for (int i = 0; i < 2; ++i) {
      IBaseFilter* writer = nullptr;
      if (FAILED(hr = Load(CLSID_ProxyFileWriter, i == 0 ? L"Proxy Writer" : L"Proxy Index Writer", &writer))) return hr;
      writers.push_back(writer);
      sourcetest::Ptr<IFileSinkFilter> sink = sourcetest::Query<IFileSinkFilter>(writer, IID_IFileSinkFilter);
      if (FAILED(hr = sink->SetFileName((i == 0 ? proxyPath : indexPath).c_str(), nullptr))) return hr;
      IPin* in = nullptr;
      writer->FindPin(kProxyFileWriterPinName, &in);
      IPin* out = nullptr;
      muxer->FindPin(i == 0 ? kMuxerMp4PinName : kMuxerIndexPinName, &out);
      hr = builder->ConnectDirect(out, in, nullptr);
      out->Release();
      in->Release();
      if (FAILED(hr)) return hr;
    }
    vlxtest::PushPinFormat videoFormat = VideoFormat(!ntsc, 0, s.video.decoderConfig);
    videoFormat.bufferSize = 262144;
    video = vlxtest::CSamplePushSource::Create(videoFormat);
    if (FAILED(hr = AddAndConnect(video, video->OutputPin(), L"Proxy Video Source"))) return hr;
    audio = vlxtest::CSamplePushSource::Create(AudioFormat(Bytes(s.audio.audioSpecificConfig, s.audio.audioSpecificConfig + 2)));
    if (FAILED(hr = AddAndConnect(audio, audio->OutputPin(), L"Proxy Audio Source"))) return hr;
    if (FAILED(hr = Load(CLSID_TimecodeSource, L"Proxy TC Source", &timecode))) return hr;
    injector = sourcetest::Query<IVlxFrameInjector>(timecode, IID_IVlxFrameInjector);
    tcConfig = sourcetest::Query<ITimecodeSourceConfig>(timecode, IID_ITimecodeSourceConfig);
    tcConfig->ConfigStandard(ntsc ? TRUE : FALSE);
    EsInfo info{};
    info.type = 7;
    info.rate = ntsc ? 5 : 6;
    IPin* pin = nullptr;
    AM_MEDIA_TYPE* type = nullptr;
    if (FAILED(hr = injector->CreateElementaryStream(&info, 0, &pin, &type))) return hr;
    DeleteMediaType(type);
    hr = builder->ConnectDirect(pin, FreeMuxerInput(), nullptr);
    pin->Release();
    return hr;
  }

  // Frames [from, to) with the AAC frames that start before the last one ends;
  // lost frames go as empty samples.
  HRESULT Push(size_t from, size_t to, const std::vector<size_t>& lost = {}) {
    const int fps = ntsc_ ? 30 : 25;
    const double frameSeconds = ntsc_ ? 1001.0 / 30000.0 : 0.04;
    for (size_t n = from; n < to && n < streams_->video.samples.size(); ++n) {
      const auto& v = streams_->video.samples[n];
      vlxtest::CSamplePushSource::Sample s;
      if (std::find(lost.begin(), lost.end(), n) == lost.end()) {
        const uint8_t* p = streams_->videoFile.Data() + v.bytes.offset;
        s.data.assign(p, p + v.bytes.size);
      }
      s.mediaTime = {{static_cast<LONGLONG>(n), static_cast<LONGLONG>(n + 1)}};
      s.typeSpecificFlags = v.sync ? 0 : kP;
      HRESULT hr = video->Push(s);
      if (FAILED(hr) && !s.data.empty()) return hr;
      HRESULT result = E_FAIL;
      FrameRequest r{};
      std::memset(r.timecode, 0xFF, sizeof r.timecode);  // none: the source counts by frame number
      r.result = &result;
      r.type = 7;
      r.field = static_cast<uint32_t>(2 * n);
      injector->WriteFrame(&r);
      if (FAILED(result)) return result;
      const double end = (n + 1) * frameSeconds;
      for (; audioNext_ < streams_->audio.units.size() && audioNext_ * 1024.0 / 48000.0 < end; ++audioNext_) {
        const auto& u = streams_->audio.units[audioNext_];
        vlxtest::CSamplePushSource::Sample a;
        const uint8_t* p = streams_->audioFile.Data() + u.offset;
        a.data.assign(p, p + u.size);
        a.mediaTime = {{static_cast<LONGLONG>(audioNext_), static_cast<LONGLONG>(audioNext_ + 1)}};
        if (FAILED(hr = audio->Push(a))) return hr;
      }
      (void)fps;
    }
    return S_OK;
  }
  size_t AudioPushed() const { return audioNext_; }

  // Ends every stream; the last end returns once the files are complete.
  void End() {
    video->PushEndOfStream();
    audio->PushEndOfStream();
    tcConfig->Flush();
  }

  void Dismantle() {
    if (!builder) return;
    control->Stop();
    injector.Reset();
    tcConfig.Reset();
    for (IBaseFilter* f : writers) f->Release();
    writers.clear();
    for (IBaseFilter** f : {&muxer, &timecode}) {
      if (*f != nullptr) (*f)->Release();
      *f = nullptr;
    }
    sourcetest::Graph g;
    g.builder = std::move(builder);
    g.control = std::move(control);
    g.Dismantle();
    for (auto** s : {&video, &audio}) {
      if (*s != nullptr) (*s)->Release();
      *s = nullptr;
    }
  }

  sourcetest::Ptr<IGraphBuilder> builder;
  sourcetest::Ptr<IMediaControl> control;
  IBaseFilter* muxer = nullptr;
  IBaseFilter* timecode = nullptr;
  std::vector<IBaseFilter*> writers;
  vlxtest::CSamplePushSource* video = nullptr;
  vlxtest::CSamplePushSource* audio = nullptr;
  sourcetest::Ptr<IVlxFrameInjector> injector;
  sourcetest::Ptr<ITimecodeSourceConfig> tcConfig;

 private:
  HRESULT Load(REFCLSID clsid, const wchar_t* name, IBaseFilter** out) {
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(out));
    return FAILED(hr) ? hr : builder->AddFilter(*out, name);
  }
  HRESULT AddAndConnect(IBaseFilter* filter, IPin* out, const wchar_t* name) {
    HRESULT hr = builder->AddFilter(filter, name);
    return FAILED(hr) ? hr : builder->ConnectDirect(out, FreeMuxerInput(), nullptr);
  }
  IPin* FreeMuxerInput() { return FreeInputPin(muxer); }

  bool ntsc_ = true;
  const EncodedStreams* streams_ = nullptr;
  size_t audioNext_ = 0;
};

}  // namespace muxtest
