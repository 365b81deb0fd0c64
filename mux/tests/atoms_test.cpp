// Each atom's bytes against its layout: one table of atoms with their total
// size and the fields that matter, written into a guarded buffer so that a
// size that disagrees with what Write produces shows up.
#include <gtest/gtest.h>

#include <functional>

#include "BoxBytes.h"
#include "mux/FragmentAtoms.h"
#include "mux/MovieAtoms.h"
#include "mux/SampleTableAtoms.h"
#include "mux/TrackDescription.h"

using namespace vlx::mp4;
using boxbytes::B;
using boxbytes::Bytes;

namespace {

// Writes the atom after a 3-byte lead into a buffer of sentinels; checks that
// GetSize, Write's result and the bytes touched agree, and returns the bytes.
Bytes Written(BaseAtom& atom) {
  const uint64_t size = atom.GetSize();
  Bytes buf(size + 6, 0xA5);
  const uint64_t n = atom.Write(3, buf.data());
  EXPECT_EQ(n, size) << atom.GetType();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(buf[i], 0xA5) << atom.GetType() << " wrote before its position";
    EXPECT_EQ(buf[size + 3 + i], 0xA5) << atom.GetType() << " wrote past its size";
  }
  return Bytes(buf.begin() + 3, buf.begin() + 3 + static_cast<std::ptrdiff_t>(size));
}

struct AtomCase {
  const char* name;
  std::function<std::unique_ptr<BaseAtom>()> make;
  Bytes expected;  // the whole atom
};

std::unique_ptr<BaseAtom> HdlrOf(int kind, bool mp4) {
  auto h = std::make_unique<Hdlr>(1, mp4);
  h->SetHandlerType(kind);
  return h;
}

Bytes Matrix() { return B().u32(0x10000).zeros(12).u32(0x10000).zeros(12).u32(0x40000000).d; }

const Bytes kDsi18 = {0, 0, 1, 0xB0, 3, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0x20, 0, 0x84, 0x5D, 0x4C};

std::vector<AtomCase> Cases() {
  using boxbytes::Box;
  using boxbytes::FullBox;
  std::vector<AtomCase> c;
  c.push_back({"ftyp", [] { return std::make_unique<Mpeg4Ftyp>(); }, Box("ftyp", B().str("mp42").u32(0).str("mp42").d)});
  c.push_back({"mvhd",
               [] {
                 auto a = std::make_unique<Mvhd>();
                 a->SetTimeScale(2997);
                 a->SetDuration(90000);
                 a->SetCreationTime(0x1DEADBEEFull);  // only fits in 32 bits as version 1
                 a->SetCreationTime(0xDEADBEEF);
                 a->SetModificationTime(0xCAFEF00D);
                 a->SetTrackId(3);
                 return a;
               },
               FullBox("mvhd", 0, 0,
                       B().u32(0xDEADBEEF).u32(0xCAFEF00D).u32(2997).u32(90000).u32(0x10000).u16(0x100).zeros(10)
                           .bytes(Matrix()).zeros(24).u32(4).d)});
  c.push_back({"tkhd audio",
               [] {
                 auto a = std::make_unique<Tkhd>();
                 a->SetFlags(15);
                 a->SetTrackId(2);
                 a->SetVolume(1);
                 a->SetDuration(300);
                 return a;
               },
               FullBox("tkhd", 0, 15,
                       B().u32(0).u32(0).u32(2).u32(0).u32(300).zeros(12).u16(0x100).u16(0).bytes(Matrix()).u32(0)
                           .u32(0).d)});
  c.push_back({"tkhd video",
               [] {
                 auto a = std::make_unique<Tkhd>();
                 a->SetFlags(15);
                 a->SetTrackId(1);
                 a->SetWidth(512);
                 a->SetHeight(288);
                 return a;
               },
               FullBox("tkhd", 0, 15,
                       B().u32(0).u32(0).u32(1).u32(0).u32(0).zeros(12).u16(0).u16(0).bytes(Matrix()).u32(512 << 16)
                           .u32(288u << 16).d)});
  c.push_back({"mdhd",
               [] {
                 auto a = std::make_unique<Mdhd>();
                 a->SetTimeScale(48000);
                 a->SetDuration(48048);
                 return a;
               },
               FullBox("mdhd", 0, 0, B().u32(0).u32(0).u32(48000).u32(48048).u16(0x55C4).u16(0).d)});
  c.push_back({"mdhd 64-bit duration",
               [] {
                 auto a = std::make_unique<Mdhd>();
                 a->SetTimeScale(48000);
                 a->SetDuration(0x123456789ull);
                 a->SetCreationTime(7);
                 return a;
               },
               FullBox("mdhd", 1, 0, B().u64(7).u64(0).u32(48000).u64(0x123456789ull).u16(0x55C4).u16(0).d)});
  c.push_back({"hdlr timecode (59 bytes)", [] { return HdlrOf(kHandlerTimecode, true); },
               FullBox("hdlr", 0, 0, B().u32(0).str("hint").u32(0).u32(0).u32(0).str("Marquent Time Code Handler").u8(0).d)});
  c.push_back({"hdlr metadata", [] { return HdlrOf(kHandlerMetadata, true); },
               FullBox("hdlr", 0, 0,
                       B().u32(0).str("meta").u32(0).u32(0).u32(0).str("Marquent Proxy XML Metadata Handler").u8(0).d)});
  c.push_back({"hdlr QuickTime video", [] { return HdlrOf(kHandlerVideo, false); },
               FullBox("hdlr", 0, 0,
                       B().str("mhlr").str("vide").str("appl").u32(0).u32(0x10023).u8(25).str("Apple Video Media Handler").d)});
  c.push_back({"hdlr alias", [] { return HdlrOf(7, true); },
               FullBox("hdlr", 0, 0,
                       B().str("dhlr").str("alis").u32(0).u32(1).u32(0x1002E).str("Apple Alias Data Handler").u8(0).d)});
  c.push_back({"vmhd MP4", [] { return std::make_unique<Vmhd>(true); }, FullBox("vmhd", 0, 1, B().zeros(8).d)});
  c.push_back({"vmhd QuickTime", [] { return std::make_unique<Vmhd>(false); },
               FullBox("vmhd", 0, 1, B().u16(0x40).u16(0x8000).u16(0x8000).u16(0x8000).d)});
  c.push_back({"smhd", [] { return std::make_unique<Smhd>(); }, FullBox("smhd", 0, 0, B().u32(0).d)});
  c.push_back({"nmhd", [] { return std::make_unique<Nmhd>(); }, FullBox("nmhd", 0, 0, {})});
  c.push_back({"dref with url",
               [] {
                 auto d = std::make_unique<Dref>();
                 d->AddChild(std::make_unique<Url>());
                 d->AddChild(nullptr);
                 return d;
               },
               FullBox("dref", 0, 0, B().u32(1).bytes(FullBox("url ", 0, 1, {})).d)});
  c.push_back({"mehd",
               [] {
                 auto a = std::make_unique<Mehd>();
                 a->SetDuration(0x1'0000'0001ull);
                 return a;
               },
               FullBox("mehd", 1, 0, B().u64(0x1'0000'0001ull).d)});
  c.push_back({"trex",
               [] {
                 auto a = std::make_unique<Trex>();
                 a->SetTrackId(3);
                 a->SetDefaultDuration(100);
                 a->SetDefaultSize(8);
                 a->SetDefaultFlags(kSampleIsNonSync);
                 return a;
               },
               FullBox("trex", 0, 0, B().u32(3).u32(1).u32(100).u32(8).u32(0x10000).d)});
  c.push_back({"xml with non-ASCII text",
               [] {
                 auto a = std::make_unique<Xml>();
                 a->SetText(L"<a>\u00e9\u65e5</a>");
                 return a;
               },
               FullBox("xml ", 0, 0, B().str("<a>\xC3\xA9\xE6\x97\xA5</a>").d)});
  c.push_back({"mfhd", [] { return std::make_unique<Mfhd>(7); }, FullBox("mfhd", 0, 0, B().u32(7).d)});
  c.push_back({"tfhd with base data offset",
               [] {
                 auto a = std::make_unique<Tfhd>(2);
                 a->SetBaseDataOffset(0x1'0000'0020ull);
                 a->SetBaseDataOffset(0x1'0000'0020ull);
                 return a;
               },
               FullBox("tfhd", 0, 1, B().u32(2).u64(0x1'0000'0020ull).d)});
  c.push_back({"tfdt", [] { return std::make_unique<Tfdt>(0x2'0000'0000ull); }, FullBox("tfdt", 1, 0, B().u64(0x2'0000'0000ull).d)});
  c.push_back({"trun video",
               [] {
                 auto a = std::make_unique<Trun>(true);
                 a->SetFirstSampleFlags(0);
                 a->AddSample(100, true);
                 a->AddSample(50, true);
                 a->SetDataOffset(472);
                 a->SetDataOffset(472);
                 return a;
               },
               FullBox("trun", 0, 0x205, B().u32(2).u32(472).u32(0).u32(100).u32(50).d)});
  c.push_back({"trun timecode", [] {
                 auto a = std::make_unique<Trun>(false);
                 for (int i = 0; i < 30; ++i) a->AddSample(8, false);
                 return a;
               },
               FullBox("trun", 0, 0, B().u32(30).d)});
  c.push_back({"trun with per-sample flags",
               [] {
                 auto a = std::make_unique<Trun>(true);
                 a->AddSample(10, true);
                 a->AddSample(11, true);
                 a->SetFirstSampleFlags(0);
                 a->SetSampleFlags({0, 0});
                 return a;
               },
               FullBox("trun", 0, 0x600, B().u32(2).u32(10).u32(0).u32(11).u32(0).d)});
  c.push_back({"tfra",
               [] {
                 auto a = std::make_unique<Tfra>(2);
                 a->AddEntry(47104, 0x1'0000'0000ull, 2);
                 return a;
               },
               FullBox("tfra", 1, 0, B().u32(2).u32(1).u32(1).u64(47104).u64(0x1'0000'0000ull).u8(2).u8(1).u16(1).d)});
  c.push_back({"mfro",
               [] {
                 auto a = std::make_unique<Mfro>();
                 a->SetMfraSize(0x53);
                 return a;
               },
               FullBox("mfro", 1, 0, B().u32(0x53).d)});
  c.push_back({"empty stts", [] { return std::make_unique<Stts>(); }, FullBox("stts", 0, 0, B().u32(0).d)});
  c.push_back({"empty stsc", [] { return std::make_unique<Stsc>(); }, FullBox("stsc", 0, 0, B().u32(0).d)});
  c.push_back({"empty stsz", [] { return std::make_unique<Stsz>(); }, FullBox("stsz", 0, 0, B().u32(0).u32(0).d)});
  c.push_back({"co64 above 4 GiB",
               [] {
                 auto a = std::make_unique<Stco>();
                 a->AddChunkOffset(0x1'0000'0000ull, 10);
                 return a;
               },
               FullBox("co64", 0, 0, B().u32(1).u64(0x1'0000'0000ull).d)});
  c.push_back({"co64 relocated",
               [] {
                 auto a = std::make_unique<Stco>();
                 a->AddChunkOffset(100, 10);
                 a->Relocate(-40);
                 return a;
               },
               FullBox("co64", 0, 0, B().u32(1).u64(60).d)});
  c.push_back({"stss", [] {
                 auto a = std::make_unique<Stss>();
                 a->AddSample(1);
                 a->AddSample(31);
                 return a;
               },
               FullBox("stss", 0, 0, B().u32(2).u32(1).u32(31).d)});
  c.push_back({"cslg interlaced", [] { return std::make_unique<CslgInterlaced>(); },
               FullBox("cslg", 0, 0, B().u32(100).u32(0xFFFFFF9C).u32(200).u32(0).u32(0).d)});
  c.push_back({"esds timecode (41 bytes)",
               [] {
                 auto a = std::make_unique<EsdsAtom>();
                 a->SetBufferSize(256);
                 a->SetMaxBitrate(256);
                 a->SetAvgBitrate(256);
                 a->SetObjectType(0xEE);
                 return a;
               },
               FullBox("esds", 0, 0,
                       B().u8(3).u32(0x80808018).u16(0).u8(0).u8(4).u32(0x8080800D).u8(0xEE).u8(0xBD).u24(256).u32(256)
                           .u32(256).u8(6).u8(1).u8(2).d)});
  c.push_back({"esds video with 18 bytes of configuration (64 bytes)",
               [] {
                 auto a = std::make_unique<EsdsAtom>();
                 a->SetBufferSize(375000);
                 a->SetMaxBitrate(1000000);
                 a->SetAvgBitrate(1000000);
                 a->SetDecoderSpecificInfo(kDsi18.data(), kDsi18.size());
                 a->SetObjectType(0x20);
                 return a;
               },
               FullBox("esds", 0, 0,
                       B().u8(3).u32(0x8080802F).u16(0).u8(0).u8(4).u32(0x80808024).u8(0x20).u8(0x11).u24(375000)
                           .u32(1000000).u32(1000000).u8(5).u32(0x80808012).bytes(kDsi18).u8(6).u8(1).u8(2).d)});
  return c;
}

TEST(Atoms, EachWritesItsLayout) {
  for (AtomCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<BaseAtom> atom = c.make();
    EXPECT_EQ(Written(*atom), c.expected);
  }
}

TEST(Atoms, MovieHeaderAtomsTakeVersionOneWhenValuesPass32Bits) {
  Mvhd mvhd;
  mvhd.SetTimeScale(2997);
  mvhd.SetDuration(0x1'0000'0000ull + 5);
  mvhd.SetTrackId(1);
  const Bytes b = Written(mvhd);
  ASSERT_EQ(b.size(), 120u);
  EXPECT_EQ(b[8], 1);
  EXPECT_EQ(boxbytes::Be(&b[28], 4), 2997u);
  EXPECT_EQ(boxbytes::Be(&b[32], 8), 0x1'0000'0005ull);
  EXPECT_EQ(mvhd.GetDurationOffset(), 3u + 32u);  // recorded in the buffer written into
  Tkhd tkhd;
  tkhd.SetDuration(0x1'0000'0000ull);
  EXPECT_EQ(Written(tkhd).size(), 104u);
}

TEST(Atoms, VideoSampleEntryWithEsdsIs166Bytes) {
  VideoStsd stsd;
  stsd.SetFormat("mp4v");
  stsd.SetVersion(0);
  stsd.SetRevision(0);
  stsd.SetWidth(512);
  stsd.SetHeight(288);
  stsd.SetCompressorName(L"Zq MPEG4-part2 Video");
  auto esds = std::make_unique<EsdsAtom>();
  esds->SetDecoderSpecificInfo(kDsi18.data(), kDsi18.size());
  esds->SetObjectType(0x20);
  stsd.Add(std::move(esds));
  const Bytes b = Written(stsd);
  ASSERT_EQ(b.size(), 166u);
  EXPECT_EQ(boxbytes::Be(&b[16], 4), 150u);  // sample entry size
  EXPECT_EQ(std::string(b.begin() + 20, b.begin() + 24), "mp4v");
  // Compressor name: a counted string in a 32-byte field.
  EXPECT_EQ(b[32 + 34], 20);
  EXPECT_EQ(std::string(b.begin() + 67, b.begin() + 87), "Zq MPEG4-part2 Video");
  EXPECT_EQ(Bytes(b.begin() + 87, b.begin() + 98), Bytes(11, 0));
  EXPECT_EQ(boxbytes::Be(&b[32 + 66], 2), 24u);
  EXPECT_EQ(boxbytes::Be(&b[32 + 68], 2), 0xFFFFu);
}

TEST(Atoms, CountedTextIsCutOnACharacterBoundary) {
  VideoStsd stsd;
  // 30 ASCII characters and one two-byte character: 32 bytes do not fit 31.
  stsd.SetCompressorName(std::wstring(30, L'x') + L"\u00e9");
  const Bytes b = Written(stsd);
  EXPECT_EQ(b[32 + 34], 30);
  EXPECT_EQ(b[32 + 34 + 31], 0);
}

TEST(Atoms, LargeBodiesTakeThe16ByteHeader) {
  Mdat large(0xFFFFFFF8ull);
  EXPECT_EQ(large.GetHeaderSize(), 16u);
  EXPECT_TRUE(large.IsLargeSize());
  EXPECT_EQ(large.GetSize(), 0xFFFFFFF8ull + 16);
  Bytes header(16, 0xA5);
  EXPECT_EQ(large.Write(0, header.data()), 0xFFFFFFF8ull + 16);  // the payload is the caller's
  EXPECT_EQ(header, B().u32(1).str("mdat").u64(0xFFFFFFF8ull + 16).d);

  Mdat small(0xFFFFFFF7ull);
  EXPECT_EQ(small.GetHeaderSize(), 8u);
  Bytes h2(8, 0xA5);
  small.Write(0, h2.data());
  EXPECT_EQ(h2, B().u32(0xFFFFFFFF).str("mdat").d);
}

TEST(Atoms, ContainersAndTheHeaderlessRoot) {
  Moov empty;
  EXPECT_EQ(Written(empty), B().u32(8).str("moov").d);
  EXPECT_FALSE(empty.HasContent());
  empty.AddChild(nullptr);
  EXPECT_EQ(empty.ChildCount(), 0u);

  MovieAtom root;
  EXPECT_EQ(root.GetSize(), 0u);
  root.Add(std::make_unique<Mpeg4Ftyp>());
  root.Add(std::make_unique<Moov>());
  EXPECT_EQ(root.GetSize(), 28u);
  const Bytes b = Written(root);
  EXPECT_EQ(std::string(b.begin() + 24, b.begin() + 28), "moov");
}

TEST(Atoms, FindNextChildCyclesThroughTheTfraChildren) {
  Mfra mfra;
  Tfra* t[3];
  for (uint32_t i = 0; i < 3; ++i) t[i] = mfra.Add(std::make_unique<Tfra>(i + 1));
  EXPECT_EQ(mfra.FindNextChild("tfra"), t[0]);
  EXPECT_EQ(mfra.FindNextChild("tfra"), t[1]);
  EXPECT_EQ(mfra.FindNextChild("tfra"), t[2]);
  EXPECT_EQ(mfra.FindNextChild("tfra"), t[0]);
  EXPECT_EQ(mfra.FindNextChild("mfro"), nullptr);
  mfra.ResetFind();
  EXPECT_EQ(mfra.FindNextChild("tfra"), t[0]);
  std::unique_ptr<BaseAtom> removed = mfra.RemoveChild(t[1]);
  EXPECT_EQ(removed.get(), t[1]);
  EXPECT_EQ(mfra.ChildCount(), 2u);
}

TEST(SampleTable, LongGopDecodeOrderGivesCompositionOffsets) {
  VideoTrackDescription track(L"a/b");
  EXPECT_EQ(track.GetName(), L"a\\b");
  track.standard = kNtscInterlaced;
  track.timeScale = 2997;
  track.SetType("mpeg");
  track.gopLength = 15;
  track.pFramesPerGop = 4;
  track.bFramesPerGop = 10;
  track.maxBRun = 2;
  track.sampleSizes = {10, 11, 12, 13, 14, 15, 16};
  track.pictureTypes = {1, 2, 3, 3, 2, 3, 3};
  auto stbl = track.BuildMp4SampleTable();
  ASSERT_TRUE(stbl);
  ASSERT_GE(stbl->ChildCount(), 10u);
  EXPECT_EQ(stbl->Child(0)->GetType(), "ctts");
  EXPECT_EQ(stbl->Child(1)->GetType(), "cslg");
  EXPECT_EQ(stbl->Child(2)->GetType(), "stss");
  EXPECT_EQ(stbl->Child(3)->GetType(), "stps");
  EXPECT_EQ(stbl->Child(4)->GetType(), "sdtp");
  EXPECT_EQ(stbl->Child(5)->GetType(), "stsd");
  auto* ctts = static_cast<Ctts*>(stbl->Child(0));
  const std::vector<std::pair<uint32_t, int32_t>> expected = {{1, 0}, {1, 200}, {2, -100}, {1, 200}, {2, -100}};
  EXPECT_EQ(ctts->Entries(), expected);
  EXPECT_EQ(static_cast<Sdtp*>(stbl->Child(4))->Bytes(), (Bytes{0x60, 0x40, 0x08, 0x08, 0x40, 0x08, 0x08}));
  EXPECT_EQ(static_cast<Cslg*>(stbl->Child(1))->greatestDelta, 200);

  track.pictureTypes[3] = 5;
  EXPECT_FALSE(track.BuildMp4SampleTable());
}

// A plain MP4 long-GOP table names its sync samples as the QuickTime form
// does: without stss every picture would be a key frame to a reader. The
// first picture and, 2000 frames on, the next I picture are sync samples
// (stss); the I pictures between are partial sync samples (stps).
TEST(SampleTable, LongGopTablesNameTheSyncSamples) {
  struct Case {
    const char* type;
    size_t frames;
    size_t gop;
    bool everyIIsSync;
    std::vector<uint32_t> stss;
    std::vector<uint32_t> stps;  // empty: checked by its first entries below
  };
  const Case cases[] = {
      {"mpeg", 12, 5, false, {1}, {6, 11}},
      {"mp4v", 12, 5, false, {1}, {6, 11}},
      {"mpeg", 12, 5, true, {1, 6, 11}, {}},
      {"mpeg", 4100, 15, false, {1, 2011, 4006}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.frames));
    VideoTrackDescription track(L"");
    track.standard = kNtscInterlaced;
    track.timeScale = 2997;
    track.SetType(c.type);
    track.gopLength = static_cast<uint32_t>(c.gop);
    track.pFramesPerGop = 1;
    track.bFramesPerGop = 2;
    track.maxBRun = 2;
    track.iPicturesAreSync = c.everyIIsSync;
    for (size_t i = 0; i < c.frames; ++i) {
      track.sampleSizes.push_back(100);
      // I B B P B, one GOP after another.
      const size_t k = i % c.gop;
      track.pictureTypes.push_back(k == 0 ? 1 : k == 3 ? 2 : 3);
    }
    auto stbl = track.BuildMp4SampleTable();
    ASSERT_TRUE(stbl);
    auto* stss = dynamic_cast<Stss*>(stbl->FindChild("stss"));
    auto* stps = dynamic_cast<Stss*>(stbl->FindChild("stps"));
    ASSERT_NE(stss, nullptr);
    ASSERT_NE(stps, nullptr);
    EXPECT_EQ(stss->Numbers(), c.stss);
    if (!c.stps.empty() || c.everyIIsSync) {
      EXPECT_EQ(stps->Numbers(), c.stps);
    }
    // Every I picture is one or the other.
    EXPECT_EQ(stss->Numbers().size() + stps->Numbers().size(), (c.frames + c.gop - 1) / c.gop);
  }
}

TEST(SampleTable, ProxyVideoTableIsEmpty) {
  VideoTrackDescription track(L"");
  track.standard = kNtscInterlaced;
  track.timeScale = 2997;
  track.SetType("mp4v");
  track.SetupCodec();
  auto stbl = track.BuildMp4SampleTable();
  ASSERT_TRUE(stbl);
  std::vector<std::string> types;
  for (size_t i = 0; i < stbl->ChildCount(); ++i) types.push_back(stbl->Child(i)->GetType());
  EXPECT_EQ(types, (std::vector<std::string>{"stsd", "stts", "stsc", "stsz", "co64"}));
  EXPECT_EQ(stbl->Child(1)->GetSize(), 16u);
  EXPECT_EQ(stbl->Child(3)->GetSize(), 20u);
  EXPECT_EQ(stbl->Child(4)->GetSize(), 16u);
}

TEST(TrackDescription, FrameCountAndDefaults) {
  struct Case {
    int standard;
    bool preroll;
    uint64_t received;
    uint64_t frames;
  };
  const Case cases[] = {{kNtscInterlaced, false, 1000, 1000}, {kNtscInterlaced, true, 119, 0},
                        {kNtscInterlaced, true, 1000, 880},   {kPalProgressive, false, 750, 750},
                        {kPalInterlaced, false, 0, 0},        {kNtscInterlaced, false, 0x1'0000'0000ull, 0x1'0000'0000ull}};
  for (const Case& c : cases) {
    VideoTrackDescription v(L"");
    v.standard = c.standard;
    v.prerollEnabled = c.preroll;
    v.SetEndCount(c.received);
    EXPECT_EQ(v.FrameCount(), c.frames) << c.received;
  }
  VideoTrackDescription v(L"");
  AudioTrackDescription a(L"");
  a.SetSamplesPerFrame(1024);
  TimecodeTrackDescription t(L"", true);
  EXPECT_EQ(v.GetDefaultSampleDuration(), 100u);
  EXPECT_EQ(a.GetDefaultSampleDuration(), 1024u);
  EXPECT_EQ(t.GetDefaultSampleDuration(), 100u);
  // Without a standard, SetupCodec changes nothing.
  v.SetType("mp4v");
  v.SetupCodec();
  EXPECT_TRUE(v.GetCompressorType().empty());
  EXPECT_TRUE(v.compressorName.empty());
  EXPECT_EQ(v.GetActualMediaDuration(), 0u);
}

}  // namespace
