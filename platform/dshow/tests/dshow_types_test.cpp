// DirectShow types: byte layouts of the format blocks, ids, codes, and media
// types (CMediaType and the task-memory helpers).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "win/dshow/dshow.h"

namespace {

// The sizes and offsets are pinned to fixed numbers, so a change in packing or padding in the
// shared headers fails here before any format block passed between pins is misread.
TEST(DshowLayout, FormatBlocksKeepTheOriginalSizesAndOffsets) {
  EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
  EXPECT_EQ(sizeof(VIDEOINFOHEADER), 88u);
  EXPECT_EQ(sizeof(VIDEOINFOHEADER2), 112u);
  EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
  EXPECT_EQ(offsetof(VIDEOINFOHEADER2, dwControlFlags), 64u);
  // bmiHeader at 72 plus the 40-byte BITMAPINFOHEADER ends at 112, the whole struct size, so no
  // padding may follow the bitmap header.
  EXPECT_EQ(offsetof(VIDEOINFOHEADER2, bmiHeader), 72u);
  // wBitsPerSample at 14 puts cbSize at 16, and 16 + 2 = 18 shows there is no tail padding.
  EXPECT_EQ(offsetof(WAVEFORMATEX, wBitsPerSample), 14u);
  // The short property block: cbData and dwTypeSpecificFlags.
  EXPECT_EQ(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), 8u);
}

// A 1920 x 1080 UYVY picture at 29.97 frames per second, 16:9, as a source
// would describe it; compared byte for byte with the layout of the original.
TEST(DshowLayout, VideoInfoHeader2OfAnHdFormatIsByteExact) {
  // The memset zeroes padding and every unset field, so the byte-for-byte comparison below does
  // not depend on indeterminate bytes.
  VIDEOINFOHEADER2 vih;
  std::memset(&vih, 0, sizeof(vih));
  vih.rcSource = {0, 0, 1920, 1080};
  vih.rcTarget = {0, 0, 1920, 1080};
  vih.dwBitRate = 1920 * 1080 * 2;
  // REFERENCE_TIME counts 100-nanosecond units: 10,000,000 / 29.97 ≈ 333667 per frame.
  vih.AvgTimePerFrame = 333667;
  vih.dwPictAspectRatioX = 16;
  vih.dwPictAspectRatioY = 9;
  vih.dwControlFlags = AMCONTROL_USED | AMCONTROL_PAD_TO_16x9;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = 1920;
  vih.bmiHeader.biHeight = 1080;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 16;
  // MAKEFOURCC puts the first character in the lowest byte, so on a little-endian layout the
  // code's bytes appear in memory in the order written.
  vih.bmiHeader.biCompression = MAKEFOURCC('U', 'Y', 'V', 'Y');
  vih.bmiHeader.biSizeImage = 1920 * 1080 * 2;

  const BYTE expected[112] = {
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x07, 0x00, 0x00, 0x38, 0x04, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x07, 0x00, 0x00, 0x38, 0x04, 0x00, 0x00,
      0x00, 0x48, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x63, 0x17, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x80, 0x07, 0x00, 0x00,
      0x38, 0x04, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x55, 0x59, 0x56, 0x59, 0x00, 0x48, 0x3F, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  // Each byte is checked on its own so that a failure reports the offset of every differing byte.
  const BYTE* actual = reinterpret_cast<const BYTE*>(&vih);
  for (size_t i = 0; i < sizeof(expected); ++i) EXPECT_EQ(actual[i], expected[i]) << "byte " << i;
}

TEST(DshowLayout, WaveFormatExIsPackedTo18Bytes) {
  // A raw AAC block: the 18-byte header followed directly by 2 config bytes.
  BYTE block[20] = {};
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_RAW_AAC1;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 48000;
  wfx.nAvgBytesPerSec = 16384;
  wfx.nBlockAlign = 1;
  wfx.wBitsPerSample = 16;
  // cbSize announces the two extra bytes that follow the header at offsets 18 and 19.
  wfx.cbSize = 2;
  // Only sizeof(wfx) bytes are copied, and the extra bytes are written right after them where
  // cbSize says the extra data starts.
  std::memcpy(block, &wfx, sizeof(wfx));
  block[18] = 0x11;
  block[19] = 0x90;
  const BYTE expected[20] = {0xFF, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x40,
                             0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x02, 0x00, 0x11, 0x90};
  EXPECT_EQ(std::memcmp(block, expected, sizeof(block)), 0);
}

TEST(DshowIds, FourCCSubtypesAndMajorTypesHaveTheirWindowsValues) {
  GUID mp4v;
  ASSERT_TRUE(vlx::com::GuidFromString(L"{7634706D-0000-0010-8000-00AA00389B71}", &mp4v));
  // Both ways of building a FourCC subtype must give the same GUID, and GetFOURCC must recover the
  // code from it.
  EXPECT_EQ(MediaSubtypeFromFourCC(MAKEFOURCC('m', 'p', '4', 'v')), mp4v);
  EXPECT_EQ(FOURCCMap(MAKEFOURCC('m', 'p', '4', 'v')), mp4v);
  EXPECT_EQ(FOURCCMap(MAKEFOURCC('m', 'p', '4', 'v')).GetFOURCC(), 0x7634706Du);
  // The FourCC subtypes below share their last three groups and carry the code in the first 32
  // bits; FORMAT_VideoInfo2 does not follow that pattern, so it is rejected.
  EXPECT_TRUE(IsFourCCSubtype(mp4v));
  EXPECT_FALSE(IsFourCCSubtype(FORMAT_VideoInfo2));

  EXPECT_EQ(vlx::com::GuidToString(MEDIATYPE_Video), L"{73646976-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(vlx::com::GuidToString(MEDIATYPE_Audio), L"{73647561-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(vlx::com::GuidToString(MEDIASUBTYPE_UYVY), L"{59565955-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(vlx::com::GuidToString(MEDIASUBTYPE_PCM), L"{00000001-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(vlx::com::GuidToString(MEDIASUBTYPE_RAW_AAC1), L"{000000FF-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(vlx::com::GuidToString(FORMAT_VideoInfo2), L"{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}");
  EXPECT_EQ(MAKEFOURCC('U', 'Y', 'V', 'Y'), 0x59565955u);
}

TEST(DshowCodes, ResultAndEventCodesHaveTheirWindowsValues) {
  EXPECT_EQ(static_cast<uint32_t>(VFW_E_NO_ACCEPTABLE_TYPES), 0x80040207u);
  EXPECT_EQ(static_cast<uint32_t>(VFW_E_TYPE_NOT_ACCEPTED), 0x8004022Au);
  EXPECT_EQ(static_cast<uint32_t>(VFW_E_TIMEOUT), 0x8004022Eu);
  EXPECT_EQ(static_cast<uint32_t>(VFW_E_NOT_COMMITTED), 0x80040211u);
  EXPECT_EQ(static_cast<uint32_t>(VFW_S_NO_MORE_ITEMS), 0x00040103u);
  // The high bit is clear, so this code counts as success; enumeration loops must compare against
  // it explicitly rather than rely on FAILED.
  EXPECT_TRUE(SUCCEEDED(VFW_S_NO_MORE_ITEMS));
  // 0x80C8 - 200 = 0x8000, which pins the value of EC_USER.
  EXPECT_EQ(EC_USER + 200, 0x80C8);
  // The two flags are distinct bits whose union is 0x110.
  EXPECT_EQ(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID, 0x110u);
}

// ---- Media types --------------------------------------------------------------------

// An IUnknown that counts its references, to see media types keep and drop pUnk.
class CountedUnknown : public IUnknown {
 public:
  // Every interface request fails, so media types can only AddRef and Release this object.
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Release never deletes: the object lives on the stack, and refs starts at 1 for the test's own
  // reference.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  std::atomic<ULONG> refs{1};
};

// Builds a complete video type whose formatBytes-byte block is filled with fill, so copies and
// comparisons can be checked byte by byte.
CMediaType VideoType(ULONG formatBytes, BYTE fill) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_UYVY);
  mt.SetFormatType(&FORMAT_VideoInfo2);
  BYTE* f = mt.AllocFormatBuffer(formatBytes);
  std::memset(f, fill, formatBytes);
  return mt;
}

// A default type has GUID_NULL ids, a fixed sample size of 1 and no block, so it is neither valid
// nor fully specified.
TEST(DshowMediaType, NewTypeIsFixedSizeOneWithoutFormat) {
  CMediaType mt;
  EXPECT_EQ(*mt.Type(), GUID_NULL);
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 1u);
  EXPECT_EQ(mt.FormatLength(), 0u);
  EXPECT_EQ(mt.Format(), nullptr);
  EXPECT_FALSE(mt.IsValid());
  EXPECT_TRUE(mt.IsPartiallySpecified());
  // Variable size reads back as sample size 0, and setting a size makes the type fixed again.
  mt.SetVariableSize();
  EXPECT_EQ(mt.GetSampleSize(), 0u);
  mt.SetSampleSize(5760);
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 5760u);
}

TEST(DshowMediaType, CopiesOwnTheirFormatBlock) {
  CMediaType a = VideoType(120, 0x3C);
  CMediaType b(a);
  // Different block pointers show that the copy allocated its own block rather than sharing a's.
  ASSERT_NE(b.Format(), a.Format());
  EXPECT_TRUE(a == b);
  // Byte 119 is the last byte of the 120-byte block.
  b.Format()[119] = 0x00;  // a format difference makes the types differ
  EXPECT_FALSE(a == b);
  CMediaType c;
  c = a;
  EXPECT_TRUE(c == a);
  // Self-assignment must not free the block before copying from it.
  c = c;  // self-assignment keeps the block
  ASSERT_EQ(c.FormatLength(), 120u);
  EXPECT_EQ(c.Format()[0], 0x3C);

  // Reallocation keeps the leading bytes and zero-fills the rest.
  BYTE* grown = c.ReallocFormatBuffer(200);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[119], 0x3C);
  EXPECT_EQ(grown[199], 0x00);
  // SetFormat with no data drops the block and still reports success.
  EXPECT_TRUE(c.SetFormat(nullptr, 0));
  EXPECT_EQ(c.Format(), nullptr);
}

TEST(DshowMediaType, CreateCopyAndDeleteKeepThePUnkCountBalanced) {
  CountedUnknown unk;
  CMediaType mt = VideoType(112, 0x11);
  mt.pUnk = &unk;
  // refs is now 2: one for the test and one for mt.
  unk.AddRef();  // the reference mt owns
  // CreateMediaType AddRefs pUnk (3) and gives the new type its own copy of the block.
  AM_MEDIA_TYPE* created = CreateMediaType(&mt);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(unk.refs.load(), 3u);
  ASSERT_NE(created->pbFormat, mt.pbFormat);
  EXPECT_EQ(std::memcmp(created->pbFormat, mt.pbFormat, 112), 0);
  // DeleteMediaType releases that reference, bringing refs back to 2.
  DeleteMediaType(created);
  EXPECT_EQ(unk.refs.load(), 2u);

  AM_MEDIA_TYPE plain;
  // CopyMediaType overwrites every field of the uninitialised plain and takes another reference
  // (3).
  ASSERT_EQ(CopyMediaType(&plain, &mt), S_OK);
  EXPECT_EQ(unk.refs.load(), 3u);
  // FreeMediaType releases the reference and nulls both pointers, so a second free does nothing.
  FreeMediaType(plain);
  EXPECT_EQ(plain.pbFormat, nullptr);
  EXPECT_EQ(plain.pUnk, nullptr);
  EXPECT_EQ(unk.refs.load(), 2u);
  // InitMediaType drops mt's own reference, leaving only the test's.
  mt.InitMediaType();
  EXPECT_EQ(unk.refs.load(), 1u);
}

TEST(DshowMediaType, SizeWithoutBlockIsCopiedAsNoFormat) {
  AM_MEDIA_TYPE broken{};
  broken.majortype = MEDIATYPE_Audio;
  broken.cbFormat = 18;  // claims a block it does not have
  broken.pbFormat = nullptr;
  // A size that comes with a null pointer is copied as no format at all (cbFormat 0) rather than
  // read from null.
  AM_MEDIA_TYPE* copy = CreateMediaType(&broken);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->cbFormat, 0u);
  EXPECT_EQ(copy->pbFormat, nullptr);
  DeleteMediaType(copy);
  DeleteMediaType(nullptr);  // harmless
}

// In a partial type a GUID_NULL field matches any value; each non-null field must be equal, and in
// these rows any null id makes the type partially specified.
TEST(DshowMediaType, PartialTypesMatchOnWhatTheySpecify) {
  CMediaType full = VideoType(112, 0x01);
  struct Case {
    const GUID* major;
    const GUID* sub;
    const GUID* format;
    bool matches;
    bool partial;
  } cases[] = {
      {&GUID_NULL, &GUID_NULL, &GUID_NULL, true, true},
      {&MEDIATYPE_Video, &GUID_NULL, &GUID_NULL, true, true},
      {&MEDIATYPE_Audio, &GUID_NULL, &GUID_NULL, false, true},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2, &GUID_NULL, false, true},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY, &FORMAT_VideoInfo2, true, false},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY, &FORMAT_VideoInfo, false, false},
  };
  for (const auto& c : cases) {
    CMediaType partial;
    partial.SetType(c.major);
    partial.SetSubtype(c.sub);
    partial.SetFormatType(c.format);
    // != FALSE turns the BOOL results into bool so EXPECT_EQ compares them with the table.
    EXPECT_EQ(full.MatchesPartial(&partial) != FALSE, c.matches);
    EXPECT_EQ(partial.IsPartiallySpecified() != FALSE, c.partial);
  }
  // A partial type with a format block must match it byte for byte.
  CMediaType withBlock = VideoType(112, 0x01);
  // An identical block matches, and changing byte 5 alone breaks the match.
  EXPECT_TRUE(full.MatchesPartial(&withBlock));
  withBlock.Format()[5] = 0x02;
  EXPECT_FALSE(full.MatchesPartial(&withBlock));
}

}  // namespace
