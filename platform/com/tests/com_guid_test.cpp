// Text form of GUIDs and class ids, and ProgID lookup.
#include <gtest/gtest.h>

#include "vlxtest/registry.h"
#include "win/objbase.h"
#include "win/registry.h"

namespace {

// {8D5622A1-6838-43CA-8AAC-D6BD70ABABBC}
constexpr GUID kSample = {0x8D5622A1, 0x6838, 0x43CA, {0x8A, 0xAC, 0xD6, 0xBD, 0x70, 0xAB, 0xAB, 0xBC}};
// kSampleText is the exact text GuidToString must produce for kSample: braces, dashes and
// upper-case hex digits, compared as a whole string.
constexpr const wchar_t* kSampleText = L"{8D5622A1-6838-43CA-8AAC-D6BD70ABABBC}";

TEST(ComGuid, TextRoundTrip) {
  EXPECT_EQ(vlx::com::GuidToString(kSample), kSampleText);
  EXPECT_EQ(vlx::com::GuidToString(GUID_NULL), L"{00000000-0000-0000-0000-000000000000}");
  const GUID high = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  // The round trip covers an all-zero GUID, an all-FF GUID and two ordinary ones, so a parse that
  // drops a high bit or shifts a field boundary shows up as a mismatch.
  for (const GUID& g : {kSample, GUID_NULL, high, IID_IUnknown}) {
    GUID back{};
    ASSERT_TRUE(vlx::com::GuidFromString(vlx::com::GuidToString(g), &back));
    EXPECT_EQ(back, g);
  }
  GUID lower{};
  // Parsing accepts lower-case hex digits even though formatting writes upper case.
  ASSERT_TRUE(vlx::com::GuidFromString(L"{8d5622a1-6838-43ca-8aac-d6bd70ababbc}", &lower));
  EXPECT_EQ(lower, kSample);
}

TEST(ComGuid, RejectsMalformedText) {
  const wchar_t* bad[] = {
      L"",
      L"8D5622A1-6838-43CA-8AAC-D6BD70ABABBC",      // no braces
      L"{8D5622A1-6838-43CA-8AAC-D6BD70ABABBC",     // no closing brace
      L"{8D5622A1-6838-43CA-8AAC-D6BD70ABABBC}x",   // trailing text
      L"{8D5622A16838-43CA-8AAC-D6BD70ABABBC0}",    // dash misplaced
      L"{8D5622A1-6838-43CA-8AAC-D6BD70ABABBG}",    // not hex
      L"{8D5622A1-6838-43CA-8AAC+D6BD70ABABBC}",    // wrong separator
      L"{ 8D5622A1-6838-43CA-8AAC-D6BD70ABABB}",    // blank inside
  };
  for (const wchar_t* text : bad) {
    // g starts as kSample rather than zeroed so the next check can tell whether a refused parse
    // wrote anything.
    GUID g = kSample;
    EXPECT_FALSE(vlx::com::GuidFromString(text, &g)) << text;
    EXPECT_EQ(g, kSample) << "output touched for " << text;
    CLSID c{};
    // IIDFromString must refuse the same inputs with CO_E_CLASSSTRING.
    EXPECT_EQ(IIDFromString(text, &c), CO_E_CLASSSTRING);
  }
}

TEST(ComGuid, StringFromGuid2NeedsRoomForTerminator) {
  wchar_t buf[40];
  // The text is 38 characters long, so a 38-slot buffer has no room for the terminating null and
  // the call returns 0; with 39 slots it returns 39, a count that includes the null.
  EXPECT_EQ(StringFromGUID2(kSample, buf, 38), 0);
  EXPECT_EQ(StringFromGUID2(kSample, buf, 39), 39);
  EXPECT_STREQ(buf, kSampleText);
  LPOLESTR text = nullptr;
  // StringFromCLSID allocates the text itself, and the caller frees it with CoTaskMemFree.
  ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
  EXPECT_STREQ(text, kSampleText);
  CoTaskMemFree(text);
}

TEST(ComGuid, ClsidFromStringAcceptsRegisteredProgId) {
  // Writing the default value of the ProgID's CLSID subkey is what lets CLSIDFromString resolve
  // the name "Vlx.TestThing.1" to kSample.
  ASSERT_EQ(vlxtest::SetRegText(HKEY_CLASSES_ROOT, L"Vlx.TestThing.1\\CLSID", nullptr, kSampleText), ERROR_SUCCESS);

  CLSID c{};
  EXPECT_EQ(CLSIDFromString(L"Vlx.TestThing.1", &c), S_OK);
  EXPECT_EQ(c, kSample);
  EXPECT_EQ(CLSIDFromProgID(L"Vlx.TestThing.1", &c), S_OK);
  EXPECT_EQ(CLSIDFromString(kSampleText, &c), S_OK);
  EXPECT_EQ(CLSIDFromString(L"Vlx.NotThere", &c), CO_E_CLASSSTRING);
  // A full key path is not treated as a ProgID, so it is refused even though that key exists.
  EXPECT_EQ(CLSIDFromString(L"Vlx.TestThing.1\\CLSID", &c), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(L"{not a guid}", &c), CO_E_CLASSSTRING);
}

}  // namespace
