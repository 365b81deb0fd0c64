// The encoding graph of one stream gives everything it was fed to the sink
// before it stops: with a sink that takes its time over every sample, the last
// frames are still in the graph when the channel stops, and none may be lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ChannelRig.h"
#include "ProxyEncoder.h"
#include "rtpsink/IRtpSinkEnable.h"
#include "win/comobj.h"
#include "win/dshow/streams.h"
#include "win/localserver.h"

namespace {

using namespace tarvextest;

// A sink in place of the RTP sink: counts what each input receives, taking
// kReceiveMs over every sample, and reports the graph complete once both
// inputs have ended, as a renderer does.
class SlowSink : public CBaseFilter, public IFileSinkFilter, public IRtpSinkEnable {
 public:
  static constexpr int kReceiveMs = 120;
  static std::atomic<int> videoReceived;
  static std::atomic<int> endsOfStream;

  explicit SlowSink(HRESULT* phr) : CBaseFilter(L"SlowSink", nullptr, &m_lock, CLSID_RtpSinkFilter) {
    m_video = new Input(this, phr, kRtpSinkVideoPin, true);
    m_audio = new Input(this, phr, kRtpSinkAudioPin, false);
  }
  ~SlowSink() override {
    delete m_video;
    delete m_audio;
  }
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    if (riid == IID_IRtpSinkEnable) return GetInterface(static_cast<IRtpSinkEnable*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_video : n == 1 ? m_audio : nullptr; }
  STDMETHODIMP SetFileName(LPCOLESTR, const AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRTPStreaming(BOOL) override { return S_OK; }
  STDMETHODIMP SetConfigXml(const VARIANT*) override { return S_OK; }

 private:
  class Input : public CBaseInputPin {
   public:
    Input(SlowSink* sink, HRESULT* phr, const wchar_t* name, bool video)
        : CBaseInputPin(L"SlowSink::Input", sink, &sink->m_lock, phr, name), m_sink(sink), m_isVideo(video) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return mt->majortype == (m_isVideo ? MEDIATYPE_Video : MEDIATYPE_Audio) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override {
      const HRESULT hr = CBaseInputPin::Receive(sample);
      if (hr != S_OK) return hr;
      std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveMs));
      if (m_isVideo && sample->GetActualDataLength() > 0) ++videoReceived;
      return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
      m_ended = true;
      ++endsOfStream;
      if (m_sink->m_video->m_ended && m_sink->m_audio->m_ended) m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
      return S_OK;
    }
    std::atomic<bool> m_ended{false};

   private:
    SlowSink* m_sink;
    bool m_isVideo;
  };

  CCritSec m_lock;
  Input* m_video = nullptr;
  Input* m_audio = nullptr;
};
std::atomic<int> SlowSink::videoReceived{0};
std::atomic<int> SlowSink::endsOfStream{0};

class SlowSinkFactory final : public CClassFactoryUnknown {
 public:
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    auto* sink = new SlowSink(&hr);
    sink->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) hr = sink->NonDelegatingQueryInterface(riid, ppv);
    sink->NonDelegatingRelease();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

TEST(EncoderStop, EveryFrameFedReachesTheSinkBeforeTheGraphStops) {
  for (const char* lib : {VLX_COMLIB_VELQUIN, VLX_COMLIB_VEXMORA, VLX_COMLIB_OSPRANE, VLX_COMLIB_BRIVANT}) {
    ASSERT_EQ(vlxtest::RegisterComLibrary(lib), S_OK) << lib;
  }
  auto* factory = new SlowSinkFactory();
  factory->AddRef();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_RtpSinkFilter, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  QuassetCaptureBegin();
  {
    ChannelConfig settings;
    settings.streamingEnabled = true;
    ProxyEncoder encoder(0, settings);
    ASSERT_TRUE(encoder.Start());
    std::vector<BYTE> picture(512 * 288 * 2, 0x80);
    SmpteTimecode tc{};
    constexpr int kFrames = 10;
    for (int k = 1; k <= kFrames; ++k) {
      // At most two frames in the graph at once: none is dropped for want of a buffer.
      ASSERT_TRUE(WaitUntil([&] { return SlowSink::videoReceived >= k - 2; }, 10000)) << k;
      ASSERT_EQ(encoder.SetVideoFrame(picture.data(), 512, 288, true, static_cast<unsigned>(k), &tc, 0),
                ProxyEncoder::VideoFrameResult::Queued);
    }
    // Stopped while the last frames are still on their way to the sink.
    encoder.MarkStopping();
    ASSERT_LT(SlowSink::videoReceived.load(), kFrames);
    ASSERT_TRUE(encoder.Stop());
    EXPECT_EQ(SlowSink::videoReceived.load(), kFrames);
    EXPECT_EQ(SlowSink::endsOfStream.load(), 2);
  }
  const auto lines = QuassetCaptureTake();
  EXPECT_FALSE(Logged(lines, L"failed")) << "a sample met a stopped filter";
  QuassetCaptureEnd();
  CoRevokeClassObject(cookie);
  factory->Release();
}

}  // namespace
