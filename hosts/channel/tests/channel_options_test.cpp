// vlx-channel's command line: what it accepts, what it refuses with which
// words, and the configuration document the channel host reads from it.
#include <gtest/gtest.h>

#include "ChannelOptions.h"
#include "win/comptr.h"
#include "win/msxml.h"
#include "win/objbase.h"
#include "win/text.h"

namespace {

using namespace vlxchannel;

TEST(ChannelOptions, DefaultsAndEveryOption) {
  ChannelOptions o;
  std::string error;
  ASSERT_EQ(ParseChannelOptions({"--channel", "2"}, &o, &error), ParseResult::Run) << error;
  EXPECT_EQ(o.channels, std::vector<int>{2});
  EXPECT_FALSE(o.rate25);
  EXPECT_EQ(o.size, "Medium");
  EXPECT_EQ(o.videoMbps, 1.0);
  EXPECT_EQ(o.audioKbps, 64.0);
  EXPECT_TRUE(o.scene);
  EXPECT_TRUE(o.stream);
  EXPECT_FALSE(o.seconds.has_value());

  ASSERT_EQ(ParseChannelOptions({"--channel", "3", "--rate", "25", "--size", "Large", "--video-mbps", "1.5",
                                 "--audio-kbps", "96", "--min-scene", "0", "--no-scene", "--no-stream", "--channel",
                                 "0", "--seconds", "2.5"},
                                &o, &error),
            ParseResult::Run)
      << error;
  EXPECT_EQ(o.channels, (std::vector<int>{3, 0}));
  EXPECT_TRUE(o.rate25);
  EXPECT_EQ(o.size, "Large");
  EXPECT_EQ(o.videoMbps, 1.5);
  EXPECT_EQ(o.audioKbps, 96.0);
  EXPECT_EQ(o.minSceneSeconds, 0);
  EXPECT_FALSE(o.scene);
  EXPECT_FALSE(o.stream);
  EXPECT_EQ(o.seconds.value_or(0), 2.5);
  EXPECT_EQ(ParseChannelOptions({"--channel", "0", "--help"}, &o, &error), ParseResult::Help);
}

TEST(ChannelOptions, RefusesWhatIsNotExactlyRight) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } rows[] = {
      {{}, "no --channel"},
      {{"--rate", "25"}, "no --channel"},
      {{"--channel"}, "--channel needs a value"},
      {{"--channel", "4"}, "channel index is 0, 1, 2 or 3"},
      {{"--channel", "-1"}, "channel index"},
      {{"--channel", "+1"}, "channel index"},
      {{"--channel", "1x"}, "channel index"},
      {{"--channel", ""}, "channel index"},
      {{"--channel", "1", "--channel", "1"}, "given twice"},
      {{"--channel", "1", "2"}, "unknown argument '2'"},
      {{"--channel", "1", "--rate", "30"}, "29.97 or 25"},
      {{"--channel", "1", "--rate", "29.970"}, "29.97 or 25"},
      {{"--channel", "1", "--size", "small"}, "Small, Medium or Large"},
      {{"--channel", "1", "--video-mbps", "0"}, "from 0.1 to 100"},
      {{"--channel", "1", "--video-mbps", "101"}, "from 0.1 to 100"},
      {{"--channel", "1", "--video-mbps", "1e1"}, "from 0.1 to 100"},
      {{"--channel", "1", "--video-mbps", "1."}, "from 0.1 to 100"},
      {{"--channel", "1", "--video-mbps", "nan"}, "from 0.1 to 100"},
      {{"--channel", "1", "--audio-kbps", "282"}, "from 8 to 281"},
      {{"--channel", "1", "--audio-kbps", "64kb"}, "from 8 to 281"},
      {{"--channel", "1", "--min-scene", "3601"}, "0 to 3600"},
      {{"--channel", "1", "--seconds", "0"}, "positive number of seconds"},
      {{"--channel", "1", "--seconds", "-5"}, "positive number of seconds"},
      {{"--channel", "1", "--scene"}, "unknown argument '--scene'"},
  };
  for (const auto& r : rows) {
    ChannelOptions o;
    std::string error;
    EXPECT_EQ(ParseChannelOptions(r.args, &o, &error), ParseResult::Error) << r.says;
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
  }
}

std::wstring Attribute(IXMLDOMDocument2* doc, const wchar_t* path) {
  CComPtr<IXMLDOMNode> node;
  BSTR expr = SysAllocString(path);
  const HRESULT hr = doc->selectSingleNode(expr, &node);
  SysFreeString(expr);
  if (hr != S_OK) return L"<absent>";
  BSTR text = nullptr;
  node->get_text(&text);
  std::wstring value = text != nullptr ? text : L"";
  SysFreeString(text);
  return value;
}

TEST(ChannelOptions, DocumentCarriesWhatTheHostReads) {
  ChannelOptions o;
  std::string error;
  ASSERT_EQ(ParseChannelOptions({"--channel", "2", "--rate", "25", "--size", "Small", "--video-mbps", "0.75",
                                 "--audio-kbps", "128", "--no-stream"},
                                &o, &error),
            ParseResult::Run);
  CComPtr<IXMLDOMDocument2> doc;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.out()), S_OK);
  BSTR xml = SysAllocString(ChannelConfigXml(o, 2).c_str());
  VARIANT_BOOL ok = VARIANT_FALSE;
  doc->loadXML(xml, &ok);
  SysFreeString(xml);
  ASSERT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Attribute(doc, L"./Config/System/SystemVideoReference/@referenceStandard"), L"Format625_25Hz_2To1");
  EXPECT_EQ(Attribute(doc, L"./Config/Channel/@channelIndex"), L"2");
  EXPECT_EQ(Attribute(doc, L"./Config/Channel/Proxy/@enabled"), L"true");
  EXPECT_EQ(Attribute(doc, L"./Config/Channel/Proxy/@streamEnabled"), L"false");
  EXPECT_EQ(Attribute(doc, L"./Config/Channel/Proxy/@sceneEnabled"), L"true");
  EXPECT_EQ(Attribute(doc, L"./Config/Channel/Proxy/@videoSize"), L"Small");
  EXPECT_EQ(Attribute(doc, L"./Config/Channel/Proxy/@minSceneLength"), L"2");
  EXPECT_EQ(Attribute(doc, L"./Config/Channel/Proxy/Mpeg4/@fDataRate"), L"0.75");
  EXPECT_EQ(Attribute(doc, L"./Config/Channel/Proxy/AAC/@fDataRate"), L"128");

  ChannelOptions defaults;
  ASSERT_EQ(ParseChannelOptions({"--channel", "0"}, &defaults, &error), ParseResult::Run);
  const std::wstring text = ChannelConfigXml(defaults, 0);
  EXPECT_NE(text.find(L"referenceStandard='Format525_29_97Hz_2To1'"), std::wstring::npos);
  EXPECT_NE(text.find(L"<Mpeg4 fDataRate='1'/><AAC fDataRate='64'/>"), std::wstring::npos);
}

}  // namespace
