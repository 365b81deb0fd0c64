// A library for the loader tests: one export, and a load count that tells a
// fresh load from a reused one.
#include <atomic>

namespace {
std::atomic<int> g_calls{0};
}

extern "C" __attribute__((visibility("default"))) int VlxLoaderTestCalls() { return ++g_calls; }
