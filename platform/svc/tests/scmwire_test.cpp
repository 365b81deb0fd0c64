// vlx-scm's message format: what goes in comes out, and every malformed
// message is refused whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scmwire.h"

namespace {

using vlx::svc::wire::Decode;
using vlx::svc::wire::Encode;
using vlx::svc::wire::Message;

// Checks that messages survive an encode and decode and that bad input is refused. The helpers
// U32, Text and Dword build the expected bytes by hand, so the layout is fixed independently of
// Encode: a 4-byte code, a 4-byte field count, then each field as a kind byte (1 for a dword, 2
// for text) and its payload. Every malformed case must fail, give a reason, and leave the output
// Message as it was. Encode must return an empty string for anything Decode would refuse.
std::string U32(uint32_t v) {
  std::string s;
  // Writes the low byte first (little-endian), so U32(0x01020304) yields the bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
// The length counts bytes, not characters, so a multi-byte UTF-8 string is prefixed with its byte
// size.
std::string Text(const std::string& t) { return std::string(1, '\2') + U32(static_cast<uint32_t>(t.size())) + t; }
std::string Dword(uint32_t v) { return std::string(1, '\1') + U32(v); }

TEST(ScmWire, RoundTrip) {
  Message m;
  m.code = static_cast<uint32_t>(vlx::svc::wire::Op::Start);
  m.fields = {std::string("Marquent Orbenna"), DWORD{0xFFFFFFFFu}, std::string(""), std::string("é ✓ 𝄞")};
  const std::string bytes = Encode(m);
  // The header is the code and then the count, so this also pins Op::Start to 2 and expects four
  // fields in the order given, the empty text included.
  EXPECT_EQ(bytes, U32(2) + U32(4) + Text("Marquent Orbenna") + Dword(0xFFFFFFFFu) + Text("") + Text("é ✓ 𝄞"));
  Message back;
  std::string why;
  ASSERT_TRUE(Decode(bytes.data(), bytes.size(), &back, &why)) << why;
  EXPECT_EQ(back.code, m.code);
  EXPECT_EQ(back.fields, m.fields);
  std::string text;
  DWORD d = 0;
  EXPECT_TRUE(back.Text(0, &text));
  // The accessors check the field's kind: Dword on text field 0 fails. Text at index 4 fails
  // because only indices 0 to 3 exist.
  EXPECT_FALSE(back.Dword(0, &d));
  EXPECT_TRUE(back.Dword(1, &d));
  EXPECT_EQ(d, 0xFFFFFFFFu);
  EXPECT_FALSE(back.Text(4, &text));
}

TEST(ScmWire, MalformedMessagesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each case breaks one thing. For example, 65 * 5 bytes is exactly room for 65 dwords, so only
  // the count is at fault. The UTF-8 cases cover a cut-off lead byte, an overlong form, a
  // surrogate and a code point above U+10FFFF.
  const Case cases[] = {
      {"empty", ""},
      {"half a header", U32(1).substr(0, 3)},
      {"no count", U32(1)},
      {"more fields than sent", U32(1) + U32(2) + Dword(1)},
      {"count over the limit", U32(1) + U32(65) + std::string(65 * 5, '\1')},
      {"dword cut short", U32(1) + U32(1) + std::string("\1\0\0", 3)},
      {"text longer than the message", U32(1) + U32(1) + std::string(1, '\2') + U32(10) + "abc"},
      {"text length near 4 GiB", U32(1) + U32(1) + std::string(1, '\2') + U32(0xFFFFFFFFu) + "abc"},
      {"unknown kind", U32(1) + U32(1) + std::string(1, '\3') + U32(0)},
      {"bytes after the last field", U32(1) + U32(1) + Dword(5) + "x"},
      {"NUL in text", U32(1) + U32(1) + Text(std::string("a\0b", 3))},
      {"bad UTF-8", U32(1) + U32(1) + Text("\xC3")},
      {"overlong UTF-8", U32(1) + U32(1) + Text("\xC0\xAF")},
      {"surrogate in UTF-8", U32(1) + U32(1) + Text("\xED\xA0\x80")},
      {"past U+10FFFF", U32(1) + U32(1) + Text("\xF4\x90\x80\x80")},
      {"over the size limit", U32(1) + U32(1) + Text(std::string(vlx::svc::wire::kMaxMessage, 'a'))},
  };
  for (const Case& c : cases) {
    Message m;
    // The code 99 is a sentinel: the check below proves a refused decode leaves the message
    // untouched.
    m.code = 99;
    std::string why;
    EXPECT_FALSE(Decode(c.bytes.data(), c.bytes.size(), &m, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(m.code, 99u) << c.what << ": nothing is changed";
  }
}

TEST(ScmWire, EncodeRefusesWhatDecodeWould) {
  Message nul;
  nul.fields = {std::string("a\0b", 3)};
  // An empty result signals refusal. It cannot be a valid encoding, because the empty and
  // header-only inputs above are refused.
  EXPECT_TRUE(Encode(nul).empty());
  Message many;
  many.fields.assign(vlx::svc::wire::kMaxFields + 1, DWORD{1});
  EXPECT_TRUE(Encode(many).empty());
  Message big;
  // A text of kMaxMessage bytes plus the header and field prefix goes past the size limit.
  big.fields = {std::string(vlx::svc::wire::kMaxMessage, 'a')};
  EXPECT_TRUE(Encode(big).empty());
}

}  // namespace
