// The RIFF message object: chunks padded to four bytes, lengths, copies.
#include "MmioMsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(MmioMsg, WritesPaddedChunksAndFindsThemAgain) {
  CMmioMsg msg(64);
  MMCKINFO form{};
  ASSERT_TRUE(msg.CreateRiff(mmioFOURCC('r', 'e', 'p', 'l'), form));
  ASSERT_TRUE(msg.WriteChunk(mmioFOURCC('a', 'b', 'c', ' '), "hello", 5));
  ASSERT_TRUE(msg.WriteChunk(mmioFOURCC('n', 'e', 'x', 't'), "12345678", 8));
  ASSERT_TRUE(msg.Ascend(form));
  const std::string bytes(reinterpret_cast<const char*>(msg.Buffer()), 44);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(msg.GetLength(), 4u + 4 + 4 + 16 + 16);
  // The 5-byte chunk counts its 3 padding bytes.
  uint32_t size;
  std::memcpy(&size, msg.Buffer() + 16, 4);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(bytes.substr(20, 8), std::string("hello\0\0\0", 8));

  MMCKINFO found{};
  ASSERT_TRUE(msg.FindRiff(mmioFOURCC('r', 'e', 'p', 'l'), found));
  const BYTE* data = nullptr;
  EXPECT_FALSE(msg.GetChunkData(mmioFOURCC('a', 'b', 'c', ' '), found, &data, 5));  // its size is 8
  ASSERT_TRUE(msg.FindRiff(mmioFOURCC('r', 'e', 'p', 'l'), found));
  ASSERT_TRUE(msg.GetChunkData(mmioFOURCC('n', 'e', 'x', 't'), found, &data, 8));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 8), "12345678");
  EXPECT_FALSE(msg.FindRiff(mmioFOURCC('o', 't', 'h', 'r'), found));

  // A copy takes the form and zero-fills the rest of the other buffer.
  CMmioMsg other(128);
  std::memset(const_cast<BYTE*>(other.Buffer()), 'x', other.BufferSize());
  ASSERT_TRUE(msg.CopyTo(other));
  EXPECT_EQ(std::memcmp(other.Buffer(), msg.Buffer(), msg.GetLength()), 0);
  EXPECT_EQ(other.Buffer()[msg.GetLength()], 0);
  EXPECT_EQ(other.Buffer()[127], 0);
  CMmioMsg small(16);
  EXPECT_FALSE(msg.CopyTo(small));
}

TEST(MmioMsg, ARepliesBufferHasRoomOnlyForWhatFits) {
  CMmioMsg msg(24);
  MMCKINFO form{};
  ASSERT_TRUE(msg.CreateRiff(mmioFOURCC('r', 'e', 'p', 'l'), form));
  EXPECT_FALSE(msg.WriteChunk(mmioFOURCC('a', 'c', 'k', ' '), "12345678", 8));  // 12 + 16 > 24
  msg.Reset();
  EXPECT_EQ(msg.BufferSize(), 24u);
  EXPECT_FALSE(msg.CreateRiff(mmioFOURCC('r', 'e', 'p', 'l'), form));  // closed by Reset
}

}  // namespace
