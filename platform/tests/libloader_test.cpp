// LoadLibrary finds libraries by absolute path or in the program's own folder,
// never in the current directory; handles are counted and checked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "vlxtest/machine.h"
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

}  // namespace
