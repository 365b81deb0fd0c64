// The fragmented movie builder: a movie of one fragment per track byte for
// byte against a hand-made fixture, the fragment chain (data offsets, tfra
// entries pointing at their moof), the check values of a full fragment, and
// the builder's edge cases.
#include <gtest/gtest.h>

#include "BoxBytes.h"
#include "mux/FragmentGrid.h"
#include "mux/Movie.h"

using namespace vlx::mp4;
using boxbytes::B;
using boxbytes::Box;
using boxbytes::Bytes;
using boxbytes::Cat;
using boxbytes::FullBox;

namespace {

// Used as both creation and modification time on the description, so every mvhd, tkhd and mdhd in
// the expected header carries this one value in both time fields.
constexpr uint32_t kTime = 0xABCDEF01;
// The video decoder specific info, expected byte for byte inside the video esds's tag 5
// descriptor.
const Bytes kVideoDsi = {0x00, 0x00, 0x01, 0xB0, 0x03};
const Bytes kAudioDsi = {0x11, 0x90};

// The proxy's three tracks on a movie description, as the muxer's pins make them.
struct ProxyTracks {
  // Tracks are added to this description in declaration order, so Track(0), Track(1) and Track(2)
  // become track IDs 1, 2 and 3 in the expected header.
  MovieDescription description{L"Proxy"};
  VideoTrackDescription video{L""};
  AudioTrackDescription audio{L""};
  TimecodeTrackDescription timecode{L"", true};

  // With withVideo false, the audio track is added first and becomes Track(0). Tests that index
  // tracks by position must account for that shift.
  explicit ProxyTracks(bool withVideo = true) {
    description.creationTime = description.modificationTime = kTime;
    description.prerollEnabled = false;
    // The 2997 reappears as the mvhd timescale and as the mdhd timescale of the video and timecode
    // tracks in ExpectedHeader.
    description.SetStandard(true, false, 2997);
    video.width = 512;
    video.height = 288;
    // The expected video esds has 375000 as its 24-bit buffer size and 1000000 as both the maximum
    // and the average bit rate.
    video.SetBitRate(1000000, 375000);
    video.SetConstantSize(false);
    video.SetType("mp4v");
    video.SetDecoderSpecificInfo(kVideoDsi.data(), kVideoDsi.size());
    audio.channels = 2;
    audio.SetConstantSize(false);
    audio.SetMediaTimeScale(48000);
    audio.SetType("mp4a");
    // 1024 becomes the audio trex default sample duration and scales the audio tfdt: the first
    // sample 46 gives 46 x 1024.
    audio.SetSamplesPerFrame(1024);
    audio.SetBitRate(128000, 6144);
    audio.SetDecoderSpecificInfo(kAudioDsi.data(), kAudioDsi.size());
    timecode.SetType("tmcd");
    if (withVideo) description.AddTrack(&video);
    description.AddTrack(&audio);
    description.AddTrack(&timecode);
    // Runs after every AddTrack, once the description holds all tracks.
    description.ApplyToTracks();
  }
  // Indexes tracks in the order they were added, not by track ID.
  TrackDescription* Track(size_t i) { return description.GetTrack(i); }
};

// The identity transformation matrix as tkhd and mvhd store it: 1.0 on the diagonal in 16.16 fixed
// point, with the last entry in 2.30.
Bytes Matrix() { return B().u32(0x10000).zeros(12).u32(0x10000).zeros(12).u32(0x40000000).d; }

// Lengths use the 4-byte 0x80-padded form, so each descriptor header is 5 bytes. With the 2-byte
// audio info, d is 5 + 2 = 7, the ES length is 24 + 7 = 31, and the decoder config length is 13 +
// 7 = 20. The 24 counts 3 bytes of ES id and flags, the 5 + 13 byte decoder config and the 3-byte
// SL descriptor.
Bytes Esds(uint8_t objectType, uint8_t streamType, uint32_t buffer, uint32_t rate, const Bytes& dsi) {
  // An empty info drops the tag 5 descriptor entirely, which the timecode entry relies on.
  const uint32_t d = dsi.empty() ? 0 : 5 + static_cast<uint32_t>(dsi.size());
  B b;
  b.u8(3).u32(0x80808000 | (24 + d)).u16(0).u8(0).u8(4).u32(0x80808000 | (13 + d)).u8(objectType).u8(streamType)
      .u24(buffer).u32(rate).u32(rate);
  if (d != 0) b.u8(5).u32(0x80808000 | static_cast<uint32_t>(dsi.size())).bytes(dsi);
  // A one-byte SLConfigDescriptor closes every esds.
  b.u8(6).u8(1).u8(2);
  return FullBox("esds", 0, 0, b.d);
}

Bytes Hdlr(const std::string& subtype, const std::string& name) {
  // Pre-defined zero, the four-character handler type, three reserved words, then the name with
  // its terminating zero byte.
  return FullBox("hdlr", 0, 0, B().u32(0).str(subtype).u32(0).u32(0).u32(0).str(name).u8(0).d);
}

// Builds one trak whose sample tables are all empty (every count zero), since the samples live in
// the fragments. tkhd and mdhd carry zero durations.
Bytes Trak(uint32_t id, uint32_t flags, uint16_t volume, uint32_t width, uint32_t height, uint32_t mediaScale,
           const Bytes& hdlr, const Bytes& mediaHeader, const Bytes& sampleEntry) {
  // Width and height are shifted into 16.16 fixed point. volume is 0x100 (1.0) only for the audio
  // track.
  const Bytes tkhd = FullBox("tkhd", 0, flags,
                             B().u32(kTime).u32(kTime).u32(id).u32(0).u32(0).zeros(12).u16(volume).u16(0)
                                 .bytes(Matrix()).u32(width << 16).u32(height << 16).d);
  const Bytes mdhd = FullBox("mdhd", 0, 0, B().u32(kTime).u32(kTime).u32(mediaScale).u32(0).u16(0x55C4).u16(0).d);
  // One data reference entry with flag 1, meaning the media is in this same file.
  const Bytes dinf = Box("dinf", FullBox("dref", 0, 0, B().u32(1).bytes(FullBox("url ", 0, 1, {})).d));
  // Only stsd holds an entry. The chunk offset table is the 64-bit co64 form.
  const Bytes stbl = Box("stbl", Cat({FullBox("stsd", 0, 0, B().u32(1).bytes(sampleEntry).d),
                                      FullBox("stts", 0, 0, B().u32(0).d), FullBox("stsc", 0, 0, B().u32(0).d),
                                      FullBox("stsz", 0, 0, B().u32(0).u32(0).d), FullBox("co64", 0, 0, B().u32(0).d)}));
  return Box("trak", Cat({tkhd, Box("mdia", Cat({mdhd, hdlr, Box("minf", Cat({mediaHeader, dinf, stbl}))}))}));
}

Bytes SampleEntry(const std::string& format, const Bytes& fields) {
  // Six reserved bytes, then data reference index 1, which points at the dref's single entry,
  // followed by the format's own fields.
  return Box(format, B().zeros(6).u16(1).bytes(fields).d);
}

// The hand-made expectation of ftyp + moov for the three proxy tracks.
Bytes ExpectedHeader(const std::string& xmlUtf8) {
  // Major brand mp42, minor version 0, and mp42 as the only compatible brand: 8 + 12 = 20 bytes in
  // all.
  const Bytes ftyp = Box("ftyp", B().str("mp42").u32(0).str("mp42").d);
  // Timescale 2997, zero duration, rate 1.0, volume 1.0, and next track ID 4, following the three
  // tracks.
  const Bytes mvhd = FullBox("mvhd", 0, 0,
                             B().u32(kTime).u32(kTime).u32(2997).u32(0).u32(0x10000).u16(0x100).zeros(10)
                                 .bytes(Matrix()).zeros(24).u32(4).d);
  // 512x288 at 72 dpi in 16.16, one frame per sample, and a 32-byte compressor name field: a
  // length byte of 20, the 20 characters and 11 zero bytes. Depth 24 and pre-defined -1 follow.
  const Bytes videoEntry = SampleEntry(
      "mp4v", B().u16(0).u16(0).u32(0).u32(0).u32(0).u16(512).u16(288).u32(0x480000).u32(0x480000).u32(0).u16(1)
                  .u8(20).str("Zq MPEG4-part2 Video").zeros(11).u16(24).u16(0xFFFF)
                  .bytes(Esds(0x20, 0x11, 375000, 1000000, kVideoDsi)).d);
  // Two channels of 16-bit samples, with the 48000 sample rate in 16.16.
  const Bytes audioEntry = SampleEntry("mp4a", B().u16(0).u16(0).u32(0).u16(2).u16(16).u16(0).u16(0).u32(48000u << 16)
                                                   .bytes(Esds(0x40, 0x15, 6144, 128000, kAudioDsi)).d);
  const Bytes timecodeEntry = SampleEntry("tc12", Esds(0xEE, 0xBD, 256, 256, {}));
  // mehd is version 1 with a zero 64-bit duration that GetDurationPatch later fills in. Each trex
  // gives track ID, description index 1, default duration (100 for video and timecode, 1024 for
  // audio), default size (8 for timecode) and default flags.
  const Bytes mvex = Box("mvex", Cat({FullBox("mehd", 1, 0, B().u64(0).d),
                                      FullBox("trex", 0, 0, B().u32(1).u32(1).u32(100).u32(0).u32(0x10000).d),
                                      FullBox("trex", 0, 0, B().u32(2).u32(1).u32(1024).u32(0).u32(0).d),
                                      FullBox("trex", 0, 0, B().u32(3).u32(1).u32(100).u32(8).u32(0).d)}));
  // Present only when BuildFragmented gets metadata. It holds the UTF-8 text in an "xml " box.
  const Bytes meta = FullBox("meta", 0, 0, Cat({Hdlr("meta", "Marquent Proxy XML Metadata Handler"),
                                                FullBox("xml ", 0, 0, B().str(xmlUtf8).d)}));
  // Child order is fixed: mvhd, the three traks in track order, mvex, then meta. The timecode trak
  // has tkhd flags 0, a hint handler and nmhd.
  const Bytes moov = Box(
      "moov", Cat({mvhd,
                   Trak(1, 15, 0, 512, 288, 2997, Hdlr("vide", "Marquent Video Handler"), FullBox("vmhd", 0, 1, B().zeros(8).d), videoEntry),
                   Trak(2, 15, 0x100, 0, 0, 48000, Hdlr("soun", "Marquent Sound Handler"), FullBox("smhd", 0, 0, B().u32(0).d), audioEntry),
                   Trak(3, 0, 0, 0, 0, 2997, Hdlr("hint", "Marquent Time Code Handler"), FullBox("nmhd", 0, 0, {}), timecodeEntry),
                   mvex, meta}));
  return Cat({ftyp, moov});
}

Bytes WriteHeaderAndMoov(CFragMpeg4Movie& movie) {
  // The 0xA5 fill makes any byte the writers skip show up as a mismatch. The extra 100 bytes leave
  // room for the 20-byte ftyp ahead of the moov.
  Bytes buf(movie.GetMoovSize() + 100, 0xA5);
  uint64_t a = 0, b = 0;
  // WriteHeader reports its length in a, so WriteMoov starts right behind it and the buffer is cut
  // to the a + b bytes actually written.
  EXPECT_EQ(movie.WriteHeader(buf.data(), buf.size(), &a), S_OK);
  EXPECT_EQ(movie.WriteMoov(buf.data() + a, buf.size() - a, &b), S_OK);
  buf.resize(a + b);
  return buf;
}

// One fragment: every track with its sizes (timecode: count only) and first sample.
struct TrackPart {
  // Sample sizes in order. Their sum also adds to the fragment's media byte count.
  std::vector<uint32_t> sizes;
  // Index of the fragment's first sample. WriteFragment passes -1 instead when sizes is empty.
  int64_t first;
  // One byte per sample. An empty list passes a null pointer to AddTrackFragment.
  std::vector<uint8_t> sync;
};

// Drives the call order the builder needs: BeginFragment, then SetFragmentFirstSample and
// AddTrackFragment per track in description order, then FinishFragment, WriteFragmentHeader and
// FragmentDone. Returns only the moof and mdat header, without media bytes.
Bytes WriteFragment(CFragMpeg4Movie& movie, ProxyTracks& t, uint32_t sequence, uint64_t moofPosition,
                    const std::vector<TrackPart>& parts) {
  EXPECT_EQ(movie.BeginFragment(sequence), S_OK);
  Trun* firstTrun = nullptr;
  Tfhd* firstTfhd = nullptr;
  uint64_t media = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    t.Track(i)->SetFragmentFirstSample(parts[i].sizes.empty() ? -1 : parts[i].first);
    Trun* trun = nullptr;
    Tfhd* tfhd = nullptr;
    EXPECT_EQ(movie.AddTrackFragment(t.Track(i), parts[i].sizes.data(), static_cast<uint32_t>(parts[i].sizes.size()),
                                     moofPosition, &trun, &tfhd, parts[i].sync.empty() ? nullptr : parts[i].sync.data()),
              S_OK);
    // A track that yields no tfhd leaves these null, so the first track that does yield one
    // supplies the run whose data offset FinishFragment sets.
    if (firstTfhd == nullptr) {
      firstTfhd = tfhd;
      firstTrun = trun;
    }
    // Timecode samples count too. In the first test, 30 + 18 + 16 = 64 media bytes.
    for (uint32_t s : parts[i].sizes) media += s;
  }
  EXPECT_EQ(movie.FinishFragment(moofPosition, media, firstTrun, firstTfhd), S_OK);
  Bytes header(movie.GetFragmentHeaderSize());
  uint64_t n = 0;
  EXPECT_EQ(movie.WriteFragmentHeader(header.data(), header.size(), &n), S_OK);
  // The written length must equal the size reported before writing.
  EXPECT_EQ(n, header.size());
  movie.FragmentDone();
  return header;
}

Bytes WriteMfra(CFragMpeg4Movie& movie) {
  // GetMfraSize must match exactly what WriteMfra writes.
  Bytes mfra(movie.GetMfraSize());
  uint64_t n = 0;
  EXPECT_EQ(movie.WriteMfra(mfra.data(), &n), S_OK);
  EXPECT_EQ(n, mfra.size());
  return mfra;
}

TEST(FragmentedMovie, OneFragmentPerTrackMatchesTheHandMadeFile) {
  ProxyTracks t;
  CFragMpeg4Movie movie;
  ASSERT_EQ(movie.BuildFragmented(&t.description, L"<m>Cl\u00efp \u65e5</m>"), S_OK);
  // The same text as the wide string above in UTF-8, which is what the xml box must hold.
  const std::string xml = "<m>Cl\xC3\xAFp \xE6\x97\xA5</m>";
  const Bytes header = WriteHeaderAndMoov(movie);
  const Bytes expectedHeader = ExpectedHeader(xml);
  ASSERT_EQ(header, expectedHeader);

  // The second fragment of a recording: video frames 30-31, AAC frames 46-48, timecode 30-31.
  const uint64_t moofPosition = 4096;
  // Video frames 30 and 31 start at 30 x 100 = 3000 units, the same tfdt as timecode frames 30 and
  // 31. Audio starts at 46 x 1024 = 47104.
  const Bytes fragment =
      WriteFragment(movie, t, 2, moofPosition, {{{10, 20}, 30, {}}, {{5, 6, 7}, 46, {}}, {{8, 8}, 30, {}}});
  // tfhd flag 1 stores the moof position as base offset. trun flags 0x205 give data offset,
  // first-sample flags and sizes for video; 0x201 gives offset and sizes for audio. Timecode gets
  // flag 1 only, its 8-byte sizes coming from trex.
  const Bytes trafs = Cat({Box("traf", Cat({FullBox("tfhd", 0, 1, B().u32(1).u64(moofPosition).d),
                                             FullBox("tfdt", 1, 0, B().u64(3000).d),
                                             FullBox("trun", 0, 0x205, B().u32(2).u32(0xDDDDDDDD).u32(0).u32(10).u32(20).d)})),
                           Box("traf", Cat({FullBox("tfhd", 0, 1, B().u32(2).u64(moofPosition).d),
                                            FullBox("tfdt", 1, 0, B().u64(46 * 1024).d),
                                            FullBox("trun", 0, 0x201, B().u32(3).u32(0xEEEEEEEE).u32(5).u32(6).u32(7).d)})),
                           Box("traf", Cat({FullBox("tfhd", 0, 1, B().u32(3).u64(moofPosition).d),
                                            FullBox("tfdt", 1, 0, B().u64(3000).d),
                                            FullBox("trun", 0, 1, B().u32(2).u32(0xFFFFFFFF).d)}))});
  Bytes moof = Box("moof", Cat({FullBox("mfhd", 0, 0, B().u32(2).d), trafs}));
  // Every run's data offset counts from the moof: the first points right
  // behind the mdat header, each later one behind the data before it.
  const uint32_t dataOffset = static_cast<uint32_t>(moof.size() + 8);
  const std::pair<uint32_t, uint32_t> offsets[] = {
      {0xDDDDDDDD, dataOffset}, {0xEEEEEEEE, dataOffset + 30}, {0xFFFFFFFF, dataOffset + 30 + 18}};
  // Scans the built moof for each marker word and writes the expected offset over it.
  for (const auto& [marker, offset] : offsets) {
    for (size_t i = 0; i + 4 <= moof.size(); ++i) {
      if (boxbytes::Be(&moof[i], 4) != marker) continue;
      const Bytes value = B().u32(offset).d;
      std::copy(value.begin(), value.end(), moof.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // The mdat size covers its 8-byte header plus 30 + 18 + 16 media bytes, 72 in all.
  EXPECT_EQ(fragment, Cat({moof, B().u32(8 + 10 + 20 + 5 + 6 + 7 + 16).str("mdat").d}));

  // The video end count sets the duration: 62 frames x 100 units = 6200.
  t.video.SetEndCount(62);
  const Bytes mfra = WriteMfra(movie);
  auto tfra = [&](uint32_t id, uint64_t time) {
    // The word after the track ID sets field widths so traf and trun numbers take one byte and the
    // sample number two, giving 20-byte entries. The traf number equals the track ID here because
    // all three trafs are present.
    return FullBox("tfra", 1, 0, B().u32(id).u32(1).u32(1).u64(time).u64(moofPosition).u8(id).u8(1).u16(1).d);
  };
  const Bytes tfras = Cat({tfra(1, 3000), tfra(2, 46 * 1024), tfra(3, 3000)});
  // The mfro holds the whole mfra size: 8-byte header, the tfras, and its own 16 bytes.
  EXPECT_EQ(mfra, Box("mfra", Cat({tfras, FullBox("mfro", 1, 0, B().u32(8 + tfras.size() + 16).d)})));

  // The duration patch: 62 frames of 100 units, at the mehd's duration field.
  uint8_t patch[8];
  movie.GetDurationPatch(patch);
  EXPECT_EQ(Bytes(patch, patch + 8), B().u64(6200).d);
  const boxbytes::BoxRef mehd = boxbytes::Find(expectedHeader, {"moov", "mvex", "mehd"});
  // GetMehdOffset counts from the moov, so adding the 20-byte ftyp reaches the duration field,
  // just past the mehd's version and flag bytes.
  EXPECT_EQ(movie.GetMehdOffset() + 20, mehd.Body() + 4);
}

TEST(FragmentedMovie, FullFragmentCheckValues) {
  ProxyTracks t;
  CFragMpeg4Movie movie;
  ASSERT_EQ(movie.BuildFragmented(&t.description, nullptr), S_OK);
  const Bytes header = WriteHeaderAndMoov(movie);
  // With no metadata the moov carries no meta box.
  EXPECT_EQ(boxbytes::Find(header, {"moov", "meta"}).size, 0u) << "no metadata, no meta";
  const Bytes fragment = WriteFragment(movie, t, 1, header.size(),
                                       {{std::vector<uint32_t>(30, 1000), 0, {}},
                                        {std::vector<uint32_t>(46, 300), 0, {}},
                                        {std::vector<uint32_t>(30, 8), 0, {}}});
  // The layout's 464-byte moof with a 20-byte tfdt in each of the three trafs,
  // and a base offset (8) and a data offset (4) in the second and third.
  const boxbytes::BoxRef moof = boxbytes::Find(fragment, {"moof"});
  // 464 + 60 + 24 = 548 bytes for a fragment of 30 video, 46 audio and 30 timecode samples.
  EXPECT_EQ(moof.size, 464u + 3 * 20 + 2 * 12);
  const boxbytes::BoxRef trun = boxbytes::Find(fragment, {"moof", "traf", "trun"});
  // The first trun's data offset sits after its version, flags and sample count. It points past
  // the moof and the 8-byte mdat header: 548 + 8 = 556.
  EXPECT_EQ(boxbytes::Be(&fragment[trun.Body() + 8], 4), 464u + 60 + 24 + 8);
  EXPECT_EQ(fragment.size(), moof.size + 8);
}

TEST(FragmentedMovie, FragmentChainOffsetsPointAtTheirBoxes) {
  ProxyTracks t;
  CFragMpeg4Movie movie;
  ASSERT_EQ(movie.BuildFragmented(&t.description, L"<x/>"), S_OK);
  Bytes file = WriteHeaderAndMoov(movie);
  struct Expect {
    uint64_t moof;
    std::vector<uint8_t> media;
  };
  std::vector<uint64_t> moofs;
  uint8_t fill = 1;
  const int fragments = 5;
  for (int n = 0; n < fragments; ++n) {
    const FragmentSpan audio = AudioFragment(n);
    // Sizes of 100 + 7n + i differ in every fragment, so a wrong offset or count cannot line up by
    // chance.
    TrackPart v{std::vector<uint32_t>(30, 0), n * 30, {}};
    TrackPart a{std::vector<uint32_t>(audio.samples, 0), static_cast<int64_t>(audio.firstSample), {}};
    TrackPart tc{std::vector<uint32_t>(30, 8), n * 30, {}};
    for (uint32_t i = 0; i < 30; ++i) v.sizes[i] = 100 + n * 7 + i;
    for (uint32_t i = 0; i < audio.samples; ++i) a.sizes[i] = 20 + i;
    std::vector<TrackPart> parts{v, a, tc};
    // In fragment index 3 the video part passes first sample -1 and no sizes. The audio traf then
    // comes first in that moof.
    if (n == 3) parts[0].sizes.clear();  // a fragment whose first track has no samples
    // Each moof is written at the current end of the file, which is also the position
    // WriteFragment receives.
    moofs.push_back(file.size());
    const Bytes header = WriteFragment(movie, t, n + 1, file.size(), parts);
    file.insert(file.end(), header.begin(), header.end());
    for (const TrackPart& p : parts) {
      // Media is appended in track order, the order the runs' data offsets assume.
      for (uint32_t s : p.sizes) file.insert(file.end(), s, fill++);
    }
  }
  const uint64_t mfraPos = file.size();
  const Bytes mfra = WriteMfra(movie);
  file.insert(file.end(), mfra.begin(), mfra.end());

  // Walk the top-level boxes: every traf with samples has the moof as its base
  // and its own data offset, the first right behind the mdat header, each
  // later one behind the data before it, and together they fill the mdat.
  int seen = 0;
  for (const boxbytes::BoxRef& top : boxbytes::Children(file, 0, file.size())) {
    if (top.type != "moof") continue;
    ASSERT_LT(seen, fragments);
    EXPECT_EQ(top.pos, moofs[seen]);
    const boxbytes::BoxRef mfhd = boxbytes::Children(file, top)[0];
    EXPECT_EQ(boxbytes::Be(&file[mfhd.Body() + 4], 4), static_cast<uint64_t>(seen + 1));
    uint64_t dataEnd = 0;
    bool first = true;
    for (const boxbytes::BoxRef& traf : boxbytes::Children(file, top)) {
      if (traf.type != "traf") continue;
      const auto kids = boxbytes::Children(file, traf);
      ASSERT_EQ(kids.size(), 3u);
      EXPECT_EQ(kids[1].type, "tfdt");
      // Flags are the three bytes after the version byte of each full box.
      const uint32_t tfhdFlags = static_cast<uint32_t>(boxbytes::Be(&file[kids[0].Body() + 1], 3));
      const uint32_t trunFlags = static_cast<uint32_t>(boxbytes::Be(&file[kids[2].Body() + 1], 3));
      const uint64_t count = boxbytes::Be(&file[kids[2].Body() + 4], 4);
      EXPECT_EQ(tfhdFlags & 1, 1u) << "fragment " << seen;
      EXPECT_EQ(trunFlags & 1, 1u) << "fragment " << seen;
      uint64_t p = kids[2].Body() + 8;
      // The tfhd base offset follows its version, flags and track ID, and must equal the moof's
      // own position.
      EXPECT_EQ(boxbytes::Be(&file[kids[0].Body() + 8], 8), top.pos);
      const uint64_t dataStart = top.pos + boxbytes::Be(&file[p], 4);
      if (first) {
        EXPECT_EQ(dataStart, top.End() + 8);
        EXPECT_EQ(std::string(file.begin() + dataStart - 4, file.begin() + dataStart), "mdat");
        dataEnd = dataStart;
      }
      EXPECT_EQ(dataStart, dataEnd) << "fragment " << seen;
      p += 4;
      // Skips the first-sample flags word when trun flag 4 is set, reaching the per-sample sizes.
      if (trunFlags & 4) p += 4;
      uint64_t bytes = 0;
      // Without per-sample sizes the run uses the timecode default of 8 bytes from trex.
      for (uint64_t i = 0; i < count; ++i) bytes += (trunFlags & 0x200) ? boxbytes::Be(&file[p + 4 * i], 4) : 8;
      dataEnd += bytes;
      first = false;
    }
    // The mdat is the box right after the moof. Its end must meet the last run's end, so the runs
    // fill it exactly with no gap.
    const boxbytes::BoxRef mdat = boxbytes::Children(file, top.End(), file.size())[0];
    EXPECT_EQ(mdat.type, "mdat");
    EXPECT_EQ(mdat.End(), dataEnd);
    ++seen;
  }
  EXPECT_EQ(seen, fragments);

  // tfra entries: media time of the first sample, moof offsets that point at "moof".
  const auto tfras = boxbytes::Children(file, mfraPos, file.size());
  ASSERT_EQ(tfras.size(), 1u);
  const auto kids = boxbytes::Children(file, tfras[0]);
  ASSERT_EQ(kids.size(), 4u);
  for (int track = 0; track < 3; ++track) {
    const boxbytes::BoxRef& r = kids[track];
    ASSERT_EQ(r.type, "tfra");
    // The entry count follows version and flags, track ID and the field-width word. Entries start
    // 4 bytes later.
    const uint64_t entries = boxbytes::Be(&file[r.Body() + 12], 4);
    EXPECT_EQ(entries, track == 0 ? fragments - 1u : static_cast<uint64_t>(fragments));
    int n = 0;
    for (uint64_t e = 0; e < entries; ++e, ++n) {
      // Fragment 3 has no video entry, so the video loop skips n from 3 to 4.
      if (track == 0 && n == 3) ++n;  // the fragment without video has no video entry
      const uint8_t* p = &file[r.Body() + 16 + 20 * e];
      const uint64_t time = boxbytes::Be(p, 8);
      const uint64_t moof = boxbytes::Be(p + 8, 8);
      EXPECT_EQ(moof, moofs[n]);
      EXPECT_EQ(std::string(file.begin() + moof + 4, file.begin() + moof + 8), "moof");
      // Audio times follow the audio grid's first sample x 1024. Video and timecode times are n x
      // 30 frames x 100 = 3000n.
      EXPECT_EQ(time, track == 1 ? AudioFragment(n).firstSample * 1024 : n * 3000ull);
      // Traf numbers are 1-based positions within the moof. In fragment 3 the missing video traf
      // moves audio and timecode up one place.
      EXPECT_EQ(p[16], n == 3 ? track : track + 1) << "traf number within the moof";
    }
  }
  const boxbytes::BoxRef mfro = kids[3];
  EXPECT_EQ(boxbytes::Be(&file[mfro.Body() + 4], 4), mfra.size());
  // The mfro size is also the file's last four bytes.
  EXPECT_EQ(boxbytes::Be(&file[file.size() - 4], 4), mfra.size());
}

TEST(FragmentedMovie, RecoveryIPicturesAreSyncSamples) {
  ProxyTracks t;
  CFragMpeg4Movie movie;
  ASSERT_EQ(movie.BuildFragmented(&t.description, nullptr), S_OK);
  std::vector<uint8_t> sync(30, 0);
  sync[0] = 1;
  sync[12] = 1;
  // Samples 0 and 12 are marked as sync. The empty audio and timecode parts pass first sample -1.
  const Bytes f = WriteFragment(movie, t, 1, 1000, {{std::vector<uint32_t>(30, 50), 0, sync}, {{}, 0, {}}, {{}, 0, {}}});
  const boxbytes::BoxRef trun = boxbytes::Find(f, {"moof", "traf", "trun"});
  // 0x601 adds per-sample flags (0x400) to offset and sizes. Each entry is then 8 bytes, starting
  // after version and flags, count and data offset.
  EXPECT_EQ(boxbytes::Be(&f[trun.Body() + 1], 3), 0x601u);
  auto flagsOf = [&](int i) { return boxbytes::Be(&f[trun.Body() + 12 + 8 * i + 4], 4); };
  EXPECT_EQ(flagsOf(0), 0u);
  EXPECT_EQ(flagsOf(1), kSampleIsNonSync);
  EXPECT_EQ(flagsOf(12), 0u);
  EXPECT_EQ(flagsOf(29), kSampleIsNonSync);

  // A fragment that opens on a P picture does not claim a sync sample.
  sync.assign(30, 0);
  // An all-zero sync list on a fragment starting at sample 30 must flag even the first sample as
  // non-sync.
  const Bytes g = WriteFragment(movie, t, 2, 2000, {{std::vector<uint32_t>(30, 50), 30, sync}, {{}, 0, {}}, {{}, 0, {}}});
  const boxbytes::BoxRef trun2 = boxbytes::Find(g, {"moof", "traf", "trun"});
  EXPECT_EQ(boxbytes::Be(&g[trun2.Body() + 1], 3), 0x601u);
  EXPECT_EQ(boxbytes::Be(&g[trun2.Body() + 12 + 4], 4), kSampleIsNonSync);
}

TEST(FragmentedMovie, HugeMediaDataTakesTheLargeHeaderAndOffsetsFollow) {
  ProxyTracks t;
  CFragMpeg4Movie movie;
  ASSERT_EQ(movie.BuildFragmented(&t.description, nullptr), S_OK);
  ASSERT_EQ(movie.BeginFragment(1), S_OK);
  // Two samples of 0x7FFFFFFF plus 100 give 4294967394 bytes, past 32 bits, so the mdat needs the
  // 64-bit size form.
  const uint32_t size = 0x7FFFFFFF;
  const uint32_t sizes[3] = {size, size, 100};
  t.video.SetFragmentFirstSample(0);
  Trun* trun = nullptr;
  Tfhd* tfhd = nullptr;
  // The moof sits at 4 GiB, so its position needs 64 bits as well.
  ASSERT_EQ(movie.AddTrackFragment(&t.video, sizes, 3, 0x1'0000'0000ull, &trun, &tfhd), S_OK);
  ASSERT_EQ(movie.FinishFragment(0x1'0000'0000ull, 2ull * size + 100, trun, tfhd), S_OK);
  const uint64_t moofSize = movie.GetMoof()->GetSize();
  EXPECT_EQ(movie.GetFragmentHeaderSize(), moofSize + 16);
  // The large mdat header is 16 bytes, so the data offset moves from moof + 8 to moof + 16.
  EXPECT_EQ(trun->GetDataOffset(), static_cast<int32_t>(moofSize + 16));
  Bytes h(movie.GetFragmentHeaderSize());
  uint64_t n = 0;
  ASSERT_EQ(movie.WriteFragmentHeader(h.data(), h.size(), &n), S_OK);
  // Size field 1 flags the large form. The 64-bit size covers the 16-byte header and all media.
  EXPECT_EQ(Bytes(h.begin() + moofSize, h.end()), B().u32(1).str("mdat").u64(16 + 2ull * size + 100).d);
}

TEST(FragmentedMovie, LongRecordingsKeep64BitDurations) {
  ProxyTracks t;
  CFragMpeg4Movie movie;
  ASSERT_EQ(movie.BuildFragmented(&t.description, nullptr), S_OK);
  // 50 million frames: 5e9 units of 1/2997 s, past 32 bits.
  t.video.SetEndCount(50'000'000ull);
  // 50000000 x 100 = 5e9, above 4294967295, so neither the duration nor the mehd patch may
  // truncate to 32 bits.
  EXPECT_EQ(movie.GetMovieDuration(), 5'000'000'000ull);
  uint8_t patch[8];
  movie.GetDurationPatch(patch);
  EXPECT_EQ(Bytes(patch, patch + 8), B().u64(5'000'000'000ull).d);
}

TEST(FragmentedMovie, BuilderEdgeCases) {
  CFragMpeg4Movie movie;
  // Before BuildFragmented there is nothing to number, size or write, so these calls fail or
  // report zero.
  EXPECT_EQ(movie.SetSequenceNumber(3), E_INVALIDARG);
  EXPECT_EQ(movie.GetFragmentHeaderSize(), 0u);
  EXPECT_EQ(movie.GetMfraSize(), 0u);
  uint64_t n = 0;
  uint8_t byte = 0;
  EXPECT_EQ(movie.WriteMfra(&byte, &n), E_UNEXPECTED);

  ProxyTracks t;
  ASSERT_EQ(movie.BuildFragmented(&t.description, nullptr), S_OK);
  const uint64_t size = movie.GetMfraSize();
  // Asking twice must give the same size, and the mfra must hold exactly one mfro.
  EXPECT_EQ(movie.GetMfraSize(), size);
  size_t mfros = 0;
  for (size_t i = 0; i < movie.GetMfra()->ChildCount(); ++i) mfros += movie.GetMfra()->Child(i)->GetType() == "mfro";
  EXPECT_EQ(mfros, 1u);

  ASSERT_EQ(movie.BeginFragment(1), S_OK);
  // After BeginFragment the sequence number may be changed.
  EXPECT_EQ(movie.SetSequenceNumber(9), S_OK);
  Bytes small(10);
  // Buffers smaller than the data each writer needs make it return E_FAIL.
  EXPECT_EQ(movie.WriteFragmentHeader(small.data(), small.size(), &n), E_FAIL);
  Bytes tiny(20);
  EXPECT_EQ(movie.WriteHeader(tiny.data(), tiny.size(), &n), E_FAIL);
  EXPECT_EQ(movie.WriteMoov(tiny.data(), tiny.size(), &n), E_FAIL);

  ProxyTracks noVideo(false);
  CFragMpeg4Movie other;
  ASSERT_EQ(other.BuildFragmented(&noVideo.description, nullptr), S_OK);
  // Without a video track the movie duration reports 0.
  EXPECT_EQ(other.GetMovieDuration(), 0u);

  CQtMovie quickTime;
  EXPECT_EQ(quickTime.Build(&t.description), S_OK);
  // The QuickTime builder has no fragments and reports its kNotImplemented64 size.
  EXPECT_EQ(quickTime.GetFragmentHeaderSize(), CQtMovie::kNotImplemented64);
}

TEST(FragmentedMovie, WholeFragmentFromTheTracksSizeLists) {
  ProxyTracks t;
  CFragMpeg4Movie movie;
  ASSERT_EQ(movie.BuildFragmented(&t.description, nullptr), S_OK);
  // The size lists are queued on the tracks themselves, and BuildFragment builds the trafs from
  // them.
  t.video.AddFragmentSizes({7, 8, 9});
  t.audio.AddFragmentSizes({3, 4});
  t.video.SetFragmentFirstSample(0);
  t.audio.SetFragmentFirstSample(0);
  ASSERT_EQ(movie.BuildFragment(1, 31, 500), S_OK);
  Bytes h(movie.GetFragmentHeaderSize());
  uint64_t n = 0;
  ASSERT_EQ(movie.WriteFragmentHeader(h.data(), h.size(), &n), S_OK);
  const auto trafs = boxbytes::Children(h, boxbytes::Find(h, {"moof"}));
  // Only tracks with queued lists get a traf. The first child is the mfhd.
  ASSERT_EQ(trafs.size(), 3u);  // mfhd and two trafs: the timecode track had no list
  const auto video = boxbytes::Children(h, trafs[1]);
  // The first trun word holds version 0 and flags 0x205. Then comes count 3, and after the data
  // offset and first-sample flags, the first size 7.
  EXPECT_EQ(boxbytes::Be(&h[video[2].Body()], 4), 0x205u);
  EXPECT_EQ(boxbytes::Be(&h[video[2].Body() + 4], 4), 3u);
  EXPECT_EQ(boxbytes::Be(&h[video[2].Body() + 16], 4), 7u);
  // 8 + 7 + 8 + 9 + 3 + 4 = 39: the mdat covers all queued bytes.
  EXPECT_EQ(Bytes(h.end() - 8, h.end()), B().u32(39).str("mdat").d);
  // The lists were used up by the previous BuildFragment, so this fragment has no trafs yet still
  // succeeds.
  EXPECT_EQ(movie.BuildFragment(2, 0, 600), S_OK) << "no lists left: a fragment without trafs";
}

TEST(FragmentGrid, AudioPeriodsOf610Frames) {
  // The grid mixes 46- and 47-sample fragments and repeats every 610 samples. Fragment 13 starts
  // at 610 as fragment 0 starts at 0.
  EXPECT_EQ(AudioFragmentOfSample(0).fragment, 0u);
  EXPECT_EQ(AudioFragmentOfSample(45).fragment, 0u);
  EXPECT_EQ(AudioFragmentOfSample(46).fragment, 1u);
  EXPECT_EQ(AudioFragmentOfSample(46).firstSample, 46u);
  EXPECT_EQ(AudioFragmentOfSample(563).fragment, 12u);
  EXPECT_EQ(AudioFragmentOfSample(609).fragment, 12u);
  EXPECT_EQ(AudioFragmentOfSample(610).fragment, 13u);
  EXPECT_EQ(AudioFragment(13).samples, 46u);
  EXPECT_EQ(AudioFragment(12).samples, 47u);
  // Every sample must fall inside the span its fragment reports.
  for (uint64_t s = 0; s < 2000; ++s) {
    const FragmentSpan f = AudioFragmentOfSample(s);
    ASSERT_TRUE(s >= f.firstSample && s < f.firstSample + f.samples) << s;
  }
  // Fixed fragments of 25 samples: sample 120 is in the fifth, which starts at 4 x 25 = 100.
  EXPECT_EQ(FixedFragmentOfSample(120, 25).firstSample, 100u);
}

// At 25 fps a video fragment lasts 46.875 AAC frames: each audio fragment
// starts at the first AAC frame at or after its video fragment's start, for
// the whole of a long recording (the 29.97 grid would drift 1.3 s an hour).
TEST(FragmentGrid, At25FpsAudioFragmentsFollowTheVideoFragments) {
  // Fragment 8 starts at 8 x 46.875 = 375 exactly, so the pattern of 47 and 46 repeats every 8
  // fragments.
  EXPECT_EQ(PalAudioFragment(0).samples, 47u);
  EXPECT_EQ(PalAudioFragment(7).samples, 46u);
  EXPECT_EQ(PalAudioFragment(8).firstSample, 375u);
  EXPECT_EQ(PalAudioFragmentOfSample(46).fragment, 0u);
  EXPECT_EQ(PalAudioFragmentOfSample(47).fragment, 1u);
  const uint64_t hour = 3600;  // fragments of one second
  for (uint64_t n = 0; n < 2 * hour; ++n) {
    const FragmentSpan f = AacFragment(n, true);
    // firstSample x 1024 / 48000 s against n s: never more than one AAC frame apart.
    const int64_t lead = static_cast<int64_t>(f.firstSample * 1024) - static_cast<int64_t>(n * 48000);
    ASSERT_TRUE(lead >= 0 && lead < 1024) << n;
    // Consecutive fragments must abut, and lookups of a fragment's first and last samples must
    // return that fragment.
    ASSERT_EQ(AacFragment(n + 1, true).firstSample, f.firstSample + f.samples) << n;
    ASSERT_EQ(AacFragmentOfSample(f.firstSample, true).fragment, n);
    ASSERT_EQ(AacFragmentOfSample(f.firstSample + f.samples - 1, true).fragment, n);
  }
  // Passing false selects the 29.97 grid that AudioFragment uses.
  EXPECT_EQ(AacFragment(13, false).samples, AudioFragment(13).samples);
}

}  // namespace
