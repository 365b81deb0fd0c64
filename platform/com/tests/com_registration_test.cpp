// Registration of a template table and the FilterData format.
#include <gtest/gtest.h>

#include "win/comobj.h"
#include "win/registry.h"

namespace {

// {5A0B9C11-2233-4455-8677-8899AABBCC01}
constexpr CLSID CLSID_RegA = {0x5A0B9C11, 0x2233, 0x4455, {0x86, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0x01}};
// {5A0B9C11-2233-4455-8677-8899AABBCC02}
constexpr CLSID CLSID_RegB = {0x5A0B9C11, 0x2233, 0x4455, {0x86, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0x02}};
// {5A0B9C11-2233-4455-8677-8899AABBCC10}
constexpr GUID kMajor = {0x5A0B9C11, 0x2233, 0x4455, {0x86, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0x10}};

// The media type gives a major type and a null subtype, which decoding returns as GUID_NULL.
const AMOVIESETUP_MEDIATYPE kTypes[] = {{&kMajor, nullptr}};
// The pin name holds a non-ASCII character to check that wide text survives encoding. The flags
// are rendered, output, zero and many in that order, so this pin is an output pin that may have
// zero instances.
const AMOVIESETUP_PIN kPins[] = {{L"Vidéo Output", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, kTypes}};
const AMOVIESETUP_FILTER kFilterA = {&CLSID_RegA, L"Registration Test A", MERIT_DO_NOT_USE, 1, kPins};
// Filter B has no pins and a null pin array, which is consistent and must still register.
const AMOVIESETUP_FILTER kFilterB = {&CLSID_RegB, L"Registration Test B", MERIT_NORMAL, 0, nullptr};

// The key is opened with query access only, and any failure to open it, not just a missing key, is
// reported as absent.
bool KeyExists(const std::wstring& subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST(ComFilterData, RoundTrip) {
  std::vector<BYTE> data;
  // EncodeFilterData fills a byte vector, and DecodeFilterData reads it back into a
  // RegisteredFilter with merit, pins and media types.
  ASSERT_TRUE(vlx::com::EncodeFilterData(kFilterA, &data));
  vlx::com::RegisteredFilter f;
  ASSERT_TRUE(vlx::com::DecodeFilterData(data.data(), data.size(), &f));
  EXPECT_EQ(f.merit, MERIT_DO_NOT_USE);
  ASSERT_EQ(f.pins.size(), 1u);
  EXPECT_EQ(f.pins[0].name, L"Vidéo Output");
  EXPECT_TRUE(f.pins[0].output && f.pins[0].zero);
  EXPECT_FALSE(f.pins[0].rendered || f.pins[0].many);
  EXPECT_EQ(f.pins[0].connectsToFilter, GUID_NULL);
  ASSERT_EQ(f.pins[0].mediaTypes.size(), 1u);
  EXPECT_EQ(f.pins[0].mediaTypes[0].first, kMajor);
  EXPECT_EQ(f.pins[0].mediaTypes[0].second, GUID_NULL);
}

TEST(ComFilterData, MalformedDataIsRefused) {
  std::vector<BYTE> data;
  ASSERT_TRUE(vlx::com::EncodeFilterData(kFilterA, &data));
  vlx::com::RegisteredFilter f;
  f.name = L"kept";
  // Every truncation, and one byte too many.
  for (size_t n = 0; n < data.size(); ++n) {
    EXPECT_FALSE(vlx::com::DecodeFilterData(data.data(), n, &f)) << "length " << n;
  }
  std::vector<BYTE> longer = data;
  longer.push_back(0);
  EXPECT_FALSE(vlx::com::DecodeFilterData(longer.data(), longer.size(), &f));
  // Wrong magic, wrong version, a pin count far past the data, a huge name length.
  auto corrupt = [&](size_t offset, uint32_t value) {
    std::vector<BYTE> bad = data;
    for (int k = 0; k < 4; ++k) bad[offset + k] = static_cast<BYTE>(value >> (8 * k));
    return vlx::com::DecodeFilterData(bad.data(), bad.size(), &f);
  };
  EXPECT_FALSE(corrupt(0, 0x12345678));
  EXPECT_FALSE(corrupt(4, 2));
  EXPECT_FALSE(corrupt(12, 0xFFFFFFFF));
  // A pin count of 2 claims one more pin than the data holds, which must fail just as the huge
  // count does.
  EXPECT_FALSE(corrupt(12, 2));
  EXPECT_FALSE(corrupt(16 + 4 + 16, 0x7FFFFFFF));  // pin name length
  // f.name was set before any decode, so "kept" surviving proves that none of the refused calls
  // above wrote to the output.
  EXPECT_EQ(f.name, L"kept") << "a refused decode must not touch the output";

  // Inconsistent set-up data is not encoded.
  const AMOVIESETUP_FILTER broken = {&CLSID_RegA, L"x", 0, 3, nullptr};
  // A pin count of 3 with a null pin array cannot be encoded and is refused.
  EXPECT_FALSE(vlx::com::EncodeFilterData(broken, &data));
}

TEST(ComRegistration, RegistersAndRemovesTemplates) {
  CFactoryTemplate templates[] = {
      {L"Class A", &CLSID_RegA, nullptr, nullptr, &kFilterA},
      {L"Class B", &CLSID_RegB, nullptr, nullptr, &kFilterB},
      {L"No id", nullptr, nullptr, nullptr, nullptr},
  };
  // A relative module path is refused with E_INVALIDARG before any key is written, as the
  // following check on Class A's key shows.
  EXPECT_EQ(vlx::com::RegisterServerTemplates(templates, 3, L"relative/lib.so"), E_INVALIDARG);
  EXPECT_FALSE(KeyExists(L"CLSID\\" + vlx::com::GuidToString(CLSID_RegA)));
  ASSERT_EQ(vlx::com::RegisterServerTemplates(templates, 3, L"/opt/vlx/lib/libtest.so"), S_OK);

  auto filters = vlx::com::ListRegisteredFilters();
  // There are three templates but only two filters: the template with no class id and no setup
  // data adds no filter entry.
  ASSERT_EQ(filters.size(), 2u);
  for (const auto& f : filters) {
    if (f.clsid == CLSID_RegA) {
      EXPECT_EQ(f.name, L"Registration Test A");
      EXPECT_EQ(f.pins.size(), 1u);
    } else {
      EXPECT_EQ(f.clsid, CLSID_RegB);
      EXPECT_EQ(f.merit, MERIT_NORMAL);
      EXPECT_TRUE(f.pins.empty());
    }
  }
  // Registering again overwrites in place.
  ASSERT_EQ(vlx::com::RegisterServerTemplates(templates, 3, L"/opt/vlx/lib/libtest.so"), S_OK);
  EXPECT_EQ(vlx::com::ListRegisteredFilters().size(), 2u);

  ASSERT_EQ(vlx::com::UnregisterServerTemplates(templates, 3), S_OK);
  EXPECT_TRUE(vlx::com::ListRegisteredFilters().empty());
  EXPECT_FALSE(KeyExists(L"CLSID\\" + vlx::com::GuidToString(CLSID_RegA)));
  // Unregistering removes each class's own key but leaves the shared CLSID parent key in place.
  EXPECT_TRUE(KeyExists(L"CLSID"));
  // Removing what is not there is not an error.
  EXPECT_EQ(vlx::com::UnregisterServerTemplates(templates, 3), S_OK);
}

TEST(ComRegistration, FailedRegistrationTakesBackWhatItWrote) {
  const AMOVIESETUP_FILTER broken = {&CLSID_RegB, L"broken", 0, 2, nullptr};
  CFactoryTemplate templates[] = {
      {L"Class A", &CLSID_RegA, nullptr, nullptr, &kFilterA},
      {L"Class B", &CLSID_RegB, nullptr, nullptr, &broken},
  };
  // Class B's setup data claims two pins with no array, so registration fails with
  // SELFREG_E_CLASS. Class A, which comes first in the table, must not be left behind either.
  EXPECT_EQ(vlx::com::RegisterServerTemplates(templates, 2, L"/opt/vlx/lib/libtest.so"), SELFREG_E_CLASS);
  EXPECT_FALSE(KeyExists(L"CLSID\\" + vlx::com::GuidToString(CLSID_RegA)));
  EXPECT_TRUE(vlx::com::ListRegisteredFilters().empty());
}

}  // namespace
