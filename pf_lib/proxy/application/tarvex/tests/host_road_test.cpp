// The live road from the client's side of the host object: a configuration
// document starts channel 1 against the engine in its own process; while it
// runs "VMSharedMem" names the buffer and the encoder's proxy frame ring holds
// every recorded frame numbered from 1; the sink's streams decode; after the
// release the record is clear.
#include <gtest/gtest.h>

#include <atomic>

#include "ChannelCtrlObj.h"
#include "ChannelRig.h"
#include "TarvexImp.h"
#include "win/comptr.h"
#include "win/filemapping.h"
#include "win/msxml.h"
#include "win/objbase.h"

namespace {

using namespace tarvextest;

TEST(HostRoad, ADocumentRunsTheChannelFromEngineToSinkAndRing) {
  RegisterChannelLibraries();
  SetDword(L"Software\\Marquent Group\\AudioMonitor", L"Channel", 9);  // no monitor here
  constexpr int kReports = 300;
  EngineProcess engine;
  ASSERT_TRUE(engine.Start(1, {"--speed", "2", "--reports", std::to_string(kReports), "--record", "230:269"}));

  CComPtr<ITarvexImp> host;
  ASSERT_EQ(CTarvexImp::CreateInstance(IID_ITarvexImp, host.out()), S_OK);
  auto* imp = static_cast<CTarvexImp*>(host.operator->());
  CComPtr<IXMLDOMDocument2> doc;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.out()), S_OK);
  BSTR xml = SysAllocString(
      L"<Config><System><SystemVideoReference referenceStandard='Format525_29_97Hz_2To1'/></System>"
      L"<Channel channelIndex='0'><Proxy enabled='true' streamEnabled='true' sceneEnabled='false' videoSize='Small'>"
      L"<Mpeg4 fDataRate='1'/><AAC fDataRate='64'/></Proxy></Channel></Config>");
  VARIANT_BOOL ok = VARIANT_FALSE;
  doc->loadXML(xml, &ok);
  SysFreeString(xml);
  ASSERT_EQ(ok, VARIANT_TRUE);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = doc;
  ASSERT_EQ(host->UpdateChannelConfig(v), S_OK);
  ChannelCtrlObj* ctrl = imp->Controller();
  ASSERT_NE(ctrl, nullptr);
  std::atomic<int> recorded{0};
  ctrl->SetFrameObserver([&](const tarvex::FrameReport& r, int stream) {
    if (stream == 0 && tarvex::FrameMode(r) == 1) ++recorded;
  });

  HANDLE map = OpenFileMappingW(FILE_MAP_READ, FALSE, L"VMSharedMem");
  ASSERT_NE(map, nullptr);
  const auto* record = static_cast<const uint32_t*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 80));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record[0], 1u);
  EXPECT_EQ(record[3], 2451648u);

  ASSERT_TRUE(WaitUntil([&] { return ctrl->Ring().ConsumedCount() >= kReports; }, 30000));
  // The encoder publishes on its own thread: wait for the records of every recorded frame.
  std::vector<uint32_t> numbers;
  WaitUntil([&] { return (numbers = RingFrameNumbers(1, 0)).size() >= static_cast<size_t>(recorded.load()); }, 5000);
  ASSERT_GT(recorded.load(), 0);
  ASSERT_EQ(numbers.size(), static_cast<size_t>(recorded.load()));
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i + 1) << i;

  // Stopped first: the dispatch thread may still be handing over the last frame.
  ASSERT_TRUE(ctrl->Stop());
  const uint64_t dispatched = ctrl->DispatchedFrames(0);
  host = nullptr;
  doc = nullptr;
  EXPECT_EQ(record[0], 0u);
  EXPECT_EQ(record[2], 0u);
  UnmapViewOfFile(record);
  CloseHandle(map);
  EXPECT_EQ(engine.Wait(), 0);

  const std::string base = vlxtest::MachineDir() + "/streams/C1_S0";
  EXPECT_EQ(DecodeComplaints(base + ".m4v"), "rc=0\n");
  EXPECT_EQ(DecodeComplaints(base + ".aac"), "rc=0\n");
  EXPECT_EQ(FramesRead(base + ".m4v"), static_cast<int>(dispatched));
}

}  // namespace
