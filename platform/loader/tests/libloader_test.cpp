// LoadLibrary finds libraries by absolute path or in the program's own folder,
// never in the current directory; handles are counted and checked. Only a
// file nobody else can change is loaded, and what loads (or runs) is the very
// file that was checked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "vlx/trustedfile.h"
#include "vlxtest/files.h"
#include "vlxtest/machine.h"
#include "vlxtest/otheruser.h"
#include "win/libloader.h"

namespace {

using CallsFn = int (*)();

int Calls(HMODULE module) {
  FARPROC proc = GetProcAddress(module, "VlxLoaderTestCalls");
  return proc ? reinterpret_cast<CallsFn>(proc)() : -1;
}

bool StillLoaded(const std::string& path) {
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

TEST(LibLoader, FindsABareNameInTheProgramsFolder) {
  const std::string expected = std::filesystem::path(VLX_LOADER_TEST_LIB).parent_path().string();
  EXPECT_EQ(vlx::ProgramFolder(), expected);
  // Each spelling a caller may use for the same library.
  for (const char* name : {"VlxLoaderTest.dll", "VlxLoaderTest", "libVlxLoaderTest.so"}) {
    SCOPED_TRACE(name);
    HMODULE module = LoadLibraryA(name);
    ASSERT_NE(module, nullptr) << vlx::LastLoaderError();
    EXPECT_GT(Calls(module), 0);
    EXPECT_TRUE(FreeLibrary(module));
  }
  HMODULE wide = LoadLibrary(L"VlxLoaderTest.dll");
  ASSERT_NE(wide, nullptr);
  EXPECT_TRUE(FreeLibrary(wide));
  // Other spellings of the stem are not guessed at (only its lower case).
  EXPECT_EQ(LoadLibraryA("VLXLOADERTEST.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(LibLoader, NeverLooksInTheCurrentDirectory) {
  // A library of that name in the current directory is not taken.
  const std::string cwd = vlxtest::MachineDir();
  std::filesystem::copy_file(VLX_LOADER_TEST_LIB, cwd + "/Elsewhere.dll");
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  struct Case {
    const char* name;
    DWORD error;
  };
  const Case cases[] = {
      {"Elsewhere.dll", ERROR_MOD_NOT_FOUND},   {"./Elsewhere.dll", ERROR_INVALID_PARAMETER},
      {"sub/x.so", ERROR_INVALID_PARAMETER},    {"C:\\x\\Elsewhere.dll", ERROR_INVALID_PARAMETER},
      {"", ERROR_INVALID_PARAMETER},            {"/no/such/library.so", ERROR_MOD_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(vlx::LastLoaderError().empty());
  }
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  // The same file is loaded by its absolute path.
  HMODULE module = LoadLibraryA((cwd + "/Elsewhere.dll").c_str());
  ASSERT_NE(module, nullptr) << vlx::LastLoaderError();
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(LibLoader, AFileThatIsNotALibraryFailsWithBadFormat) {
  const std::string path = vlxtest::MachineDir() + "/text.dll";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not a library", f);
  std::fclose(f);
  EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
  EXPECT_NE(vlx::LastLoaderError().find(path), std::string::npos);
}

TEST(LibLoader, CountsLoadsAndUnloadsWithTheLastFree) {
  const std::string path = vlxtest::MachineDir() + "/Counted.dll";
  std::filesystem::copy_file(VLX_LOADER_TEST_LIB, path);
  HMODULE first = LoadLibraryA(path.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Calls(first), 1);
  HMODULE second = LoadLibraryA(path.c_str());
  EXPECT_EQ(second, first);
  EXPECT_EQ(Calls(second), 2);  // the same loaded copy
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_TRUE(StillLoaded(path));
  EXPECT_EQ(Calls(second), 3);
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_FALSE(StillLoaded(path));

  // Handles this layer does not hold are refused, not dereferenced.
  int notAModule = 0;
  EXPECT_FALSE(FreeLibrary(second));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(&notAModule));
  EXPECT_EQ(GetProcAddress(&notAModule, "VlxLoaderTestCalls"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(LibLoader, GetProcAddressFindsExportsByNameOnly) {
  HMODULE module = LoadLibraryA("VlxLoaderTest.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "VlxLoaderTestCalls"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<const char*>(uintptr_t{1})), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(module));
}

// ---- Only files nobody else can change -----------------------------------------------

namespace fs = std::filesystem;
using vlxtest::kNobodyUid;
using vlxtest::kNogroupGid;

// Makes a folder with the given mode and owner (the test runs as root, as CI does).
std::string MakeFolder(const std::string& path, mode_t mode, uid_t owner = ::geteuid()) {
  fs::create_directories(path);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  EXPECT_EQ(::chown(path.c_str(), owner, owner == ::geteuid() ? ::getegid() : kNogroupGid), 0) << path;
  return path;
}

std::string CopyLibrary(const std::string& path, mode_t mode, uid_t owner = ::geteuid()) {
  fs::copy_file(VLX_LOADER_TEST_LIB, path, fs::copy_options::overwrite_existing);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  EXPECT_EQ(::chown(path.c_str(), owner, owner == ::geteuid() ? ::getegid() : kNogroupGid), 0) << path;
  return path;
}

std::string Link(const std::string& target, const std::string& path, uid_t owner = ::geteuid()) {
  fs::create_symlink(target, path);
  EXPECT_EQ(::lchown(path.c_str(), owner, owner == ::geteuid() ? ::getegid() : kNogroupGid), 0) << path;
  return path;
}

TEST(LibLoader, LoadsOnlyAFileNobodyElseCanChangeAndRunsNothingElse) {
  struct Case {
    const char* what;
    // Plants the library below dir (ours, 0755; dir/shared is sticky and open to all) and gives the path to load.
    std::function<std::string(const std::string& dir)> plant;
    DWORD error;       // ERROR_SUCCESS: it loads
    const char* said;  // in LastLoaderError when refused
  };
  const Case cases[] = {
      {"our library in our folder", [](const std::string& d) { return CopyLibrary(d + "/lib.so", 0755); },
       ERROR_SUCCESS, ""},
      {"our library in a shared sticky folder",
       [](const std::string& d) { return CopyLibrary(d + "/shared/lib.so", 0755); }, ERROR_SUCCESS, ""},
      {"our library through a link of ours on the way",
       [](const std::string& d) {
         CopyLibrary(MakeFolder(d + "/real", 0755) + "/lib.so", 0755);
         return Link(d + "/real", d + "/way") + "/lib.so";
       },
       ERROR_SUCCESS, ""},
      {"another user's library in a shared sticky folder",
       [](const std::string& d) { return CopyLibrary(d + "/shared/lib.so", 0755, kNobodyUid); }, ERROR_ACCESS_DENIED,
       "belongs to another user (uid 65534)"},
      {"our library that its group may write", [](const std::string& d) { return CopyLibrary(d + "/lib.so", 0775); },
       ERROR_ACCESS_DENIED, "may be written by its group or others (mode 0775)"},
      {"our library that others may write", [](const std::string& d) { return CopyLibrary(d + "/lib.so", 0757); },
       ERROR_ACCESS_DENIED, "may be written by its group or others (mode 0757)"},
      {"our library in a folder others may write",
       [](const std::string& d) { return CopyLibrary(MakeFolder(d + "/open", 0777) + "/lib.so", 0755); },
       ERROR_ACCESS_DENIED, "/open may be written by its group or others (mode 0777)"},
      {"our library in another user's folder",
       [](const std::string& d) {
         const std::string theirs = MakeFolder(d + "/theirs", 0755);
         CopyLibrary(theirs + "/lib.so", 0755);
         MakeFolder(theirs, 0755, kNobodyUid);
         return theirs + "/lib.so";
       },
       ERROR_ACCESS_DENIED, "/theirs belongs to another user (uid 65534)"},
      {"a link to our library", [](const std::string& d) { return Link(CopyLibrary(d + "/lib.so", 0755), d + "/link.so"); },
       ERROR_ACCESS_DENIED, "link.so is a link"},
      {"a link of another user on the way",
       [](const std::string& d) {
         CopyLibrary(MakeFolder(d + "/real", 0755) + "/lib.so", 0755);
         return Link(d + "/real", d + "/shared/way", kNobodyUid) + "/lib.so";
       },
       ERROR_ACCESS_DENIED, "/shared/way is a link of another user (uid 65534)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeFolder(vlxtest::MachineDir() + "/planted" + std::to_string(n++), 0755);
    MakeFolder(dir + "/shared", 01777);
    const std::string path = c.plant(dir);
    const std::string mark = vlxtest::MachineDir() + "/mark" + std::to_string(n);
    ::setenv("VLX_LOADER_TEST_MARK", mark.c_str(), 1);
    SetLastError(0);
    HMODULE module = LoadLibraryA(path.c_str());
    ::unsetenv("VLX_LOADER_TEST_MARK");
    if (c.error == ERROR_SUCCESS) {
      ASSERT_NE(module, nullptr) << vlx::LastLoaderError();
      EXPECT_GT(Calls(module), 0);
      EXPECT_TRUE(FreeLibrary(module));
      EXPECT_TRUE(fs::exists(mark));
    } else {
      EXPECT_EQ(module, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_NE(vlx::LastLoaderError().find(c.said), std::string::npos) << vlx::LastLoaderError();
      EXPECT_FALSE(fs::exists(mark)) << "the refused library's code ran";
      if (module) FreeLibrary(module);
    }
  }
}

TEST(TrustedFile, WhatLoadsOrRunsIsTheFileThatWasCheckedNotWhatTookItsNameSince) {
  const std::string dir = vlxtest::MachineDir();
  // A library: checked, then another file is renamed over its name.
  const std::string library = CopyLibrary(dir + "/swapped.so", 0755);
  vlx::TrustedFile file;
  std::string why;
  ASSERT_EQ(vlx::OpenTrustedFile(library, &file, &why), ERROR_SUCCESS) << why;
  vlxtest::WriteText(dir + "/impostor.so", "not a library");
  ASSERT_EQ(::rename((dir + "/impostor.so").c_str(), library.c_str()), 0);
  void* handle = vlx::LoadTrustedLibrary(std::move(file), RTLD_NOW | RTLD_LOCAL, &why);
  ASSERT_NE(handle, nullptr) << why;
  EXPECT_NE(::dlsym(handle, "VlxLoaderTestCalls"), nullptr);
  EXPECT_TRUE(vlx::UnloadTrustedLibrary(handle));
  EXPECT_FALSE(vlx::UnloadTrustedLibrary(handle)) << "a handle is balanced once";

  // A program (a script, handed to its interpreter by descriptor): the same.
  const std::string program = dir + "/server.sh";
  vlxtest::WriteText(program, "#!/bin/sh\ntouch " + dir + "/checked-ran\n");
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
  ASSERT_EQ(vlx::OpenTrustedFile(program, &file, &why), ERROR_SUCCESS) << why;
  vlxtest::WriteText(dir + "/other.sh", "#!/bin/sh\ntouch " + dir + "/impostor-ran\n");
  ASSERT_EQ(::chmod((dir + "/other.sh").c_str(), 0700), 0);
  ASSERT_EQ(::rename((dir + "/other.sh").c_str(), program.c_str()), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    vlx::ExecTrustedFile(file, argv, environ);
    ::_exit(127);
  }
  EXPECT_EQ(vlxtest::WaitChild(child), 0);
  EXPECT_TRUE(fs::exists(dir + "/checked-ran"));
  EXPECT_FALSE(fs::exists(dir + "/impostor-ran"));
}

// The loader knows a library by its descriptor's name: that name keeps
// giving the real file while the library is loaded, and a library that
// outlives its unload never hands its name to the next one.
TEST(TrustedFile, ALoadedLibraryKeepsItsOwnNameAndNeverLendsItToAnother) {
  const std::string dir = vlxtest::MachineDir();
  const std::string kept = CopyLibrary(dir + "/kept.so", 0755);
  vlx::TrustedFile file;
  std::string why;
  ASSERT_EQ(vlx::OpenTrustedFile(kept, &file, &why), ERROR_SUCCESS) << why;
  // RTLD_NODELETE: still loaded after its unload, as unique C++ symbols keep a library.
  void* first = vlx::LoadTrustedLibrary(std::move(file), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE, &why);
  ASSERT_NE(first, nullptr) << why;
  auto calls = reinterpret_cast<CallsFn>(::dlsym(first, "VlxLoaderTestCalls"));
  ASSERT_NE(calls, nullptr);
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(calls), &info), 0);
  char real[PATH_MAX];
  ASSERT_NE(::realpath(info.dli_fname, real), nullptr);
  EXPECT_EQ(std::string(real), fs::canonical(kept).string());
  EXPECT_EQ(calls(), 1);
  EXPECT_TRUE(vlx::UnloadTrustedLibrary(first));

  // A second library, loaded after the first one's unload, is itself.
  const std::string next = CopyLibrary(dir + "/next.so", 0755);
  ASSERT_EQ(vlx::OpenTrustedFile(next, &file, &why), ERROR_SUCCESS) << why;
  void* second = vlx::LoadTrustedLibrary(std::move(file), RTLD_NOW | RTLD_LOCAL, &why);
  ASSERT_NE(second, nullptr) << why;
  EXPECT_NE(second, first);
  auto nextCalls = reinterpret_cast<CallsFn>(::dlsym(second, "VlxLoaderTestCalls"));
  ASSERT_NE(nextCalls, nullptr);
  EXPECT_EQ(nextCalls(), 1) << "the first library was handed out again";
  EXPECT_TRUE(vlx::UnloadTrustedLibrary(second));
}

// Loading a library that is already loaded opens it a second time: that
// second descriptor's number, free again at once, must not come to name the
// first library, or the next library opened under that number is the first.
TEST(LibLoader, ALibraryLoadedTwiceLendsNoNameToTheNextOne) {
  const std::string dir = vlxtest::MachineDir();
  const std::string first = CopyLibrary(dir + "/First.dll", 0755);
  const std::string next = CopyLibrary(dir + "/Next.dll", 0755);
  HMODULE a = LoadLibraryA(first.c_str());
  ASSERT_NE(a, nullptr);
  HMODULE again = LoadLibraryA(first.c_str());
  EXPECT_EQ(again, a);
  HMODULE b = LoadLibraryA(next.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a) << "the second library was handed the first one";
  EXPECT_EQ(Calls(a), 1);
  EXPECT_EQ(Calls(b), 1);
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_TRUE(FreeLibrary(a));
}

}  // namespace
