// A library for the loader tests: one export, a load count that tells a
// fresh load from a reused one, and an initialiser that leaves a mark (the
// file VLX_LOADER_TEST_MARK names) to show that loading ran its code.
#include <atomic>
#include <cstdlib>
#include <fstream>

namespace {
std::atomic<int> g_calls{0};

__attribute__((constructor)) void LeaveMark() {
  if (const char* mark = std::getenv("VLX_LOADER_TEST_MARK")) std::ofstream(mark, std::ios::app) << "loaded\n";
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int VlxLoaderTestCalls() { return ++g_calls; }
