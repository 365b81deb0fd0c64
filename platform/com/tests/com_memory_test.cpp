// BSTR storage (length prefix, embedded nulls) and task memory.
#include <gtest/gtest.h>

#include <cstring>

#include "win/oleauto.h"

namespace {

uint32_t Prefix(BSTR s) {
  uint32_t n = 0;
  std::memcpy(&n, reinterpret_cast<const BYTE*>(s) - 4, 4);
  return n;
}

TEST(ComBstr, LengthPrefixCountsBytes) {
  BSTR s = SysAllocString(L"proxy");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Prefix(s), 5 * sizeof(wchar_t));
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(SysStringByteLen(s), 5 * sizeof(wchar_t));
  EXPECT_EQ(s[5], L'\0');
  EXPECT_STREQ(s, L"proxy");
  SysFreeString(s);

  BSTR empty = SysAllocString(L"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Prefix(empty), 0u);
  EXPECT_EQ(empty[0], L'\0');
  SysFreeString(empty);

  // NULL is the empty string.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(ComBstr, EmbeddedNullsAreKept) {
  const wchar_t text[] = {L'a', L'\0', L'b', L'\0', L'c'};
  BSTR s = SysAllocStringLen(text, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(std::wmemcmp(s, text, 5), 0);
  EXPECT_EQ(s[5], L'\0');

  // A copy by length keeps everything past the first null.
  BSTR copy = SysAllocStringLen(s, SysStringLen(s));
  EXPECT_EQ(SysStringLen(copy), 5u);
  EXPECT_EQ(std::wmemcmp(copy, text, 5), 0);
  SysFreeString(copy);
  SysFreeString(s);

  // Without text the string is zero-filled.
  BSTR blank = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 3u);
  EXPECT_EQ(blank[0], L'\0');
  EXPECT_EQ(blank[2], L'\0');
  SysFreeString(blank);
}

TEST(ComBstr, ByteLengthNeedNotBeWholeCharacters) {
  const char bytes[] = {1, 2, 3, 4, 5, 6, 7};
  BSTR s = SysAllocStringByteLen(bytes, 7);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringByteLen(s), 7u);
  EXPECT_EQ(SysStringLen(s), 7 / sizeof(wchar_t));
  EXPECT_EQ(std::memcmp(s, bytes, 7), 0);
  SysFreeString(s);
}

TEST(ComBstr, TooLongIsRefused) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(ComBstr, ReallocFromItsOwnText) {
  BSTR s = SysAllocString(L"channel one");
  ASSERT_TRUE(SysReAllocStringLen(&s, s + 8, 3));  // source inside the old string
  EXPECT_STREQ(s, L"one");
  EXPECT_EQ(SysStringLen(s), 3u);
  ASSERT_TRUE(SysReAllocString(&s, L"two"));
  EXPECT_STREQ(s, L"two");
  SysFreeString(s);
}

TEST(ComTaskMem, AllocReallocFree) {
  auto* p = static_cast<BYTE*>(CoTaskMemAlloc(8));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  std::memcpy(p, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  p = static_cast<BYTE*>(CoTaskMemRealloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[7], 8);
  EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);  // frees
  CoTaskMemFree(nullptr);
  void* zero = CoTaskMemAlloc(0);
  EXPECT_NE(zero, nullptr);
  CoTaskMemFree(zero);
}

// Two consumers of one file name free it with different functions: both must
// free the block correctly (the leak and heap checks of the sanitizer build
// see any mistake).
TEST(ComTaskMem, EitherFreeFunctionFreesEitherBlock) {
  auto* task = static_cast<wchar_t*>(CoTaskMemAlloc(6 * sizeof(wchar_t)));
  ASSERT_NE(task, nullptr);
  std::wcscpy(task, L"C1_S0");
  EXPECT_EQ(SysStringLen(task), 5u);  // length from the text when there is no prefix
  SysFreeString(task);

  BSTR b = SysAllocString(L"C1_S0");
  CoTaskMemFree(b);
}

}  // namespace
