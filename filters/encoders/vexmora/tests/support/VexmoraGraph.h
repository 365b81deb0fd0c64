// A graph for the encoder's tests and benchmark: the push source, the encoder
// created by class id, and the capture sink, with the encoder configured
// through IVexmoraConfig before it is connected (as the channel host does).
// Also the ring inspector and test pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CaptureSink.h"
#include "PushSource.h"
#include "vlx/IVexmoraConfig.h"
#include "vlx/ProxyRing.h"

namespace vexmoratest {

class VexmoraGraph {
 public:
  VexmoraGraph() = default;
  ~VexmoraGraph();
  VexmoraGraph(const VexmoraGraph&) = delete;
  VexmoraGraph& operator=(const VexmoraGraph&) = delete;

  // Creates the graph manager, the encoder (by class id) and the two test
  // filters, and adds them; the first failure is returned.
  HRESULT Create(const PushFormat& format);
  // Connects source -> encoder -> sink.
  HRESULT Connect();
  HRESULT ConnectInput();
  HRESULT ConnectOutput();
  HRESULT Run();
  HRESULT Stop();

  IVexmoraConfig* Config() const { return config_; }
  IBaseFilter* Encoder() const { return encoder_; }
  CPushSource* Source() const { return source_; }
  CCaptureSink* Sink() const { return sink_; }
  IPin* EncoderPin(const wchar_t* id) const;

  // Pushes one frame; see CPushSource::Push.
  HRESULT Push(const std::vector<BYTE>& picture, bool sync, LONGLONG index, const SmpteTimecode* tc = nullptr);

 private:
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IBaseFilter* encoder_ = nullptr;
  IVexmoraConfig* config_ = nullptr;
  CPushSource* source_ = nullptr;
  CCaptureSink* sink_ = nullptr;
};

// A named section of the proxy frame ring, mapped as the reader does.
class RingView {
 public:
  RingView(int channel, int stream);
  ~RingView();
  RingView(const RingView&) = delete;
  RingView& operator=(const RingView&) = delete;
  bool Ok() const { return base_ != nullptr; }
  const uint8_t* Base() const { return base_; }
  uint32_t Word(uint32_t offset) const;
  vlx::proxyring::HeaderView Header() const;
  // The records from the ring start, following wrap markers, until a position
  // without a ready record (at most `limit`).
  std::vector<vlx::proxyring::RecordView> Records(size_t limit = 100000) const;

 private:
  HANDLE section_ = nullptr;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

// UYVY pictures (4:2:2, Cb Y Cr Y): a textured picture moving by `index`
// pixels, a picture of one of several different scenes, noise.
std::vector<BYTE> MovingUyvy(int width, int height, int index);
std::vector<BYTE> SceneUyvy(int width, int height, int scene, int index);
std::vector<BYTE> NoiseUyvy(int width, int height, uint32_t seed);
// The same picture in YUY2 byte order (Y Cb Y Cr).
std::vector<BYTE> UyvyToYuy2(const std::vector<BYTE>& uyvy);

}  // namespace vexmoratest
