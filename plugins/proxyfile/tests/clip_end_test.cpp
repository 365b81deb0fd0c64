// A clip whose proxy file ended early: the frames its whole fragments hold,
// and a storyboard kept for exactly those.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "BoxBytes.h"
#include "ClipEnd.h"
#include "vlxtest/machine.h"

namespace {

using boxbytes::Box;
using boxbytes::Bytes;
using boxbytes::Cat;
using boxbytes::FullBox;

Bytes U32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes Text(const char* four) { return Bytes(four, four + 4); }

// A track: its id in tkhd (version 0) and its handler type.
Bytes Trak(uint32_t id, const char* handler) {
  return Box("trak", Cat({FullBox("tkhd", 0, 7, Cat({U32(0), U32(0), U32(id), Bytes(68, 0)})),
                          Box("mdia", FullBox("hdlr", 0, 0, Cat({U32(0), Text(handler), Bytes(13, 0)})))}));
}

// A fragment: `frames` video samples on track 2, 40 audio samples on track 1.
Bytes Fragment(uint32_t frames) {
  auto traf = [](uint32_t id, uint32_t samples) {
    return Box("traf", Cat({FullBox("tfhd", 0, 0, U32(id)), FullBox("trun", 0, 0, Cat({U32(samples), U32(0)}))}));
  };
  return Cat({Box("moof", Cat({FullBox("mfhd", 0, 0, U32(1)), traf(1, 40), traf(2, frames)})),
              Box("mdat", Bytes(100, 0x55))});
}

std::string Write(const std::string& name, const std::string& bytes) {
  const std::string path = vlxtest::MachineDir() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST(ClipEnd, TheVideoFramesOfTheWholeFragmentsAreCounted) {
  const Bytes moov = Box("moov", Cat({Trak(1, "soun"), Trak(2, "vide"), Trak(3, "tmcd")}));
  const Bytes whole = Cat({Box("ftyp", Text("isom")), moov, Fragment(30), Fragment(30), Fragment(17)});
  Bytes cut = Cat({whole, Fragment(30)});
  cut.resize(cut.size() - 10);  // the last mdat is cut short: its fragment is not in the file
  EXPECT_EQ(kestiva::VideoFramesInProxyFile(Write("whole.mp4", Str(whole))), 77u);
  EXPECT_EQ(kestiva::VideoFramesInProxyFile(Write("cut.mp4", Str(cut))), 77u);
  EXPECT_EQ(kestiva::VideoFramesInProxyFile(Write("none.mp4", Str(Box("ftyp", Text("isom"))))), std::nullopt);
  EXPECT_EQ(kestiva::VideoFramesInProxyFile(vlxtest::MachineDir() + "/missing.mp4"), std::nullopt);
}

TEST(ClipEnd, TheStoryboardKeepsTheScenesBeforeTheEnd) {
  auto element = [](int frame) {
    const std::string n = std::to_string(frame);
    return "<STORYBOARD_ELEMENT INDEX=\"" + n + "\" TIMECODE=\"--:--:--:--\" THUMBNAIL=\"scenechange_" + n +
           ".jpg\" USERMODE=\"FALSE\" />\r\n";
  };
  const std::string board = Write("Clip.xml", Utf16("<STORYBOARD>\r\n" + element(0) + element(90) + element(269) +
                                                    element(270) + element(350) + "</STORYBOARD>"));
  ASSERT_EQ(::chmod(board.c_str(), 0640), 0);
  EXPECT_EQ(kestiva::KeepScenesBefore(board, 270), 2u);
  std::ifstream in(board, std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, Utf16("<STORYBOARD>\r\n" + element(0) + element(90) + element(269) + "</STORYBOARD>"));
  struct stat st {};
  ASSERT_EQ(::stat(board.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing past the end: the file is left as it is.
  EXPECT_EQ(kestiva::KeepScenesBefore(board, 1000), 0u);
  EXPECT_EQ(kestiva::KeepScenesBefore(vlxtest::MachineDir() + "/missing.xml", 10), std::nullopt);
}

// The storyboard is read only as the regular file its writer left and
// rewritten as a new file of its own: a link in its place (to a file of
// the same form) is neither read through nor replaced, a FIFO does not hang
// the clip's end, and a user's file at the name its temporary once had
// ("<storyboard>.part") stays.
TEST(ClipEnd, TheStoryboardIsRewrittenWithoutTouchingAnythingElse) {
  const std::string scenes = Utf16("<STORYBOARD>\r\n<STORYBOARD_ELEMENT INDEX=\"0\" />\r\n"
                                   "<STORYBOARD_ELEMENT INDEX=\"500\" />\r\n</STORYBOARD>");
  const std::string elsewhere = Write("elsewhere.xml", scenes);
  const std::string linked = vlxtest::MachineDir() + "/Linked.xml";
  ASSERT_EQ(::symlink(elsewhere.c_str(), linked.c_str()), 0);
  EXPECT_EQ(kestiva::KeepScenesBefore(linked, 270), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::lstat(linked.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::ifstream target(elsewhere, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), scenes);

  const std::string fifo = vlxtest::MachineDir() + "/Fifo.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(kestiva::KeepScenesBefore(fifo, 270), std::nullopt);

  const std::string board = Write("Board.xml", scenes);
  const std::string part = Write("Board.xml.part", "the user's own file");
  EXPECT_EQ(kestiva::KeepScenesBefore(board, 270), 1u);
  std::ifstream kept(part, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own file");
}

}  // namespace
