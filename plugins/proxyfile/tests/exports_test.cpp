// The plug-in library as the framework finds it: four exports by name.
#include <gtest/gtest.h>

#include "vlx/IVlxFilePlugIn.h"
#include "win/libloader.h"

namespace {

// Casts the named export to Fn. A name the library does not export yields null, which the ASSERT
// below catches.
template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

TEST(KestivaExports, TypesAccessorAndCreationArguments) {
  HMODULE module = LoadLibraryA(VLX_COMLIB_KESTIVA);
  ASSERT_NE(module, nullptr);
  auto getType = Export<VlxGetFilePluginTypeFn>(module, kVlxGetFilePluginTypeExport);
  auto getFileType = Export<VlxGetFilePluginFileTypeFn>(module, kVlxGetFilePluginFileTypeExport);
  auto setAccessor = Export<SetFilePerfCounterAccessorFn>(module, kSetFilePerfCounterAccessorExport);
  auto create = Export<VlxCreateFilePluginFn>(module, kVlxCreateFilePluginExport);
  ASSERT_TRUE(getType && getFileType && setAccessor && create);

  EXPECT_EQ(getType(), 1);
  struct Case {
    int index;
    HRESULT hr;
    int value;
  };
  // Indices 0 and 1 succeed with 0xC001 and 1. Index 2 returns S_FALSE and -1 returns
  // E_INVALIDARG, and both leave the -7 preset untouched.
  for (const Case& c : {Case{0, S_OK, 0xC001}, Case{1, S_OK, 1}, Case{2, S_FALSE, -7}, Case{-1, E_INVALIDARG, -7}}) {
    int value = -7;
    EXPECT_EQ(getFileType(c.index, &value), c.hr) << c.index;
    EXPECT_EQ(value, c.value) << c.index;
  }
  int marker = 0;
  // The accessor setter is expected to hand back the very pointer it was given.
  EXPECT_EQ(setAccessor(&marker), &marker);
  // Creation with every count zero and every pointer null must be refused with E_INVALIDARG.
  EXPECT_EQ(create(L"/tmp/Clip/proxy.mp4", 0, 0, 0, 0, 0, 0, nullptr, nullptr), E_INVALIDARG);
  FreeLibrary(module);
}

}  // namespace
