// Small helpers for the DirectShow tests: an owning interface pointer and
// shortcuts for creating filters and finding pins.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "testfilters.h"
#include "win/dshow/streams.h"

namespace dshowtest {

// Owns one reference to an interface: Reset and the destructor call Release once and null the
// pointer, so a second Reset does nothing. Copying is deleted and a move leaves the source null,
// so each reference is released exactly once. operator& hands out the raw slot so that
// out-parameters (QueryInterface, FindPin, object creation) write into it directly. It does not
// release a held pointer first; each helper below applies it to a fresh, empty Ptr.
template <typename I>
struct Ptr {
  I* p = nullptr;
  Ptr() = default;
  explicit Ptr(I* raw) : p(raw) {}
  Ptr(Ptr&& other) noexcept : p(other.p) { other.p = nullptr; }
  Ptr& operator=(Ptr&& other) noexcept {
    // std::addressof is needed because operator& is overloaded to return I**, so &other would not
    // give the Ptr's own address.
    if (this != std::addressof(other)) {
      // Releases the reference this Ptr already holds before it takes over other's, so the old one
      // is not lost.
      Reset();
      p = other.p;
      other.p = nullptr;
    }
    return *this;
  }
  ~Ptr() { Reset(); }
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  void Reset() {
    if (p) p->Release();
    p = nullptr;
  }
  I* operator->() const { return p; }
  I** operator&() { return &p; }
  // Lets a Ptr go where a raw I* parameter is expected; no reference is added, and the Ptr keeps
  // ownership.
  operator I*() const { return p; }
};

template <typename I>
Ptr<I> Query(IUnknown* unk, REFIID iid) {
  Ptr<I> out;
  // EXPECT rather than ASSERT: a failed query is recorded and the test goes on, and the returned
  // Ptr holds whatever QueryInterface left, which COM rules make null.
  EXPECT_EQ(unk->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

inline Ptr<IBaseFilter> Make(LPFNNewCOMObject create) {
  Ptr<IBaseFilter> f;
  // The null second argument creates the filter with no outer object.
  EXPECT_EQ(vlx::com::CreateInstanceFromNew(create, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f)), S_OK);
  return f;
}

inline Ptr<IPin> Pin(IBaseFilter* f, const wchar_t* id) {
  Ptr<IPin> pin;
  EXPECT_EQ(f->FindPin(id, &pin), S_OK) << "pin id given as wide text";
  return pin;
}

// Polls until done() or the (generous) limit; false on time-out.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  // done() is checked before the clock, so a condition that becomes true during the last 2 ms
  // sleep still counts as success. steady_clock keeps changes to the wall clock from moving the
  // deadline.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Checks what the sink recorded for n samples of the test pattern.
inline void ExpectPattern(ITestSink* sink, LONG n, LONG cbBuffer, bool prefix) {
  // ASSERT returns from this helper on a count mismatch, so the loop never asks for records the
  // sink does not have.
  ASSERT_EQ(sink->ReceivedCount(), n);
  for (LONG i = 0; i < n; ++i) {
    TestSampleRecord r{};
    ASSERT_EQ(sink->GetRecord(i, &r), S_OK);
    EXPECT_EQ(r.mediaResult, S_OK);
    // Sample i spans media times i to i+1 and stream times i*kDuration to (i+1)*kDuration; for i =
    // 2 that is media 2..3 and times 2k..3k.
    EXPECT_EQ(r.mediaStart, i);
    EXPECT_EQ(r.mediaStop, i + 1);
    EXPECT_EQ(r.timeResult, S_OK);
    EXPECT_EQ(r.tStart, i * testpattern::kDuration);
    EXPECT_EQ(r.tStop, (i + 1) * testpattern::kDuration);
    // Comparing the BOOL with FALSE makes any nonzero value count as set; streaming i tags the
    // failure with the sample index.
    EXPECT_EQ(r.sync != FALSE, testpattern::Sync(i)) << i;
    EXPECT_EQ(r.preroll != FALSE, testpattern::Preroll(i)) << i;
    EXPECT_EQ(r.discontinuity != FALSE, testpattern::Discontinuity(i)) << i;
    EXPECT_EQ(r.typeFlags, testpattern::TypeFlags(i)) << i;
    EXPECT_EQ(r.length, testpattern::Length(i, cbBuffer));
    EXPECT_TRUE(r.dataMatches) << i;
    // Only when prefix is asked for are the first 8 recorded bytes compared with the pattern's own
    // prefix for sample i.
    if (prefix) {
      BYTE expected[8];
      testpattern::Prefix(i, expected);
      EXPECT_EQ(std::memcmp(r.prefix, expected, 8), 0) << i;
    }
  }
}

}  // namespace dshowtest
