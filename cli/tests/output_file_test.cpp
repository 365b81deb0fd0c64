// The one helper that makes every replaced output: a new file of its own under
// a name nobody chose, and nothing else in the folder used, emptied or removed.
#include "vlx/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "vlxtest/files.h"
#include "vlxtest/machine.h"
#include "vlxtest/otheruser.h"

namespace fs = std::filesystem;
using vlx::cli::CReplacingOutput;
using vlxtest::ReadText;
using vlxtest::WriteText;

namespace {

// What a folder holds: each name with its kind, inode and content.
std::map<std::string, std::string> Listing(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + "/" + std::to_string(st.st_ino) + "/" + std::to_string(st.st_uid);
    if (S_ISREG(st.st_mode)) what += "/" + ReadText(e.path());
    if (S_ISLNK(st.st_mode)) what += "/" + fs::read_symlink(e.path()).string();
    out[e.path().filename()] = what;
  }
  return out;
}

class ReplacingOutput : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = vlxtest::MachineDir() + "/out-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    precious_ = vlxtest::MachineDir() + "/precious-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    WriteText(precious_, "precious");
  }
  // Writes text through a helper for path and commits it.
  bool Replace(const std::string& path, const std::string& text, std::string* error, mode_t mode = 0666) {
    CReplacingOutput out(path, mode);
    return out.Open(error) && out.Write(text.data(), text.size(), error) && out.Commit(error);
  }
  std::string dir_;
  std::string precious_;
};

// What stood at the old temporary's name "<out>.part" (a user's own file, one
// of the run's inputs, a link to another file, a FIFO) and at any other name
// is left exactly as it was; the output gets the new text.
TEST_F(ReplacingOutput, NothingElseInTheFolderIsUsedOrRemoved) {
  const std::string out = dir_ + "/new.mp4";
  struct Plant {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Plant plants[] = {
      {"a user's own file", [](const std::string& p) { WriteText(p, "the user's audio"); }},
      {"a link to another file", [this](const std::string& p) { fs::create_symlink(precious_, p); }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    plant.make(out + ".part");
    plant.make(dir_ + "/.new.mp4.part");
    WriteText(dir_ + "/other.txt", "other");
    std::map<std::string, std::string> before = Listing(dir_);
    std::string error;
    ASSERT_TRUE(Replace(out, "new", &error)) << error;
    EXPECT_EQ(ReadText(out), "new");
    std::map<std::string, std::string> after = Listing(dir_);
    after.erase("new.mp4");
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadText(precious_), "precious");
  }
}

// What stands at the output's own name is replaced by the new file, never
// written through: a link keeps its target as it was, another user's file
// keeps its content (the output is this user's, with the mode asked for
// under the umask), a FIFO neither blocks nor is opened. A folder there is
// left, and the run fails with nothing left behind.
TEST_F(ReplacingOutput, WhatStandsAtTheOutputIsReplacedNeverWrittenThrough) {
  const std::string out = dir_ + "/out.riff";
  const std::string kept = dir_ + "/kept-name";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool replaced;
  };
  const Case cases[] = {
      {"a link to another file", [&] { fs::create_symlink(precious_, out); }, true},
      {"another user's file",
       [&] {
         WriteText(out, "theirs");
         ASSERT_EQ(::chown(out.c_str(), vlxtest::kNobodyUid, vlxtest::kNogroupGid), 0);
         ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
         ASSERT_EQ(::link(out.c_str(), kept.c_str()), 0);
       },
       true},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(out.c_str(), 0666), 0); }, true},
      {"a folder", [&] { fs::create_directory(out); }, false},
  };
  const mode_t umask = ::umask(027);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    c.make();
    std::string error;
    EXPECT_EQ(Replace(out, "recorded", &error, 0666), c.replaced) << error;
    EXPECT_EQ(ReadText(precious_), "precious");
    struct stat st {};
    ASSERT_EQ(::lstat(out.c_str(), &st), 0);
    if (c.replaced) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(ReadText(out), "recorded");
    } else {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_NE(error.find("cannot put the new '" + out + "' in place"), std::string::npos) << error;
      EXPECT_EQ(Listing(dir_).size(), 1u) << "the temporary is removed";
    }
    if (fs::exists(kept)) {
      EXPECT_EQ(ReadText(kept), "theirs");
    }
  }
  ::umask(umask);
}

// A run that fails (the object goes without a commit) leaves the folder as it
// was; the temporary was a new file of this process's own, under a name
// beside the output.
TEST_F(ReplacingOutput, AFailedRunLeavesTheFolderAsItWas) {
  const std::string out = dir_ + "/out.reg";
  WriteText(out, "old");
  const std::map<std::string, std::string> before = Listing(dir_);
  {
    CReplacingOutput target(out);
    std::string error;
    ASSERT_TRUE(target.Open(&error)) << error;
    ASSERT_TRUE(target.Write("half", 4, &error)) << error;
    const std::string temporary = target.TemporaryPath();
    EXPECT_EQ(temporary.rfind(out + ".", 0), 0u) << temporary;
    EXPECT_EQ(temporary.substr(temporary.size() - 5), ".part");
    struct stat st {}, byFd {};
    ASSERT_EQ(::lstat(temporary.c_str(), &st), 0);
    ASSERT_EQ(::stat(target.FdPath().c_str(), &byFd), 0);
    EXPECT_EQ(st.st_ino, byFd.st_ino);
    EXPECT_EQ(st.st_nlink, 1u);
  }
  EXPECT_EQ(Listing(dir_), before);
}

// Someone who puts another file at the temporary's name (in a folder others
// may write) gets nothing put in place: the output and their file stay.
TEST_F(ReplacingOutput, ATemporaryReplacedByAnotherFileIsNeitherCommittedNorRemoved) {
  const std::string out = dir_ + "/storyboard.xml";
  WriteText(out, "old storyboard");
  CReplacingOutput target(out);
  std::string error;
  ASSERT_TRUE(target.Open(&error)) << error;
  ASSERT_TRUE(target.Write("new", 3, &error));
  const std::string temporary = target.TemporaryPath();
  ASSERT_EQ(::rename(temporary.c_str(), (dir_ + "/moved").c_str()), 0);
  WriteText(temporary, "someone else's");
  EXPECT_FALSE(target.Commit(&error));
  EXPECT_NE(error.find("was replaced by another; nothing was changed"), std::string::npos) << error;
  EXPECT_EQ(ReadText(out), "old storyboard");
  EXPECT_EQ(ReadText(temporary), "someone else's");
}

// CommitNew puts the file in place only where nothing stands; Publish puts it
// in place at once and the name then holds what is written after.
TEST_F(ReplacingOutput, CommitNewAndPublish) {
  const std::string taken = dir_ + "/snap.png";
  WriteText(taken, "theirs");
  std::string error;
  {
    CReplacingOutput target(taken, 0600);
    ASSERT_TRUE(target.Open(&error));
    ASSERT_TRUE(target.Write("mine", 4, &error));
    EXPECT_FALSE(target.CommitNew(&error));
    EXPECT_NE(error.find("already exists; not overwritten"), std::string::npos) << error;
  }
  EXPECT_EQ(ReadText(taken), "theirs");
  EXPECT_EQ(Listing(dir_).size(), 1u);
  {
    CReplacingOutput target(dir_ + "/fresh.png", 0600);
    ASSERT_TRUE(target.Open(&error) && target.Write("mine", 4, &error) && target.CommitNew(&error)) << error;
  }
  EXPECT_EQ(ReadText(dir_ + "/fresh.png"), "mine");

  const std::string live = dir_ + "/clip.mp4";
  WriteText(live, "an earlier clip");
  {
    CReplacingOutput target(live);
    ASSERT_TRUE(target.Open(&error) && target.Publish(&error)) << error;
    EXPECT_EQ(ReadText(live), "");
    ASSERT_TRUE(target.Write("growing", 7, &error));
    EXPECT_EQ(ReadText(live), "growing");
  }
  EXPECT_EQ(ReadText(live), "growing");
  EXPECT_EQ(Listing(dir_).size(), 3u);
}

// A folder that is missing, not a folder, or one this user may not write is
// named with its reason; nothing is made.
TEST_F(ReplacingOutput, AFolderThatCannotTakeTheFileIsNamed) {
  WriteText(dir_ + "/plain", "a file");
  fs::create_directory(dir_ + "/closed");
  ::chmod((dir_ + "/closed").c_str(), 0555);
  ::chmod(dir_.c_str(), 0755);
  ::chmod(vlxtest::MachineDir().c_str(), 0755);
  struct Case {
    std::string out;
    std::string said;
    bool asNobody;
  };
  const Case cases[] = {
      {dir_ + "/none/a.mp4", "the folder " + dir_ + "/none: it does not exist", false},
      {dir_ + "/plain/a.mp4", "the folder " + dir_ + "/plain: it is not a folder", false},
      {dir_ + "/closed/a.mp4", "the folder " + dir_ + "/closed: Permission denied", true},
      {dir_ + "/", "it names a folder, not a file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    auto attempt = [&c] {
      CReplacingOutput target(c.out);
      std::string error;
      if (target.Open(&error)) return 1;
      return error.find(c.said) != std::string::npos ? 0 : 2;
    };
    if (c.asNobody) {
      if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
      EXPECT_EQ(vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {}, attempt), 0);
    } else {
      EXPECT_EQ(attempt(), 0);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_ + "/closed"));
}

}  // namespace
