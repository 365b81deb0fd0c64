#include "win/comerror.h"

#include <gtest/gtest.h>

namespace {

// A code is printed in hex, as people look it up, with its text where one is known.
TEST(HResultText, HexWithTheTextWhereKnown) {
  struct Case {
    HRESULT hr;
    const char* text;
  };
  const Case cases[] = {
      {REGDB_E_CLASSNOTREG, "0x80040154 (Class not registered)"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "0x80070002 (The system cannot find the file specified.)"},
      {E_INVALIDARG, "0x80070057 (The parameter is incorrect.)"},
      {static_cast<HRESULT>(-702645981), "0xD61E7923"},
  };
  for (const Case& c : cases) EXPECT_EQ(vlx::HResultText(c.hr), c.text);
}

}  // namespace
