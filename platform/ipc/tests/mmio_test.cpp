// RIFF chunks in a memory file: writing forms and chunks, finding them again,
// and refusing sizes that pass their parent or the received bytes.
#include "win/mmio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vlxtest/machine.h"
#include "win/machine.h"

namespace {

HMMIO OpenMemory(std::vector<char>& bytes, size_t size, DWORD flags = MMIO_READWRITE) {
  MMIOINFO info{};
  info.fccIOProc = FOURCC_MEM;
  info.pchBuffer = bytes.data();
  info.cchBuffer = static_cast<LONG>(size);
  return mmioOpenA(nullptr, &info, flags);
}

void PutWord(std::vector<char>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(Mmio, WritesAFormAndFindsItsChunks) {
  std::vector<char> bytes(64, 'x');
  HMMIO h = OpenMemory(bytes, bytes.size());
  ASSERT_NE(h, nullptr);
  MMCKINFO form{};
  form.fccType = mmioFOURCC('t', 'e', 's', 't');
  ASSERT_EQ(mmioCreateChunk(h, &form, MMIO_CREATERIFF), MMSYSERR_NOERROR);
  MMCKINFO chunk{};
  chunk.ckid = mmioFOURCC('a', 'b', 'c', 'd');
  ASSERT_EQ(mmioCreateChunk(h, &chunk, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(mmioWrite(h, "hello", 5), 5);
  ASSERT_EQ(mmioAscend(h, &chunk, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(chunk.cksize, 5u);
  EXPECT_EQ(bytes[25], '\0');  // odd size padded
  MMCKINFO second{};
  second.ckid = mmioFOURCC('e', 'f', 'g', 'h');
  ASSERT_EQ(mmioCreateChunk(h, &second, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(mmioWrite(h, "1234", 4), 4);
  ASSERT_EQ(mmioAscend(h, &second, 0), MMSYSERR_NOERROR);
  ASSERT_EQ(mmioAscend(h, &form, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(form.cksize, 4u + 14u + 12u);
  EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);

  // Read back: the form, then a chunk by id past the first one.
  ASSERT_EQ(mmioSeek(h, 0, SEEK_SET), 0);
  MMCKINFO found{};
  found.fccType = mmioFOURCC('t', 'e', 's', 't');
  ASSERT_EQ(mmioDescend(h, &found, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
  MMCKINFO inner{};
  inner.ckid = mmioFOURCC('e', 'f', 'g', 'h');
  ASSERT_EQ(mmioDescend(h, &inner, &found, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  char data[4];
  EXPECT_EQ(mmioRead(h, data, 4), 4);
  EXPECT_EQ(std::memcmp(data, "1234", 4), 0);
  inner.ckid = mmioFOURCC('z', 'z', 'z', 'z');
  ASSERT_EQ(mmioAscend(h, &found, 0), MMSYSERR_NOERROR);
  ASSERT_EQ(mmioSeek(h, 12, SEEK_SET), 12);
  EXPECT_EQ(mmioDescend(h, &inner, &found, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
  mmioClose(h, 0);
}

TEST(Mmio, SizesThatLieAreRefused) {
  // RIFF form "test" holding one chunk "abcd" of 4 bytes: 24 bytes in all.
  std::vector<char> good(24, 0);
  std::memcpy(good.data(), "RIFF", 4);
  PutWord(good, 4, 16);
  std::memcpy(good.data() + 8, "testabcd", 8);
  PutWord(good, 16, 4);
  struct Case {
    const char* what;
    size_t formSizeAt;
    uint32_t formSize;
    uint32_t chunkSize;
    size_t received;
    MMRESULT form, chunk;
  } cases[] = {
      {"well formed", 4, 16, 4, 24, MMSYSERR_NOERROR, MMSYSERR_NOERROR},
      {"form larger than received", 4, 16, 4, 20, MMIOERR_INVALIDFILE, MMIOERR_INVALIDFILE},
      {"chunk larger than its form", 4, 12, 8, 24, MMSYSERR_NOERROR, MMIOERR_INVALIDFILE},
      {"chunk size near 4 GiB", 4, 16, 0xFFFFFFF8u, 24, MMSYSERR_NOERROR, MMIOERR_INVALIDFILE},
      {"form without room for its type", 4, 2, 4, 24, MMIOERR_INVALIDFILE, MMIOERR_INVALIDFILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> bytes = good;
    PutWord(bytes, c.formSizeAt, c.formSize);
    PutWord(bytes, 16, c.chunkSize);
    HMMIO h = OpenMemory(bytes, c.received, MMIO_READ);
    MMCKINFO form{};
    EXPECT_EQ(mmioDescend(h, &form, nullptr, 0), c.form);
    if (c.form == MMSYSERR_NOERROR) {
      MMCKINFO chunk{};
      chunk.ckid = mmioFOURCC('a', 'b', 'c', 'd');
      EXPECT_EQ(mmioDescend(h, &chunk, &form, MMIO_FINDCHUNK), c.chunk);
    }
    mmioClose(h, 0);
  }
}

TEST(Mmio, MemoryFilesDoNotGrowAndReadOnlyFilesRefuseWrites) {
  std::vector<char> bytes(14);
  HMMIO h = OpenMemory(bytes, 10);
  MMCKINFO form{};
  EXPECT_EQ(mmioCreateChunk(h, &form, MMIO_CREATERIFF), MMIOERR_CANNOTWRITE);  // 12 bytes of header
  mmioClose(h, 0);
  h = OpenMemory(bytes, bytes.size());
  ASSERT_EQ(mmioCreateChunk(h, &form, MMIO_CREATERIFF), MMSYSERR_NOERROR);
  EXPECT_EQ(mmioWrite(h, "abc", 3), -1);
  EXPECT_EQ(mmioWrite(h, "ab", 2), 2);
  mmioClose(h, 0);
  std::vector<char> more(64);
  h = OpenMemory(more, more.size(), MMIO_READ);
  EXPECT_EQ(mmioCreateChunk(h, &form, MMIO_CREATERIFF), MMIOERR_CANNOTWRITE);
  mmioClose(h, 0);
  MMIOINFO file{};
  EXPECT_EQ(mmioOpenA(const_cast<char*>("/nonexistent-folder/x.riff"), &file, MMIO_READ), nullptr);
  EXPECT_EQ(file.wErrorRet, MMIOERR_FILENOTFOUND);
}

// A file mmio is asked to create gets the mode of the machine's files
// (0600, or 0660 of the machine group), never one the umask leaves open to
// everyone; an existing file keeps its own.
TEST(Mmio, ANewFileGetsTheMachinesModeWhateverTheUmask) {
  struct Case {
    const char* what;
    const char* group;  // VLX_MACHINE_GROUP, or nullptr
    mode_t mode;
  } cases[] = {
      {"without a machine group", nullptr, 0600},
      {"with a machine group", "nogroup", 0660},
  };
  const mode_t umaskBefore = ::umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.group && ::geteuid() != 0) continue;  // handing a file to a group one is not in needs root
    if (c.group) ::setenv(vlx::machine::kGroupEnvVar, c.group, 1);
    const std::string path = vlxtest::MachineDir() + "/new-" + std::to_string(c.mode) + ".riff";
    HMMIO h = mmioOpenA(const_cast<char*>(path.c_str()), nullptr, MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(h, nullptr);
    mmioClose(h, 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (c.group) {
      EXPECT_EQ(st.st_gid, vlx::machine::MachineGroup());
    }
    ::unsetenv(vlx::machine::kGroupEnvVar);
  }
  const std::string existing = vlxtest::MachineDir() + "/existing.riff";
  ASSERT_EQ(::close(::open(existing.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)), 0);
  HMMIO h = mmioOpenA(const_cast<char*>(existing.c_str()), nullptr, MMIO_CREATE | MMIO_READWRITE);
  ::umask(umaskBefore);
  ASSERT_NE(h, nullptr);
  mmioClose(h, 0);
  struct stat st {};
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
