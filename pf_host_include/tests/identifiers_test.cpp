// Every class and interface identifier, filter name and pin name the system
// shares with hosts, peers and stored registrations, against its literal value.
// A wrong byte here means E_NOINTERFACE or REGDB_E_CLASSNOTREG for a peer
// built from the published values, so each is spelled out in text form.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "AudioMonitor.h"
#include "rtpsink/IRtpSinkEnable.h"
#include "GraphNames.h"
#include "vlx/AncRiffFormatCreator.h"
#include "vlx/IBrivantConfig.h"
#include "vlx/IOspraneConfig.h"
#include "vlx/IProxyMeta.h"
#include "vlx/ITarvexImp.h"
#include "vlx/ITimecodeSourceConfig.h"
#include "vlx/ITindrel.h"
#include "vlx/IVelquinConfig.h"
#include "vlx/IVexmoraConfig.h"
#include "vlx/IVlxFrameInjector.h"
#include "proxyring/ProxyRingWriter.h"
#include "vlx/FrameworkRecords.h"
#include "vlx/ProxyMediaTypes.h"
#include "vlxtest/com.h"
#include "win/com.h"
#include "win/comobj.h"
#include "win/dshow/streams.h"
#include "win/dshow/uuids.h"
#include "win/msxml.h"

namespace {

// One row per shared GUID: name is only the failure label, value points at the constant the code
// links against, and literal is its text form, compared character for character.
struct IdentifierCase {
  const char* name;
  const GUID* value;
  const wchar_t* literal;
};

// The groups and their order are only for the reader; the test walks every row, and each row
// stands alone.
const IdentifierCase kIdentifiers[] = {
    // Sources and encoders.
    {"CLSID_Velquin", &CLSID_Velquin, L"{8D5622A1-6838-43CA-8AAC-D6BD70ABABBC}"},
    {"IID_IVelquinConfig", &IID_IVelquinConfig, L"{9512EE76-4FCD-440E-979F-903AEABA0B7A}"},
    {"CLSID_Osprane", &CLSID_Osprane, L"{C76CA26A-E14B-48CF-B305-09AC06CD2C90}"},
    {"IID_IOspraneConfig", &IID_IOspraneConfig, L"{7DC01661-BA9F-4799-89F2-CED71ECC4396}"},
    {"CLSID_FrameSource", &CLSID_FrameSource, L"{8649ED3E-794C-4FAB-84C2-267E66B7AE36}"},
    {"IID_ITindrel", &IID_ITindrel, L"{03A0C71E-BA41-40A8-A686-18FA601D2254}"},
    {"IID_IVlxFrameInjector", &IID_IVlxFrameInjector, L"{B28AE62F-2C8F-4DC9-AEEE-4CCFA65F29F6}"},
    {"CLSID_Vexmora", &CLSID_Vexmora, L"{984AC64A-C2D2-4A61-822F-ECDBD148F126}"},
    {"IID_IVexmoraConfig", &IID_IVexmoraConfig, L"{29A60C07-0C63-4AD0-ABB8-109109E834C9}"},
    {"CLSID_BrivantFilter", &CLSID_BrivantFilter, L"{088DCE5B-F2E2-4247-AD8B-0E24086A3E85}"},
    {"IID_IBrivantConfig", &IID_IBrivantConfig, L"{477BCB38-51BA-48F4-8D67-8901BED4AC8F}"},
    // Channel host: local server, class, type library and interface.
    {"APPID_Tarvex", &APPID_Tarvex, L"{90E2CAC5-4A02-48DF-89E8-CEE4365E6815}"},
    {"CLSID_TarvexImp", &CLSID_TarvexImp, L"{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}"},
    {"LIBID_TarvexLib", &LIBID_TarvexLib, L"{98D88434-521A-485C-9A90-BB0EAE3599E7}"},
    {"IID_ITarvexImp", &IID_ITarvexImp, L"{C3F1E8BE-D48F-4156-9830-74822938E8F5}"},
    // Ancillary RIFF format creator.
    {"CLSID_AncPacketToRiff", &CLSID_AncPacketToRiff, L"{4C18EE7C-16FB-439C-A8BB-56914B4D5BFE}"},
    {"CLSID_AncFormatCreatorBase", &CLSID_AncFormatCreatorBase, L"{1B89F35E-5F3C-41F3-A7F7-57335E650C23}"},
    // Media types the filters exchange.
    {"MEDIASUBTYPE_RAW_AAC1", &MEDIASUBTYPE_RAW_AAC1, L"{000000FF-0000-0010-8000-00AA00389B71}"},
    {"FORMAT_VideoInfo2", &FORMAT_VideoInfo2, L"{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}"},
    // The XML DOM document class and its interfaces.
    {"CLSID_DOMDocument40", &CLSID_DOMDocument40, L"{88D969C0-F192-11D4-A65F-0040963251E5}"},
    {"IID_IXMLDOMNode", &IID_IXMLDOMNode, L"{2933BF80-7B36-11D2-B20E-00C04F983E60}"},
    {"IID_IXMLDOMDocument", &IID_IXMLDOMDocument, L"{2933BF81-7B36-11D2-B20E-00C04F983E60}"},
    {"IID_IXMLDOMNodeList", &IID_IXMLDOMNodeList, L"{2933BF82-7B36-11D2-B20E-00C04F983E60}"},
    {"IID_IXMLDOMNamedNodeMap", &IID_IXMLDOMNamedNodeMap, L"{2933BF83-7B36-11D2-B20E-00C04F983E60}"},
    {"IID_IXMLDOMAttribute", &IID_IXMLDOMAttribute, L"{2933BF85-7B36-11D2-B20E-00C04F983E60}"},
    {"IID_IXMLDOMElement", &IID_IXMLDOMElement, L"{2933BF86-7B36-11D2-B20E-00C04F983E60}"},
    {"IID_IXMLDOMDocument2", &IID_IXMLDOMDocument2, L"{2933BF95-7B36-11D2-B20E-00C04F983E60}"},
    {"IID_IXMLDOMParseError", &IID_IXMLDOMParseError, L"{3EFAA426-272F-11D2-836F-0000F87A7782}"},
    // The channel host's RTP sink and the monitor's sound renderer.
    {"CLSID_RtpSinkFilter", &CLSID_RtpSinkFilter, L"{6A4D2E91-3B7C-4F05-9E1A-C8D2F0B7A513}"},
    {"IID_IRtpSinkEnable", &IID_IRtpSinkEnable, L"{D37F08B2-5C61-4A9E-8B40-2E6F9A1C7D84}"},
    {"CLSID_DSoundRender", &CLSID_DSoundRender, L"{79376820-07D0-11CF-A24D-0020AFD79767}"},
    // The proxy file graph: shared media types and the outside file writer.
    {"MEDIASUBTYPE_IJPG", &MEDIASUBTYPE_IJPG, L"{47504A49-0000-0010-8000-00AA00389B71}"},
    {"MEDIASUBTYPE_TXTS", &MEDIASUBTYPE_TXTS, L"{73747874-0000-0010-8000-00AA00389B71}"},
    {"MEDIASUBTYPE_MP4V", &MEDIASUBTYPE_MP4V, L"{7634706D-0000-0010-8000-00AA00389B71}"},
    {"MEDIASUBTYPE_PTCF", &MEDIASUBTYPE_PTCF, L"{46435450-0000-0010-8000-00AA00389B71}"},
    {"FORMAT_ProxyTimecode", &FORMAT_ProxyTimecode, L"{D2F894F4-F3D4-499D-9314-9F291DD695DC}"},
    {"CLSID_ProxyFileWriter", &CLSID_ProxyFileWriter, L"{76D9C481-2AC7-4614-8810-B11BBEC9CFE0}"},
    // Storyboard generator.
    {"CLSID_Plixoerator", &CLSID_Plixoerator, L"{E4C10F00-333E-4509-AE3A-C813FCB040D7}"},
    // MP4 muxer.
    {"CLSID_Muxer", &CLSID_Muxer, L"{37B73C2E-A956-4DD8-A023-B49CD23FD9F1}"},
    {"IID_IProxyMeta", &IID_IProxyMeta, L"{D9833D4A-9E48-4D41-9E7E-D7012E78E440}"},
    // Timecode source stand-in.
    {"CLSID_TimecodeSource", &CLSID_TimecodeSource, L"{B933C00C-3E66-4DE9-94F5-BE17ACD3C694}"},
    {"IID_ITimecodeSourceConfig", &IID_ITimecodeSourceConfig, L"{D4DE7D9D-0502-4670-8308-9414B8CC97D2}"},
};

// what labels the failure, value is the constant the code uses, and literal is the text it must
// equal, including case, spacing and format specifiers such as %d.
struct NameCase {
  const char* what;
  const wchar_t* value;
  const wchar_t* literal;
};

// Filter and pin names that graphs, registrations and logs show.
const NameCase kNames[] = {
    {"file writer filter", kProxyFileWriterName, L"Proxy File Writer"},
    {"file writer input pin", kProxyFileWriterPinName, L"Input"},
    {"storyboard filter", kPlixoeratorName, L"Marquent Story-Board Generator"},
    {"storyboard input pin", kPlixoInputPinFormat, L"JPEG input %d"},
    {"storyboard JPEG pin", kPlixoJpegPinName, L"JPG stream"},
    {"storyboard XML pin", kPlixoStoryboardPinName, L"SB XML stream"},
    {"ancillary format creator", kAncPacketToRiffName, L"Marquent Vlx Anciliary RIFF Format Creator"},
    {"RTP sink filter", kRtpSinkFilterName, L"RTP Sink Filter"},
    {"RTP sink video pin", kRtpSinkVideoPin, L"Video"},
    {"RTP sink audio pin", kRtpSinkAudioPin, L"Audio"},
    // The proxy file plug-in's graph names.
    {"proxy writer", kestiva::kProxyWriterName, L"Proxy Writer"},
    {"index writer", kestiva::kIndexWriterName, L"Proxy Index Writer"},
    {"JPEG writer", kestiva::kJpegWriterName, L"Proxy JPEG Writer"},
    {"storyboard writer", kestiva::kStoryboardWriterName, L"Proxy Story-Board Writer"},
    {"muxer in the proxy graph", kestiva::kMuxerGraphName, L"MP4 Muxer"},
    {"video source in the proxy graph", kestiva::kVideoSourceGraphName, L"Proxy Video Source"},
    {"audio source in the proxy graph", kestiva::kAudioSourceGraphName, L"Proxy Audio Source"},
    {"timecode source in the proxy graph", kestiva::kTimecodeSourceGraphName, L"Proxy TC Source"},
    {"AAC encoder in the proxy graph", kestiva::kAacEncoderGraphName, L"Proxy AAC  Encoder"},
    {"storyboard generator in the proxy graph", kestiva::kStoryboardGraphName, L"SB Generator"},
    {"muxer filter", kMuxerName, L"Marquent MP4 Muxer"},
    {"muxer input pin", kMuxerInputPinFormat, L"Input %d"},
    {"muxer MP4 pin", kMuxerMp4PinName, L"MP4 stream"},
    {"muxer index pin", kMuxerIndexPinName, L"index stream"},
    {"timecode source filter", kTimecodeSourceName, L"Proxy Timecode Source"},
    {"timecode source pin", kTimecodeSourcePinName, L"Timecode"},
};

// GuidToString turns the binary GUID into text, so a failing row prints the constant's name and
// both values in the form a peer would publish.
TEST(Identifiers, EachMatchesItsPublishedValue) {
  for (const auto& c : kIdentifiers) {
    EXPECT_EQ(vlx::com::GuidToString(*c.value), std::wstring(c.literal)) << c.name;
  }
}

// Both sides are copied into std::wstring so that their contents are compared, not the pointers.
TEST(Identifiers, NamesMatchTheirPublishedText) {
  for (const auto& c : kNames) {
    EXPECT_EQ(std::wstring(c.value), std::wstring(c.literal)) << c.what;
  }
}

// ---- Filter and pin names -------------------------------------------------------------------
// Read from what the filters really register and report: the registered set-up
// data of each library, and the pins of a created filter (QueryPinInfo, and
// QueryId where a peer finds pins by it).

struct ReportedName {
  // what must match a key that ReadRegistration or ReadPins writes into seen_. A key is the filter
  // label followed by " registered name", " registered pin N", " pin N" or " pin id N", with N the
  // zero-based position.
  const char* what;
  const wchar_t* literal;
};

// Pin rows depend on the state each filter is put in before its pins are read, so changing a
// set-up step in the test below changes which rows are reported.
const ReportedName kReportedNames[] = {
    // Uncompressed video source.
    {"Velquin registered name", L"Marquent Uncompressed Video Source Filter"},
    {"Velquin registered pin 0", L"Video Output"},
    {"Velquin pin 0", L"Out"},
    // Uncompressed audio source (two tracks configured).
    {"Osprane registered name", L"Marquent Uncompressed Audio Source Filter"},
    {"Osprane registered pin 0", L"Audio Output"},
    {"Osprane pin 0", L"Out0"},
    {"Osprane pin 1", L"Out1"},
    // Compressed video source (one stream of ES index 0 created).
    {"Tindrel registered name", L"Marquent Compressed Video Source"},
    {"Tindrel registered pin 0", L"VideoOutput"},
    {"Tindrel registered pin 1", L"JpegOutput"},
    {"Tindrel pin 0", L"Video 0"},
    {"Tindrel pin 1", L"Thumbnail"},
    // MPEG-4 encoder.
    {"Vexmora registered name", L"Zq MP4 Encoder"},
    {"Vexmora registered pin 0", L"Input"},
    {"Vexmora registered pin 1", L"Output"},
    {"Vexmora pin 0", L"XForm In"},
    {"Vexmora pin 1", L"XForm Out"},
    // AAC encoder (before any input is connected: input 0 and the output).
    {"Brivant registered name", L"Zq AAC Encoder"},
    {"Brivant registered pin 0", L"Input"},
    {"Brivant registered pin 1", L"Audio Output"},
    {"Brivant pin 0", L"In0"},
    {"Brivant pin id 0", L"In"},
    {"Brivant pin 1", L"Out"},
    {"Brivant pin id 1", L"Out"},
    // MP4 muxer (before any input is connected: input 0 and the two outputs).
    {"Corvale registered name", L"Marquent MP4 Muxer"},
    {"Corvale pin 0", L"Input 0"},
    {"Corvale pin 1", L"MP4 stream"},
    {"Corvale pin 2", L"index stream"},
    // Timecode source stand-in (one stream created).
    {"Timecode source registered name", L"Proxy Timecode Source"},
    {"Timecode source registered pin 0", L"Timecode"},
    {"Timecode source pin 0", L"Timecode"},
};

// Reads names from two sources into one map, seen_: the registered set-up data of each listed
// filter and the live pins of an instance. The test then checks that map against kReportedNames in
// both directions.
class FilterNames : public ::testing::Test {
 protected:
  // Each test gets its own multithreaded COM apartment, and TearDown balances it with
  // CoUninitialize. The ASSERT stops the test before any CoCreateInstance if initialisation fails.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }

  // Walks every registered filter and keeps those whose CLSID matches, numbering pins by their
  // position in the registration. No match writes nothing, so that filter's rows then fail as not
  // reported; a second match overwrites the first.
  void ReadRegistration(const std::string& filter, const CLSID& clsid) {
    for (const auto& f : vlx::com::ListRegisteredFilters()) {
      if (f.clsid != clsid) continue;
      seen_[filter + " registered name"] = f.name;
      for (size_t i = 0; i < f.pins.size(); ++i) seen_[filter + " registered pin " + std::to_string(i)] = f.pins[i].name;
    }
  }

  // Enumerates pins one at a time, numbering them in enumeration order. Ids are read only when
  // withIds is set, which only the Brivant call does. The ASSERT on EnumPins ends just this
  // helper, so the test carries on with the next filter.
  void ReadPins(const std::string& filter, IBaseFilter* f, bool withIds = false) {
    IEnumPins* pins = nullptr;
    ASSERT_EQ(f->EnumPins(&pins), S_OK);
    IPin* pin = nullptr;
    for (int i = 0; pins->Next(1, &pin, nullptr) == S_OK; ++i) {
      PIN_INFO info{};
      // QueryPinInfo hands back an added reference to the owning filter in pFilter, and it is
      // released here to keep the filter's reference count balanced.
      if (pin->QueryPinInfo(&info) == S_OK) {
        seen_[filter + " pin " + std::to_string(i)] = info.achName;
        if (info.pFilter != nullptr) info.pFilter->Release();
      }
      LPWSTR id = nullptr;
      // QueryId allocates the string with the COM task allocator, so it is freed with
      // CoTaskMemFree once copied into seen_.
      if (withIds && pin->QueryId(&id) == S_OK) {
        seen_[filter + " pin id " + std::to_string(i)] = id;
        CoTaskMemFree(id);
      }
      pin->Release();
    }
    pins->Release();
  }

  // Registers the library, then creates the filter in-process. EXPECT rather than ASSERT lets a
  // failure return nullptr, which the test's if skips, so only that filter's rows are reported
  // missing.
  IBaseFilter* Create(const char* library, const CLSID& clsid) {
    EXPECT_EQ(vlxtest::RegisterComLibrary(library), S_OK);
    IBaseFilter* f = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)),
              S_OK);
    return f;
  }

  // Maps each label to the name read for it. It is filled by ReadRegistration and ReadPins, and a
  // key written twice keeps the last value.
  std::map<std::string, std::wstring> seen_;
};

TEST_F(FilterNames, EachMatchesItsPublishedValue) {
  if (IBaseFilter* f = Create(VLX_COMLIB_VELQUIN, CLSID_Velquin)) {
    ReadRegistration("Velquin", CLSID_Velquin);
    ReadPins("Velquin", f);
    f->Release();
  }
  if (IBaseFilter* f = Create(VLX_COMLIB_OSPRANE, CLSID_Osprane)) {
    // configSource runs before ReadPins because the table expects pins Out0 and Out1, and the pins
    // are read only after the call.
    ReadRegistration("Osprane", CLSID_Osprane);
    IOspraneConfig* config = nullptr;
    ASSERT_EQ(f->QueryInterface(IID_IOspraneConfig, reinterpret_cast<void**>(&config)), S_OK);
    EXPECT_EQ(config->configSource(1, 0, 16, 2), S_OK);
    config->Release();
    ReadPins("Osprane", f);
    f->Release();
  }
  // The ring is created with the same pair later passed to SetChannelStream and receives a header
  // before the Tindrel filter exists. The test keeps it open until ring.Close(), after Tindrel's
  // pins have been read and the filter released.
  CProxyRingWriter ring;
  ASSERT_EQ(ring.Create(3, 1), S_OK);
  const BYTE header[] = {0x00, 0x00, 0x01, 0xB0, 0x08};
  ASSERT_EQ(ring.WriteMp4HdrToSharedMemeory(header, sizeof header, 2), S_OK);
  if (IBaseFilter* f = Create(VLX_COMLIB_TINDREL, CLSID_FrameSource)) {
    ReadRegistration("Tindrel", CLSID_FrameSource);
    ITindrel* tindrel = nullptr;
    IVlxFrameInjector* injector = nullptr;
    ASSERT_EQ(f->QueryInterface(IID_ITindrel, reinterpret_cast<void**>(&tindrel)), S_OK);
    ASSERT_EQ(f->QueryInterface(IID_IVlxFrameInjector, reinterpret_cast<void**>(&injector)), S_OK);
    EXPECT_EQ(tindrel->SetChannelStream(3, 1), S_OK);
    EXPECT_EQ(tindrel->SetOutputSize(512, 288), S_OK);
    EsInfo info{};
    info.type = 3;
    info.rate = 5;
    IPin* pin = nullptr;
    AM_MEDIA_TYPE* type = nullptr;
    // The table's "Video 0" and "Thumbnail" rows describe the filter after this stream at ES index
    // 0 is created. The returned pin and media type belong to the caller and are released or freed
    // at once.
    EXPECT_EQ(injector->CreateElementaryStream(&info, 0, &pin, &type), S_OK);
    if (pin != nullptr) pin->Release();
    if (type != nullptr) DeleteMediaType(type);
    ReadPins("Tindrel", f);
    injector->Release();
    tindrel->Release();
    f->Release();
  }
  ring.Close();
  if (IBaseFilter* f = Create(VLX_COMLIB_VEXMORA, CLSID_Vexmora)) {
    ReadRegistration("Vexmora", CLSID_Vexmora);
    ReadPins("Vexmora", f);
    f->Release();
  }
  if (IBaseFilter* f = Create(VLX_COMLIB_BRIVANT, CLSID_BrivantFilter)) {
    ReadRegistration("Brivant", CLSID_BrivantFilter);
    // Only Brivant's pin ids are read, which matches the table's "Brivant pin id" rows.
    ReadPins("Brivant", f, /*withIds=*/true);
    f->Release();
  }
  if (IBaseFilter* f = Create(VLX_COMLIB_CORVALE, CLSID_Muxer)) {
    ReadRegistration("Corvale", CLSID_Muxer);
    ReadPins("Corvale", f);
    f->Release();
  }
  if (IBaseFilter* f = Create(VLX_COMLIB_VLX_TIMECODESOURCE, CLSID_TimecodeSource)) {
    ReadRegistration("Timecode source", CLSID_TimecodeSource);
    IVlxFrameInjector* injector = nullptr;
    ASSERT_EQ(f->QueryInterface(IID_IVlxFrameInjector, reinterpret_cast<void**>(&injector)), S_OK);
    EsInfo info{};
    info.type = 7;
    IPin* pin = nullptr;
    AM_MEDIA_TYPE* type = nullptr;
    // One stream is created before the pins are read, as the table's single "Timecode source pin
    // 0" row expects.
    EXPECT_EQ(injector->CreateElementaryStream(&info, 0, &pin, &type), S_OK);
    if (pin != nullptr) pin->Release();
    if (type != nullptr) DeleteMediaType(type);
    ReadPins("Timecode source", f);
    injector->Release();
    f->Release();
  }

  // Every table row must appear in seen_. ADD_FAILURE keeps going, so one run names every missing
  // label instead of only the first.
  std::set<std::string> listed;
  for (const auto& c : kReportedNames) {
    listed.insert(c.what);
    const auto it = seen_.find(c.what);
    if (it == seen_.end()) {
      ADD_FAILURE() << c.what << ": not reported";
      continue;
    }
    EXPECT_EQ(it->second, std::wstring(c.literal)) << c.what;
  }
  // A name the filters report that the table does not hold has no published value checked.
  for (const auto& [what, name] : seen_) {
    // The reverse check fails any name read that has no table row. Pin ids are exempt, so they are
    // checked only where the table lists them.
    if (what.find(" pin id ") == std::string::npos) {
      EXPECT_TRUE(listed.count(what)) << what << " is not in the table";
    }
  }
}

}  // namespace
