// Drive paths map into the machine folder, and copies never follow links.
#include "win/winpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vlxtest/files.h"
#include "vlxtest/machine.h"

namespace {

using vlxtest::ReadText;
using vlxtest::WriteText;

// The root every drive path maps under; HostPath adds the lowercased drive letter and then each
// component to it.
std::string Drives() { return vlxtest::MachineDir() + "/drives"; }

TEST(WinPath, DrivePathsMapUnderTheMachineFolder) {
  // Backslashes become slashes, and the drive letter "C" becomes the folder "c".
  EXPECT_EQ(vlx::winpath::HostPath("C:\\profile\\config"), Drives() + "/c/profile/config");
  // The doubled separator in "cfg//x.xml" collapses, because SplitDrivePath drops empty
  // components.
  EXPECT_EQ(vlx::winpath::HostPath("d:/cfg//x.xml"), Drives() + "/d/cfg/x.xml");
  // SplitDrivePath refuses each of these: no drive prefix, a share prefix, no separator after the
  // colon, a ".." or "." component, a '?', an empty string, or a host path.
  for (const char* bad : {"profile\\config", "\\\\server\\share\\x", "C:relative", "C:\\a\\..\\..\\etc",
                          "C:\\a\\.\\b", "C:\\a?b", "", "/etc/passwd"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(vlx::winpath::HostPath(bad), "");
    // HostPath sets ERROR_BAD_PATHNAME before it returns "" when the split fails.
    EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
  }
}

TEST(WinPath, CopyReplacesTheTargetWithAnOwnerOnlyFile) {
  WriteText(Drives() + "/c/profile/config/systemInfo.xml", "<SystemInfo/>");
  // Content longer than the source shows that no tail of the old file survives, and mode 0644
  // shows that the old mode is not kept.
  WriteText(Drives() + "/c/temp/si.xml", "old and longer content");
  ::chmod((Drives() + "/c/temp/si.xml").c_str(), 0644);
  ASSERT_TRUE(CopyFileA("C:\\profile\\config\\systemInfo.xml", "c:/temp/si.xml", FALSE));
  EXPECT_EQ(ReadText(Drives() + "/c/temp/si.xml"), "<SystemInfo/>");
  struct stat st{};
  ASSERT_EQ(::stat((Drives() + "/c/temp/si.xml").c_str(), &st), 0);
  // The copy goes into a new file made with 0600 that takes the target's place, so the old 0644 is
  // gone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // With failIfExists TRUE, the fstatat that finds the target fails the call before any file is
  // made.
  EXPECT_FALSE(CopyFileA("C:\\profile\\config\\systemInfo.xml", "c:/temp/si.xml", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // Nothing but the target is left in the folder.
  int entries = 0;
  // Exactly one entry means the copy's temporary file was not left behind.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Drives() + "/c/temp")) ++entries;
  EXPECT_EQ(entries, 1);
}

// The copy is a new file of its own under a name nobody chose: a file at the
// name an earlier copy used for this process (".<name>.copy.<pid>") is
// neither removed nor written.
TEST(WinPath, CopyLeavesEveryOtherFileInTheFolderAlone) {
  WriteText(Drives() + "/c/profile/config/systemInfo.xml", "<SystemInfo/>");
  const std::string earlierTemporary = Drives() + "/c/temp/.si.xml.copy." + std::to_string(::getpid());
  WriteText(earlierTemporary, "someone's file");
  WriteText(Drives() + "/c/temp/si.xml.part", "another");
  ASSERT_TRUE(CopyFileA("C:\\profile\\config\\systemInfo.xml", "c:/temp/si.xml", FALSE));
  EXPECT_EQ(ReadText(Drives() + "/c/temp/si.xml"), "<SystemInfo/>");
  EXPECT_EQ(ReadText(earlierTemporary), "someone's file");
  EXPECT_EQ(ReadText(Drives() + "/c/temp/si.xml.part"), "another");
}

TEST(WinPath, CopyRefusesLinksAndReportsMissingPieces) {
  WriteText(Drives() + "/c/src/file.txt", "data");
  const std::string outside = vlxtest::MachineDir() + "/outside.txt";
  WriteText(outside, "keep");
  std::filesystem::create_directories(Drives() + "/c/dst");
  ASSERT_EQ(::symlink(outside.c_str(), (Drives() + "/c/src/link.txt").c_str()), 0);
  // A folder link on the target's path: OpenParent's O_NOFOLLOW open fails, fstatat sees a link,
  // and ELOOP maps to ERROR_ACCESS_DENIED.
  ASSERT_EQ(::symlink(vlxtest::MachineDir().c_str(), (Drives() + "/c/linkdir").c_str()), 0);
  struct Case {
    const char* from;
    const char* to;
    DWORD error;
  } cases[] = {
      {"C:\\src\\link.txt", "C:\\dst\\a.txt", ERROR_ACCESS_DENIED},
      {"C:\\src\\file.txt", "C:\\linkdir\\outside.txt", ERROR_ACCESS_DENIED},
      {"C:\\src\\missing.txt", "C:\\dst\\a.txt", ERROR_FILE_NOT_FOUND},
      {"C:\\src\\file.txt", "C:\\nowhere\\a.txt", ERROR_PATH_NOT_FOUND},
      {"C:\\src\\file.txt", "", ERROR_BAD_PATHNAME},
      {"C:\\src\\file.txt", "C:\\dst\\..\\..\\x.txt", ERROR_BAD_PATHNAME},
      {"C:\\src", "C:\\dst\\a.txt", ERROR_ACCESS_DENIED},
  };
  // A directory source opens but fails the regular-file check, so it gets ERROR_ACCESS_DENIED.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_FALSE(CopyFileA(c.from, c.to, FALSE));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(ReadText(outside), "keep");
  // A link at the target is replaced, not followed.
  ASSERT_EQ(::symlink(outside.c_str(), (Drives() + "/c/dst/l.txt").c_str()), 0);
  // fstatat without following sees a link, which fails the regular-file check, so the call returns
  // FALSE and the link's target is never opened.
  EXPECT_FALSE(CopyFileA("C:\\src\\file.txt", "C:\\dst\\l.txt", FALSE));
  EXPECT_EQ(ReadText(outside), "keep");
}

}  // namespace
