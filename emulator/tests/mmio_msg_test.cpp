// The RIFF message object: chunks padded to four bytes, lengths, copies.
#include "MmioMsg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

// A disk file: created when missing, kept when it exists, its length the file's.
TEST(MmioMsg, ADiskFileIsCreatedWrittenAndReadAgain) {
  char folder[] = "/tmp/mmio-msg-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/context.riff";
  const FOURCC form = mmioFOURCC('c', 't', 'x', 't');
  {
    CMmioMsg file;
    ASSERT_TRUE(file.OpenFile(path.c_str()));
    EXPECT_EQ(file.GetLength(), 0u);
    MMCKINFO riff{};
    ASSERT_TRUE(file.CreateRiff(form, riff));
    ASSERT_TRUE(file.WriteChunk(mmioFOURCC('n', 'a', 'm', 'e'), "clip7", 5));
    ASSERT_TRUE(file.Ascend(riff));
    EXPECT_EQ(file.GetLength(), 12u + 16);
    EXPECT_EQ(file.Buffer(), nullptr);
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 28);

  CMmioMsg again;
  ASSERT_TRUE(again.OpenFile(path.c_str()));  // opened, not emptied
  EXPECT_EQ(again.GetLength(), 28u);
  MMCKINFO riff{}, chunk{};
  ASSERT_TRUE(again.FindRiff(form, riff));
  ASSERT_TRUE(again.FindChunk(mmioFOURCC('n', 'a', 'm', 'e'), riff, chunk));
  EXPECT_EQ(chunk.cksize, 8u);
  char name[8] = {};
  ASSERT_TRUE(again.Read(name, sizeof name));
  EXPECT_EQ(std::string(name, 8), std::string("clip7\0\0\0", 8));
  const BYTE* data = nullptr;
  EXPECT_FALSE(again.GetChunkData(mmioFOURCC('n', 'a', 'm', 'e'), riff, &data, 8));  // no buffer to point into

  // Copied into a message buffer as a memory form is.
  CMmioMsg message(64);
  ASSERT_TRUE(again.CopyTo(message));
  EXPECT_EQ(message.GetLength(), 28u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.Buffer()) + 20, 5), "clip7");

  // What is no regular file is refused at once, not waited on.
  const std::string fifo = std::string(folder) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CMmioMsg refused;
  EXPECT_FALSE(refused.OpenFile(fifo.c_str()));
  EXPECT_FALSE(refused.OpenFile((std::string(folder) + "/missing/x.riff").c_str()));
  EXPECT_EQ(refused.GetLength(), 0u);
  std::system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace
