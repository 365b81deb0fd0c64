// Clip names, index paths, path limits and the metadata text.
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include "ProxyFileNames.h"
#include "win/text.h"

namespace {

using namespace kestiva;

// One path with its expected clip name and index path.
struct PathCase {
  const wchar_t* path;
  const wchar_t* clip;
  const wchar_t* index;
};

TEST(ProxyFileNames, ClipNameAndIndexPath) {
  // The clip name is the parent folder's name, or the whole path when there is none. The index
  // path replaces the file name's last '.' with '_' and adds ".idx", or only adds ".idx" when the
  // name has no dot.
  const PathCase cases[] = {
      {L"/srv/clips/Clip001/proxy.mp4", L"Clip001", L"/srv/clips/Clip001/proxy_mp4.idx"},
      {L"D:\\clips\\Clip001\\proxy.mp4", L"Clip001", L"D:\\clips\\Clip001\\proxy_mp4.idx"},
      {L"proxy.mp4", L"proxy.mp4", L"proxy_mp4.idx"},
      // Only the file name's last '.' is replaced: a dotted folder stays.
      {L"/srv/v1.2/Clip001/proxy", L"Clip001", L"/srv/v1.2/Clip001/proxy.idx"},
      {L"/srv/Clip.001/proxy.a.mp4", L"Clip.001", L"/srv/Clip.001/proxy.a_mp4.idx"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(ClipNameFromPath(c.path), c.clip) << vlx::text::ToUtf8(c.path);
    EXPECT_EQ(IndexPathFor(c.path), c.index) << vlx::text::ToUtf8(c.path);
  }
}

TEST(ProxyFileNames, PathsBeyondTheLimitAreRefusedNotCut) {
  // "x.mp4" becomes "x_mp4.idx": four characters more.
  const std::wstring fits = L"/" + std::wstring(kMaxPathChars - 4 - 7, L'a') + L"/x.mp4";
  // "/" plus kMaxPathChars-11 letters plus "/x.mp4" is kMaxPathChars-4 long, and the index path
  // adds four, which reaches the limit exactly.
  ASSERT_EQ(IndexPathFor(fits).size(), kMaxPathChars);
  EXPECT_TRUE(ProxyPathFits(fits));
  // Two more characters put the index path past the limit, so the path is refused rather than
  // shortened.
  EXPECT_FALSE(ProxyPathFits(L"/a" + fits));
  EXPECT_FALSE(ProxyPathFits(L""));
}

TEST(ProxyFileNames, ThumbnailFolderNeedsAUsableClipName) {
  EXPECT_EQ(ClipFolderForThumbnails(L"/srv/Clip001/proxy.mp4").value_or(L"-"), L"/srv/Clip001");
  // Each path is refused: no folder, an empty folder name, "..", ".", the empty name left by a
  // double slash, and a name holding a tab.
  for (const wchar_t* bad : {L"proxy.mp4", L"/proxy.mp4", L"/srv/../proxy.mp4", L"/srv/./proxy.mp4",
                             L"/srv//proxy.mp4", L"/srv/a\tb/proxy.mp4"}) {
    EXPECT_FALSE(ClipFolderForThumbnails(bad).has_value()) << vlx::text::ToUtf8(bad);
  }
  EXPECT_EQ(StoryboardPathFor(L"/srv/Clip001", L"Clip001"), L"/srv/Clip001/Clip001.xml");
}

TEST(ProxyFileNames, MetadataValuesAreEscapedAndTheDocumentParses) {
  // Values follow the struct's field order. The control character in the file server value is
  // expected to be dropped, not escaped.
  ProxyMetadataValues v{L"host<1>", L"2.0 \"beta\" & 'rc'", L"Enc</Name><Evil/>", L"Clip&001", L"fs\x01", L"Large"};
  const std::wstring xml = BuildProxyMetadataXml(v);
  EXPECT_NE(xml.find(L"<Host>host&lt;1&gt;</Host>"), std::wstring::npos);
  EXPECT_NE(xml.find(L"<SwVersion>2.0 &quot;beta&quot; &amp; &apos;rc&apos;</SwVersion>"), std::wstring::npos);
  EXPECT_NE(xml.find(L"<Name>Enc&lt;/Name&gt;&lt;Evil/&gt;</Name>"), std::wstring::npos);
  EXPECT_NE(xml.find(L"<FileServer>fs</FileServer>"), std::wstring::npos);
  const std::string utf8 = vlx::text::ToUtf8(xml);
  // XML_PARSE_NONET keeps the parser off the network. Parsing succeeds only if the escaping left
  // the document well formed.
  xmlDocPtr doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  xmlNodePtr root = xmlDocGetRootElement(doc);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "ZqProxyMetadata");
  xmlFreeDoc(doc);
}

}  // namespace
