// HGLOBAL blocks and the clipboard: UTF-16 text blocks, the two text formats
// made from each other, unterminated blocks, ownership and bad handles.
#include <gtest/gtest.h>

#include <cstring>

#include "win/memory.h"
#include "win/user.h"

namespace {

HGLOBAL Utf16Block(const std::u16string& s, bool terminated = true) {
  const SIZE_T bytes = (s.size() + (terminated ? 1 : 0)) * sizeof(char16_t);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  auto* p = static_cast<char16_t*>(GlobalLock(h));
  std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
  GlobalUnlock(h);
  return h;
}

std::u16string ReadUtf16(HANDLE h) {
  const auto* p = static_cast<const char16_t*>(GlobalLock(h));
  std::u16string s(p, GlobalSize(h) / 2);
  GlobalUnlock(h);
  return s;
}

TEST(ClipboardTest, UnicodeTextIsTwoBytesACharacterPlusTheTerminatorAndReadsBack) {
  struct Case {
    std::u16string text;
  };
  for (const Case& c : {Case{u"abc"}, Case{u""}, Case{u"Gr\u00FC\u00DFe \u20AC"}}) {
    HGLOBAL h = Utf16Block(c.text);
    EXPECT_EQ(GlobalSize(h), 2 * c.text.size() + 2);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, h), h);
    CloseClipboard();
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(ReadUtf16(GetClipboardData(CF_UNICODETEXT)), c.text + u'\0');
    // CF_TEXT is made from it, in UTF-8.
    HANDLE t = GetClipboardData(CF_TEXT);
    ASSERT_NE(t, nullptr);
    const std::string expected = c.text == u"abc" ? "abc" : c.text.empty() ? "" : "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(t)), expected.c_str());
    GlobalUnlock(t);
    CloseClipboard();
  }
}

TEST(ClipboardTest, ABlockWithoutTerminatorIsReadUpToItsSize) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, Utf16Block(u"xyz", false));
  HANDLE t = GetClipboardData(CF_TEXT);
  EXPECT_EQ(GlobalSize(t), 4u);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(t)), "xyz");
  GlobalUnlock(t);
  CloseClipboard();
}

TEST(ClipboardTest, TheClipboardMustBeOpenAndOwnsItsBlocks) {
  HGLOBAL h = Utf16Block(u"a");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, h), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_FALSE(OpenClipboard(nullptr));  // once at a time
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, h);
  ASSERT_NE(GetClipboardData(CF_TEXT), nullptr);        // made from "a"
  SetClipboardData(CF_UNICODETEXT, Utf16Block(u"b"));  // replaces and frees the first
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(GetClipboardData(CF_TEXT))), "b");  // made again
  EXPECT_EQ(GlobalFree(h), h);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EmptyClipboard();
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  CloseClipboard();
}

TEST(GlobalMemoryTest, FixedBlocksAreTheirAddressAndBadHandlesAreRefused) {
  HGLOBAL f = GlobalAlloc(GPTR, 16);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(GlobalLock(f), f);
  EXPECT_EQ(static_cast<unsigned char*>(f)[15], 0);
  GlobalUnlock(f);
  HGLOBAL m = GlobalAlloc(GHND, 8);
  void* p = GlobalLock(m);
  EXPECT_NE(p, m);
  EXPECT_TRUE(GlobalLock(m) == p);
  EXPECT_TRUE(GlobalUnlock(m));   // still locked once
  EXPECT_FALSE(GlobalUnlock(m));  // now unlocked
  EXPECT_EQ(GlobalFree(m), nullptr);
  EXPECT_EQ(GlobalLock(m), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalAlloc(GHND, SIZE_T{1} << 40), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(GlobalFree(f), nullptr);
}

TEST(GlobalMemoryTest, AFreedMoveableBlockStaysRefusedAfterNewBlocks) {
  HGLOBAL old = GlobalAlloc(GHND, 8);
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(GlobalFree(old), nullptr);
  for (int n = 0; n < 300; ++n) ASSERT_EQ(GlobalFree(GlobalAlloc(GHND, 8)), nullptr);
  HGLOBAL live = GlobalAlloc(GHND, 8);
  EXPECT_EQ(GlobalLock(old), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalFree(old), old);
  EXPECT_EQ(GlobalSize(live), 8u) << "freeing the old value freed the live block";
  EXPECT_EQ(GlobalFree(live), nullptr);
}

}  // namespace
