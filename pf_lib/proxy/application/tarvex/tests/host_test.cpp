// The channel host object: the configuration document read by XPath, the
// channel range, "VMSharedMem" while the channel runs and after, and
// repeated updates that leave no threads, handles or memory behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>

#include "ChannelCtrlObj.h"
#include "ChannelRig.h"
#include "TarvexImp.h"
#include "vastrel/Vastrel.h"
#include "vlxtest/otheruser.h"
#include "win/comptr.h"
#include "win/filemapping.h"
#include "win/machine.h"
#include "win/msxml.h"
#include "win/objbase.h"

namespace {

using namespace tarvextest;

std::wstring Document(const std::wstring& channel, const std::wstring& proxyAttributes,
                      const std::wstring& reference = L"Format525_29_97Hz_2To1") {
  return L"<Config><System><SystemVideoReference referenceStandard='" + reference +
         L"'/></System><Channel " + channel + L"><Proxy " + proxyAttributes +
         L"><Mpeg4 fDataRate='1.5'/><AAC fDataRate='64'/></Proxy></Channel></Config>";
}

const std::wstring kIdle = L"enabled='false' streamEnabled='false' sceneEnabled='true' minSceneLength='3'";

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterChannelLibraries();  // the link library: without it no channel starts
    QuassetCaptureBegin();
    ASSERT_EQ(CTarvexImp::CreateInstance(IID_ITarvexImp, m_host.out()), S_OK);
    m_imp = static_cast<CTarvexImp*>(m_host.operator->());
    // A reader of "VMSharedMem" that outlives the channel object.
    m_map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 80, L"VMSharedMem");
    ASSERT_NE(m_map, nullptr);
    m_view = static_cast<const uint32_t*>(MapViewOfFile(m_map, FILE_MAP_READ, 0, 0, 80));
    ASSERT_NE(m_view, nullptr);
  }
  void TearDown() override {
    m_host = nullptr;
    UnmapViewOfFile(m_view);
    CloseHandle(m_map);
    QuassetCaptureEnd();
  }

  HRESULT Send(const std::wstring& xml, ITarvexImp* to = nullptr) {
    CComPtr<IXMLDOMDocument2> doc;
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.out()),
              S_OK);
    BSTR text = SysAllocString(xml.c_str());
    VARIANT_BOOL ok = VARIANT_FALSE;
    doc->loadXML(text, &ok);
    SysFreeString(text);
    EXPECT_EQ(ok, VARIANT_TRUE);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = doc;
    return (to != nullptr ? to : m_host.operator->())->UpdateChannelConfig(v);
  }

  CComPtr<ITarvexImp> m_host;
  CTarvexImp* m_imp = nullptr;
  HANDLE m_map = nullptr;
  const uint32_t* m_view = nullptr;
};

TEST_F(Host, RefusesWhatIsNotADocument) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = m_host;
  EXPECT_EQ(m_host->UpdateChannelConfig(v), E_INVALIDARG);
  v.vt = VT_DISPATCH;
  v.pdispVal = nullptr;
  EXPECT_EQ(m_host->UpdateChannelConfig(v), E_INVALIDARG);
  v.pdispVal = m_host;  // a dispatch interface, but no document
  EXPECT_EQ(m_host->UpdateChannelConfig(v), E_NOINTERFACE);
  EXPECT_FALSE(m_imp->Running());
}

TEST_F(Host, AMissingFlagAppliesNothingUnderProxy) {
  EXPECT_EQ(Send(Document(L"channelIndex='1'", L"enabled='true' streamEnabled='true'", L"Format625_25Hz_2To1")),
            S_FALSE);
  EXPECT_TRUE(Logged(QuassetCaptureTake(),
                     L"C2: UpdateChannelConfig(): No 'sceneEnabled' attribute in DOM document. Return for now"));
  EXPECT_FALSE(m_imp->Running());
  EXPECT_EQ(m_imp->Channel(), 2);           // channel and family stay stored
  EXPECT_EQ(m_imp->Config().frameRate, vlx::FrameRate::Pal());
  EXPECT_FALSE(m_imp->Config().proxyEnabled);
}

TEST_F(Host, ReadsTheSettingsAndPublishesTheBufferWhileRunning) {
  ASSERT_EQ(Send(Document(L"channelIndex='2'", L"enabled='True' streamEnabled='false' sceneEnabled='false' "
                                               L"videoSize='Small' minSceneLength='7'")),
            S_OK);
  const ChannelConfig& c = m_imp->Config();
  EXPECT_EQ(m_imp->Channel(), 3);
  EXPECT_EQ(c.frameRate, vlx::FrameRate::Ntsc());
  EXPECT_FALSE(c.proxyEnabled);  // "True" is not "true"
  EXPECT_EQ(c.videoBitRate, 1572864);
  EXPECT_EQ(c.audioBitRate, 65536);
  EXPECT_EQ(c.minSceneLength, 0);  // scene disabled
  EXPECT_EQ(c.videoSize, L"Small");
  ASSERT_TRUE(m_imp->Running());
  // Record of channel 3 at offset 40: in use, addresses, size; the others untouched.
  EXPECT_EQ(m_view[10], 1u);
  EXPECT_NE(m_view[12], 0u);
  EXPECT_EQ(m_view[13], 2451648u);
  EXPECT_EQ(m_view[0], 0u);
  EXPECT_EQ(m_view[15], 0u);
  // The engine side finds the buffer by the device address of the record.
  void* device = borlix::MapDevice(m_view[12], 2451648);
  EXPECT_NE(device, nullptr);
  borlix::UnmapDevice(device, 2451648);
  const uint32_t token = m_view[12];
  m_host = nullptr;  // the last release stops the channel
  for (int i = 10; i < 14; ++i) EXPECT_EQ(m_view[i], 0u) << i;
  EXPECT_EQ(borlix::MapDevice(token, 2451648), nullptr);
}

TEST_F(Host, RefusesAChannelIndexOutsideTheFourChannels) {
  for (const wchar_t* bad : {L"channelIndex='4'", L"channelIndex='-1'", L"channelIndex='abc'", L"channelIndex='1x'",
                             L"channelIndex='99999999999'", L"channelIndex=''"}) {
    EXPECT_EQ(Send(Document(bad, kIdle)), E_INVALIDARG) << vlx::text::ToUtf8(bad);
    EXPECT_FALSE(m_imp->Running());
    EXPECT_EQ(m_imp->Channel(), 1);
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(m_view[i], 0u);
  EXPECT_TRUE(Logged(QuassetCaptureTake(), L"channelIndex 'abc' is not a channel index from 0 to 3"));
  EXPECT_EQ(Send(Document(L"channelIndex=' 3 '", kIdle)), S_OK);
  EXPECT_EQ(m_imp->Channel(), 4);
  EXPECT_EQ(m_view[15], 1u);
}

TEST_F(Host, RefusesDataRatesThatDoNotFit) {
  const std::wstring xml = L"<Config><Channel channelIndex='0'><Proxy " + kIdle +
                           L"><Mpeg4 fDataRate='1e30'/></Proxy></Channel></Config>";
  EXPECT_EQ(Send(xml), E_INVALIDARG);
  EXPECT_FALSE(m_imp->Running());
}

// A channel is served by one object at a time: a second object configured for
// it is refused and changes nothing of the running one, before and after it
// is released; once the first object is gone the channel can be served again.
TEST_F(Host, ASecondObjectForARunningChannelIsRefusedAndChangesNothing) {
  ASSERT_EQ(Send(Document(L"channelIndex='0'", kIdle)), S_OK);
  const uint32_t record[4] = {m_view[0], m_view[1], m_view[2], m_view[3]};
  ASSERT_EQ(record[0], 1u);
  {
    CComPtr<ITarvexImp> second;
    ASSERT_EQ(CTarvexImp::CreateInstance(IID_ITarvexImp, second.out()), S_OK);
    EXPECT_EQ(Send(Document(L"channelIndex='0'", kIdle), second), TARVEX_E_CHANNEL_BUSY);
    EXPECT_EQ(static_cast<CTarvexImp*>(second.operator->())->Controller(), nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m_view[i], record[i]) << i;
  }  // the refused object is released
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m_view[i], record[i]) << i;
  EXPECT_TRUE(m_imp->Running());
  void* device = borlix::MapDevice(record[2], 2451648);
  EXPECT_NE(device, nullptr) << "the running channel's buffer was freed";
  borlix::UnmapDevice(device, 2451648);
  EXPECT_TRUE(Logged(QuassetCaptureTake(), L"Chan1: channel 1 is already served by another channel object"));

  // Another channel is no conflict; after the release channel 1 is free again.
  CComPtr<ITarvexImp> other;
  ASSERT_EQ(CTarvexImp::CreateInstance(IID_ITarvexImp, other.out()), S_OK);
  EXPECT_EQ(Send(Document(L"channelIndex='1'", kIdle), other), S_OK);
  other = nullptr;
  m_host = nullptr;
  EXPECT_EQ(m_view[0], 0u);
  ASSERT_EQ(CTarvexImp::CreateInstance(IID_ITarvexImp, m_host.out()), S_OK);
  m_imp = static_cast<CTarvexImp*>(m_host.operator->());
  EXPECT_EQ(Send(Document(L"channelIndex='0'", kIdle)), S_OK);
  EXPECT_EQ(m_view[0], 1u);
}

// A running object keeps its channel: a document naming another one is refused.
TEST_F(Host, ARunningObjectRefusesADocumentOfAnotherChannel) {
  ASSERT_EQ(Send(Document(L"channelIndex='0'", kIdle)), S_OK);
  const uint32_t token = m_view[2];
  QuassetCaptureTake();
  EXPECT_EQ(Send(Document(L"channelIndex='2'", kIdle, L"Format625_25Hz_2To1")), E_INVALIDARG);
  EXPECT_TRUE(Logged(QuassetCaptureTake(), L"the document names channel 3, but this object serves channel 1"));
  EXPECT_EQ(m_imp->Channel(), 1);
  EXPECT_EQ(m_imp->Config().frameRate, vlx::FrameRate::Ntsc());
  EXPECT_EQ(m_view[0], 1u);
  EXPECT_EQ(m_view[2], token);
  EXPECT_EQ(m_view[10], 0u);
  // The same channel is still taken.
  EXPECT_EQ(Send(Document(L"channelIndex='0'", kIdle)), S_OK);
  m_host = nullptr;
  EXPECT_EQ(m_view[0], 0u);
  EXPECT_EQ(m_view[10], 0u);
}

// An engine that answers the link's set-up and then sends one byte, keeping
// its end open; Closed() says whether the host closed the link.
class OneByteEngine {
 public:
  OneByteEngine() {
    m_ready = m_server.Listen("PRMSOURCE", 0);
    m_thread = std::thread([this] {
      if (!m_ready || !m_server.Accept(10000)) return;
      uint8_t m[72];
      for (uint32_t step = 1; step <= 3; ++step) {
        if (m_server.Read(m, sizeof m, 5000) != 72) return;
        m_server.Write(m, sizeof m);  // the same message back as the answer
      }
      const uint8_t one = 0x42;
      m_server.Write(&one, 1);
      m_closed = m_server.Read(m, sizeof m, 10000) == 0;
    });
  }
  ~OneByteEngine() {
    if (m_thread.joinable()) m_thread.join();
  }
  bool Closed() {
    if (m_thread.joinable()) m_thread.join();
    m_thread = std::thread();
    return m_closed;
  }
  bool Ready() const { return m_ready; }

 private:
  vastrel::CVastrelServer m_server;
  bool m_ready = false;
  std::atomic<bool> m_closed{false};
  std::thread m_thread;
};

// A channel that cannot run fails the configuration that starts it, says why
// and leaves nothing behind.
TEST_F(Host, AChannelThatCannotStartFailsItsStart) {
  const std::wstring recording = L"enabled='true' streamEnabled='false' sceneEnabled='false'";
  // The link library has no link exports.
  SetText(L"Software\\Marquent Group\\Libraries", L"Vastrel.dll", vlx::text::FromUtf8(VLX_COMLIB_VELQUIN));
  EXPECT_EQ(Send(Document(L"channelIndex='0'", kIdle)), TARVEX_E_LINK_LIBRARY);
  EXPECT_FALSE(m_imp->Running());
  EXPECT_EQ(m_view[0], 0u);
  EXPECT_TRUE(Logged(QuassetCaptureTake(), L"Vastrel.dll or its export VastrelCreateByChan is missing"));
  m_host = nullptr;
  RegisterChannelLibraries();

  {
    // The engine breaks the link's protocol: the start fails and the link is closed.
    OneByteEngine engine;
    ASSERT_TRUE(engine.Ready());
    ASSERT_EQ(CTarvexImp::CreateInstance(IID_ITarvexImp, m_host.out()), S_OK);
    m_imp = static_cast<CTarvexImp*>(m_host.operator->());
    EXPECT_EQ(Send(Document(L"channelIndex='0'", kIdle)), TARVEX_E_ENGINE_PROTOCOL);
    EXPECT_TRUE(engine.Closed()) << "the host left the link open while it no longer reads it";
    EXPECT_FALSE(m_imp->Running());
    EXPECT_EQ(m_view[0], 0u);
    EXPECT_TRUE(Logged(QuassetCaptureTake(), L"C1: Quellin link closed (read 1 bytes)"));
  }

  // Another user holds the name of the channel's proxy frame ring.
  const std::string ring = vlx::machine::ShmName("Zq_proxySharedMem10");
  ASSERT_EQ(vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {}, [&] {
              const int fd = shm_open(ring.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
              if (fd < 0) return 1;
              close(fd);
              return 0;
            }),
            0)
      << "126: the test needs root";
  EXPECT_EQ(Send(Document(L"channelIndex='0'", recording)), E_FAIL);
  EXPECT_FALSE(m_imp->Running());
  EXPECT_EQ(m_view[0], 0u);
  EXPECT_TRUE(Logged(QuassetCaptureTake(), L"C1 S0: The proxy frame ring Zq_proxySharedMem10 cannot be used"));
  shm_unlink(ring.c_str());
  // Once the name is free again the same object starts the channel.
  EXPECT_EQ(Send(Document(L"channelIndex='0'", recording)), S_OK);
  EXPECT_TRUE(m_imp->Running());
}

// Entries of a folder whose names start with prefix.
int Entries(const char* dir, const std::string& prefix = "") {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += std::string(e->d_name).rfind(prefix, 0) == 0 ? 1 : 0;
    closedir(d);
  }
  return n;
}

TEST_F(Host, RepeatedUpdatesLeaveNothingBehind) {
  RegisterChannelLibraries();
  const std::wstring on = L"enabled='true' streamEnabled='false' sceneEnabled='false'";
  const std::wstring off = L"enabled='false' streamEnabled='false' sceneEnabled='false'";
  ASSERT_EQ(Send(Document(L"channelIndex='0'", on)), S_OK);
  ASSERT_EQ(Send(Document(L"channelIndex='0'", off)), S_OK);  // libraries loaded, encoders gone
  const int threads = Entries("/proc/self/task"), fds = Entries("/proc/self/fd");
  const int shm = Entries("/dev/shm", vlx::machine::ShmPrefix().substr(1));  // this machine's objects
  ASSERT_GT(shm, 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Send(Document(L"channelIndex='0'", on)), S_OK);
    EXPECT_TRUE(m_imp->Controller()->EncodersRunning());
    ASSERT_EQ(Send(Document(L"channelIndex='0'", off)), S_OK);
    EXPECT_FALSE(m_imp->Controller()->EncodersRunning());
  }
  // No more than before (a thread of the first round may still have been ending then).
  EXPECT_TRUE(WaitUntil([&] { return Entries("/proc/self/task") <= threads; }, 3000));
  EXPECT_LE(Entries("/proc/self/fd"), fds);
  EXPECT_LE(Entries("/dev/shm", vlx::machine::ShmPrefix().substr(1)), shm);
}

}  // namespace
