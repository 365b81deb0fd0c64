// The 8-bit flavour, as the emulator and its manager program use it.
#define VLX_ENTRYPOINT_NARROW
#include "entrypoint/EntryPoint.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "quasset/QuassetCapture.h"
#include "win/comerror.h"

namespace {

static_assert(std::is_same_v<CEntryPoint, vlx::ep::CEntryPointT<char>>);

HRESULT NarrowMethod(int how, int* handlerLine) {
  VLX_BEGIN_METHOD_A(entry, "CRtpConfig::InitConfigPath");
    entry.LogMsg("path %s", std::string(140, 'p'));
    if (how == 0) ThrowError(entry, E_FAIL, VLX_HERE_A, "Channel %d: %s", 2, L"gr\u00fc\u00df");
    _com_raise_error(E_POINTER);
  VLX_END_METHOD_A(entry) *handlerLine = __LINE__;
  return entry.GetError();
}

TEST(EntryPointNarrow, MethodConventionWritesThroughThe8BitFunctions) {
  QuassetCaptureBegin();
  int handlerLine = 0;
  HRESULT hr = NarrowMethod(0, &handlerLine);
  std::vector<QuassetLine> lines = QuassetCaptureTake();
  // Two message chunks, one error line, the entry point.
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& l : lines) EXPECT_TRUE(l.narrow);
  EXPECT_EQ(lines[0].text.size(), 127u);
  EXPECT_EQ(lines[0].category, vlx::ep::kDefaultCategory);
  EXPECT_EQ(lines[2].text, L"Channel 2: gr\u00fc\u00df");
  EXPECT_EQ(lines[2].file, L"entrypoint_narrow_test.cpp");
  EXPECT_EQ(lines[2].code, E_FAIL);
  EXPECT_EQ(lines[3].kind, QuassetLineKind::EntryPoint);
  EXPECT_EQ(lines[3].text, L"CRtpConfig::InitConfigPath");
  EXPECT_LT(hr, 0);
  EXPECT_EQ(hr, lines[2].chainId);

  // A COM error: its wide message text arrives as UTF-8, at the handler's line.
  hr = NarrowMethod(1, &handlerLine);
  lines = QuassetCaptureTake();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].text, L"Invalid pointer");
  EXPECT_EQ(lines[2].line, handlerLine);
  EXPECT_LT(hr, 0);
  QuassetCaptureEnd();
}

TEST(EntryPointNarrow, Utf8TextIsNeverSplitInsideACharacter) {
  // 126 ASCII bytes then "é": the chunk ends before the two-byte sequence.
  std::string text = std::string(126, 'a') + "\xC3\xA9" + "z";
  std::vector<std::string> chunks = vlx::ep::Chunks(text);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], std::string(126, 'a'));
  EXPECT_EQ(chunks[1], "\xC3\xA9z");
  // Source names are cut to 31 bytes the same way.
  std::string name = "dir\\" + std::string(30, 'n') + "\xC3\xA9.cpp";
  EXPECT_EQ(vlx::ep::SourceFileName(name.c_str()), std::string(30, 'n'));
}

}  // namespace
