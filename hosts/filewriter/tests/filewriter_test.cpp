// The file writer in a real graph: a push source delivers byte-stream samples
// (or one JPEG per sample) into the writer created by class id from its
// registered library, and the test reads the files back while they grow.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SamplePushSource.h"
#include "vlx/ProxyMediaTypes.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "win/comptr.h"
#include "win/dshow/dshow.h"
#include "win/objbase.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using vlxtest::CSamplePushSource;

std::vector<BYTE> Bytes(size_t n, BYTE seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(seed + i * 7);
  return v;
}

std::vector<BYTE> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

CSamplePushSource::Sample At(REFERENCE_TIME position, std::vector<BYTE> data) {
  CSamplePushSource::Sample s;
  const auto end = position + static_cast<REFERENCE_TIME>(data.size());
  s.data = std::move(data);
  s.time = {{position, end}};
  return s;
}

class FileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_VLX_FILEWRITER), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    dir_ = fs::path(vlxtest::MachineDir()) / "files";
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (control_) control_->Stop();
    if (builder_ && source_) {
      builder_->Disconnect(source_->OutputPin());
      builder_->RemoveFilter(source_);
    }
    if (builder_ && writer_) builder_->RemoveFilter(writer_);
    if (source_) source_->Release();
    source_ = nullptr;
    sink_.Release();
    writer_.Release();
    events_.Release();
    control_.Release();
    builder_.Release();
    CoUninitialize();
  }

  // Builds source -> writer with the given subtype; names the file first when
  // name is not empty.
  void Build(const GUID& subtype, const std::wstring& name) {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder_.out()),
              S_OK);
    ASSERT_EQ(builder_.QueryInterface(IID_IMediaControl, &control_), S_OK);
    ASSERT_EQ(builder_.QueryInterface(IID_IMediaEvent, &events_), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_ProxyFileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, writer_.out()),
              S_OK)
        << vlx::text::ToUtf8(vlx::com::LastActivationError());
    ASSERT_EQ(writer_.QueryInterface(IID_IFileSinkFilter, &sink_), S_OK);
    if (!name.empty()) {
      ASSERT_EQ(sink_->SetFileName(name.c_str(), nullptr), S_OK);
    }
    vlxtest::PushPinFormat format;
    format.type.SetType(&MEDIATYPE_Stream);
    format.type.SetSubtype(&subtype);
    source_ = CSamplePushSource::Create(format);
    ASSERT_EQ(builder_->AddFilter(source_, L"Source"), S_OK);
    ASSERT_EQ(builder_->AddFilter(writer_, L"Writer"), S_OK);
    CComPtr<IPin> in;
    ASSERT_EQ(writer_->FindPin(kProxyFileWriterPinName, &in), S_OK);
    ASSERT_EQ(builder_->ConnectDirect(source_->OutputPin(), in, nullptr), S_OK);
  }

  std::wstring PathOf(const std::string& leaf) { return vlx::text::FromUtf8((dir_ / leaf).string()); }

  // The next event within two seconds (0 when none came).
  LONG NextEvent(LONG_PTR* p1 = nullptr) {
    LONG code = 0;
    LONG_PTR a = 0, b = 0;
    if (events_->GetEvent(&code, &a, &b, 2000) != S_OK) return 0;
    events_->FreeEventParams(code, a, b);
    if (p1 != nullptr) *p1 = a;
    return code;
  }

  fs::path dir_;
  CComPtr<IGraphBuilder> builder_;
  CComPtr<IMediaControl> control_;
  CComPtr<IMediaEvent> events_;
  CComPtr<IBaseFilter> writer_;
  CComPtr<IFileSinkFilter> sink_;
  CSamplePushSource* source_ = nullptr;
};

TEST_F(FileWriterTest, WritesEachSampleAtItsStartTimeBeforeReceiveReturns) {
  const fs::path file = dir_ / "proxy.mp4";
  Build(MEDIASUBTYPE_NULL, file.wstring());
  ASSERT_EQ(control_->Run(), S_OK);

  // Out of order, with a gap and an overwrite, as the muxer patches its header.
  const auto head = Bytes(100, 1);
  const auto tail = Bytes(50, 60);
  const auto patch = Bytes(10, 200);
  std::vector<BYTE> expected(200, 0);
  ASSERT_EQ(source_->Push(At(150, tail)), S_OK);
  std::copy(tail.begin(), tail.end(), expected.begin() + 150);
  EXPECT_EQ(ReadFile(file), expected) << "readable as soon as Receive returned";
  ASSERT_EQ(source_->Push(At(0, head)), S_OK);
  std::copy(head.begin(), head.end(), expected.begin());
  EXPECT_EQ(ReadFile(file), expected);
  ASSERT_EQ(source_->Push(At(40, patch)), S_OK);
  std::copy(patch.begin(), patch.end(), expected.begin() + 40);
  EXPECT_EQ(ReadFile(file), expected);

  EXPECT_EQ(source_->PushEndOfStream(), S_OK);
  LONG_PTR result = -1;
  EXPECT_EQ(NextEvent(&result), EC_COMPLETE);
  EXPECT_EQ(result, S_OK);

  // Stopping and running again goes on with the same file.
  ASSERT_EQ(control_->Stop(), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_EQ(source_->Push(At(200, Bytes(5, 9))), S_OK);
  const auto more = Bytes(5, 9);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(ReadFile(file), expected);
}

TEST_F(FileWriterTest, AnExistingFileIsEmptiedWhenTheGraphFirstPauses) {
  const fs::path file = dir_ / "old.mp4";
  std::ofstream(file, std::ios::binary) << std::string(1000, 'x');
  Build(MEDIASUBTYPE_NULL, file.wstring());
  ASSERT_EQ(control_->Pause(), S_OK);
  EXPECT_EQ(fs::file_size(file), 0u);
}

// In a clip folder others may write, what another user put at a file's name
// (the index, the storyboard, a thumbnail) is replaced by a file of the
// writer's own, never written into: their file keeps its bytes, and the clip's
// file is the writer's, with the mode of a new file under the umask.
TEST_F(FileWriterTest, AnotherUsersFileAtTheNameIsReplacedNotWrittenInto) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root";
  fs::create_directories(dir_ / "Clip002");
  const fs::path index = dir_ / "proxy_002.idx";
  const fs::path thumbnail = dir_ / "Clip002" / "scenechange_7.jpg";
  const mode_t umask = ::umask(022);
  for (const fs::path& theirs : {index, thumbnail}) {
    std::ofstream(theirs) << "theirs";
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
    fs::create_hard_link(theirs, theirs.string() + ".kept");
  }
  auto ours = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0644;
  };
  Build(MEDIASUBTYPE_NULL, index.wstring());
  ASSERT_EQ(control_->Run(), S_OK);
  const auto data = Bytes(64, 3);
  ASSERT_EQ(source_->Push(At(0, data)), S_OK);
  EXPECT_EQ(ReadFile(index), data);
  EXPECT_TRUE(ours(index));
  TearDown();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);

  Build(MEDIASUBTYPE_IJPG, PathOf("Clip002"));
  ASSERT_EQ(control_->Run(), S_OK);
  auto jpeg = At(0, Bytes(40, 9));
  jpeg.mediaTime = {{7, 8}};
  ASSERT_EQ(source_->Push(jpeg), S_OK);
  EXPECT_EQ(ReadFile(thumbnail), jpeg.data);
  EXPECT_TRUE(ours(thumbnail));
  ::umask(umask);
  for (const fs::path& theirs : {index, thumbnail}) {
    const auto kept = ReadFile(theirs.string() + ".kept");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "theirs") << theirs;
  }
}

TEST_F(FileWriterTest, RefusesWhatIsNotARegularFileAndLeavesItAlone) {
  const fs::path target = dir_ / "precious";
  std::ofstream(target, std::ios::binary) << "keep";
  struct Case {
    const char* what;
    fs::path path;
  };
  const fs::path link = dir_ / "link.mp4";
  fs::create_symlink(target, link);
  const fs::path folder = dir_ / "folder.mp4";
  fs::create_directory(folder);
  const fs::path fifo = dir_ / "fifo.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const Case& c : {Case{"link", link}, Case{"folder", folder}, Case{"fifo", fifo}}) {
    SCOPED_TRACE(c.what);
    Build(MEDIASUBTYPE_NULL, c.path.wstring());
    EXPECT_TRUE(FAILED(control_->Pause())) << "the graph does not start on a bad target";
    TearDown();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(FileWriterTest, RefusesToRunWithoutAName) {
  Build(MEDIASUBTYPE_NULL, L"");
  EXPECT_TRUE(FAILED(control_->Run()));
}

TEST_F(FileWriterTest, FailsASampleWithoutAPositionAndWritesNothing) {
  const fs::path file = dir_ / "untimed.bin";
  Build(MEDIASUBTYPE_NULL, file.wstring());
  ASSERT_EQ(control_->Run(), S_OK);
  CSamplePushSource::Sample s;
  s.data = Bytes(10, 3);
  EXPECT_EQ(source_->Push(s), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(FileWriterTest, AWriteThatCannotBeCompletedFailsTheSampleAndKeepsWhatWasWritten) {
  const fs::path file = dir_ / "limited.bin";
  Build(MEDIASUBTYPE_NULL, file.wstring());
  ASSERT_EQ(control_->Run(), S_OK);
  // This test process may not write files past 64 KiB: the write stops short.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{65536, 65536};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto first = Bytes(60000, 1);
  ASSERT_EQ(source_->Push(At(0, first)), S_OK);
  EXPECT_EQ(source_->Push(At(60000, Bytes(10000, 2))), HRESULT_FROM_WIN32(223));  // file too large
  const auto written = ReadFile(file);
  ASSERT_GE(written.size(), first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), written.begin()));
}

TEST_F(FileWriterTest, GetCurFileHandsOutATaskMemoryCopy) {
  Build(MEDIASUBTYPE_NULL, L"");
  LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(sink_->GetCurFile(&name, nullptr), E_FAIL);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(sink_->GetCurFile(nullptr, nullptr), E_POINTER);

  const std::wstring path = PathOf("named.mp4");
  ASSERT_EQ(sink_->SetFileName(path.c_str(), nullptr), S_OK);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(sink_->GetCurFile(&name, &mt), S_OK);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::wstring(name), path);
  EXPECT_EQ(mt.majortype, GUID_NULL);
  name[0] = L'?';  // the caller's own copy
  CoTaskMemFree(name);
  LPOLESTR again = nullptr;
  ASSERT_EQ(sink_->GetCurFile(&again, nullptr), S_OK);
  EXPECT_EQ(std::wstring(again), path);
  CoTaskMemFree(again);

  ASSERT_EQ(control_->Run(), S_OK);
  EXPECT_EQ(sink_->SetFileName(L"other", nullptr), VFW_E_NOT_STOPPED);
}

TEST_F(FileWriterTest, JpegSamplesBecomeOneFileEachNamedByFrame) {
  struct Case {
    const char* what;
    std::string name;    // given to SetFileName, under the test folder
    std::string folder;  // where the files go
  };
  const Case cases[] = {
      {"an existing folder", "Clip001", "Clip001"},
      {"a name in a folder", "Clip002/storyboard", "Clip002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(dir_ / c.folder);
    Build(MEDIASUBTYPE_IJPG, PathOf(c.name));
    ASSERT_EQ(control_->Run(), S_OK);
    for (LONGLONG frame : {1234LL, 7LL}) {
      auto s = At(0, Bytes(300 + static_cast<size_t>(frame), static_cast<BYTE>(frame)));
      s.mediaTime = {{frame, frame + 1}};
      ASSERT_EQ(source_->Push(s), S_OK);
      EXPECT_EQ(ReadFile(dir_ / c.folder / ("scenechange_" + std::to_string(frame) + ".jpg")), s.data);
    }
    CSamplePushSource::Sample unnumbered = At(0, Bytes(10, 1));
    EXPECT_EQ(source_->Push(unnumbered), VFW_E_MEDIA_TIME_NOT_SET);
    EXPECT_EQ(source_->PushEndOfStream(), S_OK);
    EXPECT_EQ(NextEvent(), EC_COMPLETE);
    TearDown();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
}

// A disk that fills up (VLX_FILEWRITER_DISK_FULL: the bytes the writers may
// add, and after how many failed writes the space comes back): a write that
// does not fit fails as a full disk does and leaves the file as it was, not
// with the part that fitted; rewriting bytes within the file needs no space.
TEST_F(FileWriterTest, AFullDiskFailsTheWriteAndLeavesTheFileAsItWas) {
  struct Step {
    REFERENCE_TIME at;
    size_t bytes;
    HRESULT result;
    uint64_t sizeAfter;
  };
  constexpr HRESULT kDiskFull = HRESULT_FROM_WIN32(112);
  const Step steps[] = {
      {0, 60, S_OK, 60},         // 40 bytes left
      {60, 50, kDiskFull, 60},   // 40 of 50 would fit: none stay (first failure)
      {0, 60, S_OK, 60},         // an overwrite takes no space
      {60, 40, S_OK, 100},       // the last 40 bytes
      {100, 1, kDiskFull, 100},  // second failure: the space comes back after it
      {100, 30, S_OK, 130},
  };
  ASSERT_EQ(setenv("VLX_FILEWRITER_DISK_FULL", "100:2", 1), 0);
  const fs::path file = dir_ / "full.bin";
  Build(MEDIASUBTYPE_NULL, file.wstring());
  ASSERT_EQ(control_->Run(), S_OK);
  std::vector<BYTE> expected;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    const auto data = Bytes(step.bytes, static_cast<BYTE>(i * 40));
    EXPECT_EQ(source_->Push(At(step.at, data)), step.result);
    if (step.result == S_OK) {
      if (expected.size() < step.at + data.size()) expected.resize(step.at + data.size());
      std::copy(data.begin(), data.end(), expected.begin() + step.at);
    }
    EXPECT_EQ(fs::file_size(file), step.sizeAfter);
    EXPECT_EQ(ReadFile(file), expected);
  }
  unsetenv("VLX_FILEWRITER_DISK_FULL");
}

// A thumbnail that does not fit leaves no file behind; the ones written stay.
TEST_F(FileWriterTest, AThumbnailThatCannotBeWrittenIsRemoved) {
  ASSERT_EQ(setenv("VLX_FILEWRITER_DISK_FULL", "500", 1), 0);
  fs::create_directories(dir_ / "Clip001");
  Build(MEDIASUBTYPE_IJPG, PathOf("Clip001"));
  ASSERT_EQ(control_->Run(), S_OK);
  const struct {
    LONGLONG frame;
    size_t bytes;
    HRESULT result;
  } cases[] = {{1, 400, S_OK}, {61, 400, HRESULT_FROM_WIN32(112)}, {121, 100, S_OK}};
  for (const auto& c : cases) {
    auto s = At(0, Bytes(c.bytes, static_cast<BYTE>(c.frame)));
    s.mediaTime = {{c.frame, c.frame + 1}};
    EXPECT_EQ(source_->Push(s), c.result) << c.frame;
    const fs::path jpeg = dir_ / "Clip001" / ("scenechange_" + std::to_string(c.frame) + ".jpg");
    if (c.result == S_OK) {
      EXPECT_EQ(ReadFile(jpeg), s.data) << c.frame;
    } else {
      EXPECT_FALSE(fs::exists(jpeg)) << c.frame;
    }
  }
  unsetenv("VLX_FILEWRITER_DISK_FULL");
}

}  // namespace
