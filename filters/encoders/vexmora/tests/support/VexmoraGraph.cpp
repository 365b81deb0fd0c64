// The encoder's test graph: source, encoder and sink joined in one filter graph,
// the encoder configured before it connects; torn down in reverse order.
#include "VexmoraGraph.h"

#include <cmath>
#include <cstring>

#include "win/filemapping.h"
#include "win/objbase.h"

namespace vexmoratest {

namespace {

// Releases and clears the pointer, so a member that is released twice or was never set does no
// harm.
template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

}  // namespace

// Tears down in reverse order. The graph is stopped first so nothing streams during removal. The
// interfaces taken from the graph and the encoder go next. Each filter leaves the graph before its
// own reference is dropped, and the graph goes last. Every step checks for null, so a Create that
// failed partway still cleans up.
VexmoraGraph::~VexmoraGraph() {
  Stop();
  SafeRelease(config_);
  SafeRelease(control_);
  if (graph_ != nullptr) {
    if (sink_) graph_->RemoveFilter(sink_);
    if (encoder_) graph_->RemoveFilter(encoder_);
    if (source_) graph_->RemoveFilter(source_);
  }
  SafeRelease(encoder_);
  SafeRelease(sink_);
  SafeRelease(source_);
  SafeRelease(graph_);
}

// Stops at the first failure, leaving what was made so far in the members for the destructor. The
// source keeps the reference CPushSource::Create returned, apart from the one the graph takes in
// AddFilter.
HRESULT VexmoraGraph::Create(const PushFormat& format) {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph_));
  if (FAILED(hr)) return hr;
  hr = graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_));
  if (FAILED(hr)) return hr;
  hr = CoCreateInstance(CLSID_Vexmora, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        reinterpret_cast<void**>(&encoder_));
  if (FAILED(hr)) return hr;
  hr = encoder_->QueryInterface(IID_IVexmoraConfig, reinterpret_cast<void**>(&config_));
  if (FAILED(hr)) return hr;
  source_ = CPushSource::Create(format);
  sink_ = CCaptureSink::Create();
  if (FAILED(hr = graph_->AddFilter(source_, L"Push Source"))) return hr;
  if (FAILED(hr = graph_->AddFilter(encoder_, L"Zq Mp4 Video Encoder"))) return hr;
  return graph_->AddFilter(sink_, L"Capture Sink");
}

// FindPin returns a referenced pin; the reference is dropped at once, and the pointer stays usable
// while the encoder holds its pins. Returns null when there is no encoder or no pin of that id.
IPin* VexmoraGraph::EncoderPin(const wchar_t* id) const {
  IPin* pin = nullptr;
  if (encoder_ == nullptr || FAILED(encoder_->FindPin(id, &pin))) return nullptr;
  pin->Release();  // the filter keeps its pins
  return pin;
}

HRESULT VexmoraGraph::ConnectInput() {
  IPin* in = EncoderPin(L"In");
  if (in == nullptr) return E_UNEXPECTED;
  // ConnectDirect joins the two pins with no filters in between; since no type is given, the pins
  // agree on one themselves.
  return graph_->ConnectDirect(source_->OutputPin(), in, nullptr);
}

HRESULT VexmoraGraph::ConnectOutput() {
  IPin* out = EncoderPin(L"Out");
  if (out == nullptr) return E_UNEXPECTED;
  return graph_->ConnectDirect(out, sink_->InputPin(), nullptr);
}

HRESULT VexmoraGraph::Connect() {
  HRESULT hr = ConnectInput();
  return FAILED(hr) ? hr : ConnectOutput();
}

HRESULT VexmoraGraph::Run() { return control_ ? control_->Run() : E_UNEXPECTED; }
// Stop answers S_OK without a media control, so the destructor can call it on a graph that was
// never created, while Run reports E_UNEXPECTED.
HRESULT VexmoraGraph::Stop() { return control_ ? control_->Stop() : S_OK; }

HRESULT VexmoraGraph::Push(const std::vector<BYTE>& picture, bool sync, LONGLONG index, const SmpteTimecode* tc) {
  CPushSource::Frame f;
  f.data = picture.data();
  f.length = static_cast<LONG>(picture.size());
  f.sync = sync;
  f.index = index;
  f.timecode = tc;
  return source_->Push(f);
}

// ---- RingView ----------------------------------------------------------------------------

RingView::RingView(int channel, int stream) {
  const std::wstring name = vlx::proxyring::SectionName(channel, stream);
  // Opens an existing section and never creates one; if none exists, Ok() stays false.
  section_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  if (section_ != nullptr) {
    size_ = VlxGetFileMappingSize(section_);
    base_ = static_cast<uint8_t*>(MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    // A section smaller than the ring's full size is unmapped, so Ok() turns false rather than
    // letting reads run past its end.
    if (size_ < vlx::proxyring::kSectionSize && base_ != nullptr) {
      UnmapViewOfFile(base_);
      base_ = nullptr;
    }
  }
}

RingView::~RingView() {
  if (base_ != nullptr) UnmapViewOfFile(base_);
  if (section_ != nullptr) CloseHandle(section_);
}

uint32_t RingView::Word(uint32_t offset) const { return vlx::proxyring::LoadWord(base_ + offset); }

vlx::proxyring::HeaderView RingView::Header() const {
  vlx::proxyring::HeaderView h;
  vlx::proxyring::ReadHeader(base_, size_, &h);
  return h;
}

std::vector<vlx::proxyring::RecordView> RingView::Records(size_t limit) const {
  using namespace vlx::proxyring;
  std::vector<RecordView> out;
  // After the first wrap marker, reading restarts at kRingStart. A second marker ends the walk so
  // a full ring is not read again, as does any position without a ready record.
  uint32_t pos = kRingStart;
  bool wrapped = false;
  while (out.size() < limit) {
    RecordView rv;
    const RecordState state = ReadRecordAt(base_, size_, pos, &rv);
    if (state == RecordState::WrapMarker) {
      if (wrapped) break;
      wrapped = true;
      pos = kRingStart;
      continue;
    }
    if (state != RecordState::Ready) break;
    out.push_back(rv);
    pos = rv.next;
  }
  return out;
}

// ---- Pictures ------------------------------------------------------------------------------

std::vector<BYTE> MovingUyvy(int width, int height, int index) {
  std::vector<BYTE> p(static_cast<size_t>(width) * height * 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 2) {
      BYTE* q = &p[(static_cast<size_t>(y) * width + x) * 2];
      // The horizontal position shifts 3 per index and the vertical 1, so index 2 samples the
      // pattern at x + 6, y + 2. Luma is an 8x8 checker of 64 or 164 plus 0 to 19, and chroma is
      // 128 plus or minus 60.
      const int u = x + index * 3, v = y + index;
      q[0] = static_cast<BYTE>(128 + 60 * std::sin(u * 0.05));
      q[1] = static_cast<BYTE>(64 + ((u / 8 + v / 8) % 2) * 100 + (u * 7 + v * 3) % 20);
      q[2] = static_cast<BYTE>(128 + 60 * std::cos(v * 0.07));
      q[3] = static_cast<BYTE>(64 + (((u + 1) / 8 + v / 8) % 2) * 100 + ((u + 1) * 7 + v * 3) % 20);
    }
  }
  return p;
}

std::vector<BYTE> SceneUyvy(int width, int height, int scene, int index) {
  // Each scene is its own blocky texture with its own colours, unrelated to
  // any other scene's; within a scene the picture drifts by a pixel per
  // frame, so that P-VOPs predict it well and a cut leaves nothing to predict from.
  std::vector<BYTE> p(static_cast<size_t>(width) * height * 2);
  // Scene 0 gets Cb 40 and Cr 200, and scene 1 gets Cb 107 and Cr 159. Luma is hashed per 4x4
  // block into 16 to 235, and shifting x by index drifts it.
  const BYTE cb = static_cast<BYTE>(40 + (scene * 67) % 180), cr = static_cast<BYTE>(200 - (scene * 41) % 160);
  auto luma = [&](int x, int y) {
    uint32_t h = static_cast<uint32_t>(x / 4) * 73856093u ^ static_cast<uint32_t>(y / 4) * 19349663u ^
                 static_cast<uint32_t>(scene + 1) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<BYTE>(16 + h % 220);
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 2) {
      BYTE* q = &p[(static_cast<size_t>(y) * width + x) * 2];
      q[0] = cb;
      q[1] = luma(x + index, y);
      q[2] = cr;
      q[3] = luma(x + 1 + index, y);
    }
  }
  return p;
}

std::vector<BYTE> NoiseUyvy(int width, int height, uint32_t seed) {
  std::vector<BYTE> p(static_cast<size_t>(width) * height * 2);
  // Seed 0 starts the xorshift state at 12345; every byte, chroma included, lands in 16 to 235.
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : p) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<BYTE>(16 + (x % 220));
  }
  return p;
}

std::vector<BYTE> UyvyToYuy2(const std::vector<BYTE>& uyvy) {
  std::vector<BYTE> out(uyvy.size());
  // Reorders each 4-byte group, Cb Y0 Cr Y1 into Y0 Cb Y1 Cr; bytes past the last whole group stay
  // zero.
  for (size_t i = 0; i + 3 < uyvy.size(); i += 4) {
    out[i] = uyvy[i + 1];
    out[i + 1] = uyvy[i];
    out[i + 2] = uyvy[i + 3];
    out[i + 3] = uyvy[i + 2];
  }
  return out;
}

}  // namespace vexmoratest
