// How an HRESULT is printed: hex as people look it up, its text, and the fix
// where one is known.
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

// What a program prints for a code: its text, and the fix where one is known;
// the file layer's codes, which the programs meet most, have both.
TEST(HResultExplained, TextAndTheFixWhereKnown) {
  struct Case {
    HRESULT hr;
    const char* text;
  };
  const Case cases[] = {
      {HRESULT_FROM_WIN32(ERROR_CANTOPEN),
       "0x800703F3 (The file could not be opened.): check that the file's folder exists and that you may write in it"},
      {HRESULT_FROM_WIN32(ERROR_CANTWRITE),
       "0x800703F5 (The file could not be written.): check the free space and that you may write in the file's folder"},
      {HRESULT_FROM_WIN32(112), "0x80070070 (There is not enough space on the disk.): free space on the disk, or write "
                                "to another one"},
      {HRESULT_FROM_WIN32(5023), "0x8007139F (The group or resource is not in the correct state to perform the "
                                 "requested operation.): an earlier failure stopped it: the log in the machine folder "
                                 "says which"},
      {E_INVALIDARG, "0x80070057 (The parameter is incorrect.)"},
      {static_cast<HRESULT>(-702645981), "0xD61E7923"},
  };
  for (const Case& c : cases) EXPECT_EQ(vlx::HResultExplained(c.hr), c.text);
}

}  // namespace
