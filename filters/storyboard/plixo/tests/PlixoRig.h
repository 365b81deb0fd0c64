// A graph around the storyboard generator for its tests: a push source feeding
// thumbnails (video / 'IJPG', timecode in the prefix, frame number as media
// time) into the filter created by class id, and a recording sink (or a file
// writer) on each output pin.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "RecordingSink.h"
#include "SamplePushSource.h"
#include "SourceTestSupport.h"
#include "vlx/ProxyMediaTypes.h"
#include "vlx/SmpteTimecode.h"
#include "win/comptr.h"
#include "win/dshow/dshow.h"

namespace plixotest {

struct SceneChange {
  LONG code = 0;
  LONG_PTR frame = 0;
  std::array<BYTE, 8> timecode{};
};

inline vlxtest::PushPinFormat ThumbnailFormat(LONG prefix = 8) {
  vlxtest::PushPinFormat f;
  f.type.SetType(&MEDIATYPE_Video);
  f.type.SetSubtype(&MEDIASUBTYPE_IJPG);
  f.buffers = 20;
  f.bufferSize = 28800;
  f.prefix = prefix;
  return f;
}

inline vlxtest::CSamplePushSource::Sample Thumbnail(LONGLONG frame, std::vector<BYTE> jpeg, const SmpteTimecode& tc) {
  vlxtest::CSamplePushSource::Sample s;
  s.data = std::move(jpeg);
  s.mediaTime = {{frame, frame + 1}};
  s.prefix = std::vector<BYTE>(tc.bytes, tc.bytes + 8);
  return s;
}

class Rig {
 public:
  ~Rig() { Dismantle(); }

  // Source -> storyboard generator; the outputs are connected by the caller.
  void Create(LONG sourcePrefix = 8) {
    graph.Create(CLSID_Plixoerator, L"SB Generator");
    ASSERT_TRUE(graph.filter);
    source = vlxtest::CSamplePushSource::Create(ThumbnailFormat(sourcePrefix));
    ASSERT_EQ(graph.builder->AddFilter(source, L"Thumbnails"), S_OK);
  }
  HRESULT ConnectInput() { return graph.builder->ConnectDirect(source->OutputPin(), Pin(0), nullptr); }
  // Both outputs into recording sinks.
  void ConnectSinks() {
    jpegSink = CRecordingSink::Create();
    sbSink = CRecordingSink::Create();
    ASSERT_EQ(graph.builder->AddFilter(jpegSink, L"JPEG sink"), S_OK);
    ASSERT_EQ(graph.builder->AddFilter(sbSink, L"SB sink"), S_OK);
    ASSERT_EQ(graph.builder->ConnectDirect(Pin(1), jpegSink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(graph.builder->ConnectDirect(Pin(2), sbSink->InputPin(), nullptr), S_OK);
  }

  // The filter's pin by index (no reference kept).
  IPin* Pin(int index) {
    sourcetest::Ptr<IEnumPins> pins;
    EXPECT_EQ(graph.filter->EnumPins(&pins), S_OK);
    IPin* pin = nullptr;
    for (int i = 0; i <= index; ++i) {
      if (pin != nullptr) pin->Release();
      pin = nullptr;
      if (pins->Next(1, &pin, nullptr) != S_OK) return nullptr;
    }
    pin->Release();  // the filter keeps its pins alive
    return pin;
  }

  // Scene-change events raised so far (waiting up to `wait` ms for the first
  // one); each timecode block is freed as the receiver must.
  std::vector<SceneChange> TakeSceneChanges(LONG wait = 2000) {
    std::vector<SceneChange> out;
    sourcetest::Ptr<IMediaEvent> events = sourcetest::Query<IMediaEvent>(graph.builder, IID_IMediaEvent);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, out.empty() ? wait : std::min<LONG>(wait, 200)) == S_OK) {
      if (code == EC_PROXY_SCENE_CHANGE) {
        SceneChange s{code, p1, {}};
        if (p2 != 0) std::memcpy(s.timecode.data(), reinterpret_cast<const void*>(p2), 8);
        CoTaskMemFree(reinterpret_cast<void*>(p2));
        out.push_back(s);
      } else {
        events->FreeEventParams(code, p1, p2);
      }
    }
    return out;
  }

  // Stops the graph and frees the events still queued (the receiver owns
  // their timecode blocks), then takes the graph apart.
  void Dismantle() {
    if (graph.control) {
      graph.control->Stop();
      // The story-board thread may raise its last event just after the stop.
      TakeSceneChanges(200);
    }
    graph.Dismantle();
    for (CRecordingSink** s : {&jpegSink, &sbSink}) {
      if (*s != nullptr) (*s)->Release();
      *s = nullptr;
    }
    if (source != nullptr) source->Release();
    source = nullptr;
  }

  sourcetest::Graph graph;
  vlxtest::CSamplePushSource* source = nullptr;
  CRecordingSink* jpegSink = nullptr;
  CRecordingSink* sbSink = nullptr;
};

// The little-endian UTF-16 bytes of text.
inline std::vector<BYTE> Utf16Bytes(const std::u16string& text) {
  std::vector<BYTE> out;
  for (char16_t c : text) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

}  // namespace plixotest
