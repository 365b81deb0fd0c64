// The storyboard generator behind the real compressed video source: thumbnails
// that the encoder left in the proxy frame ring reach the generator through the
// source's "Thumbnail" pin, with the frame's timecode in their prefix, and the
// source's flush ends both of the generator's outputs.
#include <gtest/gtest.h>

#include <vector>

#include "PlixoRig.h"
#include "proxyring/ProxyRingWriter.h"
#include "vlx/ITindrel.h"
#include "vlx/IVlxFrameInjector.h"
#include "vlx/ProxyRing.h"
#include "vlxtest/com.h"
#include "win/objbase.h"

namespace {

using namespace plixotest;
using sourcetest::Ptr;
using sourcetest::Query;

constexpr int kChannel = 1;
constexpr int kStream = 0;
constexpr int kEsType = 3;

void OnComplete(FrameRequest*) {}

TEST(PlixoBehindTindrel, RingThumbnailsBecomeJpegsAndElements) {
  ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_TINDREL), S_OK);
  ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_PLIXO), S_OK);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    CProxyRingWriter ring;
    ASSERT_EQ(ring.Create(kChannel, kStream), S_OK);
    const std::vector<BYTE> config = {0x00, 0x00, 0x01, 0xB0, 0x08, 0x00, 0x00, 0x01, 0xB5, 0x09};
    ASSERT_EQ(ring.WriteMp4HdrToSharedMemeory(config.data(), static_cast<DWORD>(config.size()), 3), S_OK);

    sourcetest::Graph graph;
    graph.Create(CLSID_FrameSource, L"Proxy Video Source");
    auto tindrel = Query<ITindrel>(graph.filter, IID_ITindrel);
    auto injector = Query<IVlxFrameInjector>(graph.filter, IID_IVlxFrameInjector);
    ASSERT_EQ(tindrel->SetChannelStream(kChannel, kStream), S_OK);
    ASSERT_EQ(tindrel->SetOutputSize(512, 288), S_OK);
    EsInfo info{};
    info.type = kEsType;
    info.rate = 5;
    Ptr<IPin> video;
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(injector->CreateElementaryStream(&info, 0, &video, &type), S_OK);
    DeleteMediaType(type);
    CRecordingSink* videoSink = CRecordingSink::Create();
    ASSERT_EQ(graph.builder->AddFilter(videoSink, L"Muxer stand-in"), S_OK);
    ASSERT_EQ(graph.builder->ConnectDirect(video, videoSink->InputPin(), nullptr), S_OK);

    // The generator and its two outputs, in the same graph.
    sourcetest::Ptr<IBaseFilter> plixo;
    ASSERT_EQ(CoCreateInstance(CLSID_Plixoerator, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, plixo.out()), S_OK);
    ASSERT_EQ(graph.builder->AddFilter(plixo, L"SB Generator"), S_OK);
    Ptr<IPin> thumb;
    ASSERT_EQ(tindrel->GetThumbnailPin(&thumb), S_OK);
    Ptr<IPin> in, jpegOut, sbOut;
    ASSERT_EQ(plixo->FindPin(L"JPEG input 0", &in), S_OK);
    ASSERT_EQ(plixo->FindPin(L"JPG stream", &jpegOut), S_OK);
    ASSERT_EQ(plixo->FindPin(L"SB XML stream", &sbOut), S_OK);
    ASSERT_EQ(graph.builder->ConnectDirect(thumb, in, nullptr), S_OK);
    CRecordingSink* jpegSink = CRecordingSink::Create();
    CRecordingSink* sbSink = CRecordingSink::Create();
    ASSERT_EQ(graph.builder->AddFilter(jpegSink, L"JPEG"), S_OK);
    ASSERT_EQ(graph.builder->AddFilter(sbSink, L"SB"), S_OK);
    ASSERT_EQ(graph.builder->ConnectDirect(jpegOut, jpegSink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(graph.builder->ConnectDirect(sbOut, sbSink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);

    // Frames 1 and 3 carry thumbnails (the ring numbers frames from 1; the
    // source's frame numbers start at 0).
    const SmpteTimecode tc1 = vlx::timecode::Make(10, 0, 0, 0, true);
    const SmpteTimecode tc3 = vlx::timecode::Make(10, 0, 0, 2, true);
    const std::vector<BYTE> jpeg1(500, 0x11), jpeg3(900, 0x33), picture(80, 0x55);
    ASSERT_EQ(ring.AppendFrame(picture.data(), 80, vlx::proxyring::kPictureI, jpeg1.data(), 500, tc1.bytes), S_OK);
    ASSERT_EQ(ring.AppendFrame(picture.data(), 80, vlx::proxyring::kPictureP, nullptr, 0, tc1.bytes), S_OK);
    ASSERT_EQ(ring.AppendFrame(picture.data(), 80, vlx::proxyring::kPictureP, jpeg3.data(), 900, tc3.bytes), S_OK);
    for (unsigned field : {100u, 102u, 104u}) {
      HRESULT result = E_FAIL;  // until completed
      FrameRequest request{};
      request.result = &result;
      request.type = kEsType;
      request.index = 0;
      request.field = field;
      request.callback = &OnComplete;
      ASSERT_EQ(injector->WriteFrame(&request), S_OK);
      ASSERT_EQ(result, S_OK);
    }
    ASSERT_TRUE(videoSink->WaitForCount(3));
    ASSERT_TRUE(sbSink->WaitForCount(2));
    const auto jpegs = jpegSink->Samples();
    ASSERT_EQ(jpegs.size(), 2u);
    EXPECT_EQ(jpegs[0].data, jpeg1);
    EXPECT_EQ(jpegs[0].mediaStart, 0);
    EXPECT_EQ(jpegs[1].data, jpeg3);
    EXPECT_EQ(jpegs[1].mediaStart, 2);
    const auto elements = sbSink->Samples();
    EXPECT_EQ(elements[0].data,
              Utf16Bytes(u"<STORYBOARD>\r\n<STORYBOARD_ELEMENT INDEX=\"0\" TIMECODE=\"10:00:00;00\" "
                         u"THUMBNAIL=\"scenechange_0.jpg\" USERMODE=\"FALSE\" />\r\n</STORYBOARD>"));
    EXPECT_EQ(elements[1].data,
              Utf16Bytes(u"<STORYBOARD_ELEMENT INDEX=\"2\" TIMECODE=\"10:00:00;02\" "
                         u"THUMBNAIL=\"scenechange_2.jpg\" USERMODE=\"FALSE\" />\r\n</STORYBOARD>"));

    // The source's flush ends the thumbnail stream, and with it both outputs.
    EXPECT_EQ(tindrel->Flush(), S_OK);
    EXPECT_TRUE(jpegSink->WaitForEndOfStream(1));
    EXPECT_TRUE(sbSink->WaitForEndOfStream(1));

    graph.control->Stop();
    {
      auto events = Query<IMediaEvent>(graph.builder, IID_IMediaEvent);
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      int scenes = 0;
      while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        if (code == EC_PROXY_SCENE_CHANGE) {
          ++scenes;
          CoTaskMemFree(reinterpret_cast<void*>(p2));
        }
      }
      EXPECT_EQ(scenes, 2);
    }
    thumb.Reset();
    video.Reset();
    in.Reset();
    jpegOut.Reset();
    sbOut.Reset();
    injector.Reset();
    tindrel.Reset();
    plixo.Reset();
    graph.Dismantle();
    for (CRecordingSink* s : {videoSink, jpegSink, sbSink}) s->Release();
    ring.Close();
  }
  CoUninitialize();
}

}  // namespace
