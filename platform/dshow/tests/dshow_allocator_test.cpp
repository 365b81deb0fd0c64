// The memory allocator and its samples: granted properties, commit and
// decommit, waiting and not waiting for buffers, prefixes, and the sample's
// properties (IMediaSample and IMediaSample2).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "win/dshow/allocator.h"
#include "win/dshow/uuids.h"

namespace {

using namespace std::chrono_literals;

// A generous bound for calls that must not block: a call that hangs fails the
// test instead of hanging it.
constexpr auto kNoHang = 10s;

struct DshowAllocator : ::testing::Test {
  void SetUp() override { ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK); }
  void TearDown() override {
    if (alloc) alloc->Release();
  }
  HRESULT Configure(LONG count, LONG size, LONG align, LONG prefix, ALLOCATOR_PROPERTIES* granted = nullptr) {
    ALLOCATOR_PROPERTIES req{count, size, align, prefix}, act{};
    HRESULT hr = alloc->SetProperties(&req, &act);
    if (granted) *granted = act;
    return hr;
  }
  IMediaSample* Get(DWORD flags = 0) {
    IMediaSample* s = nullptr;
    EXPECT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, flags), S_OK);
    return s;
  }
  IMemAllocator* alloc = nullptr;
};

TEST_F(DshowAllocator, GrantsRoundedPropertiesAndAlignsData) {
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_EQ(Configure(3, 1001, 16, 8, &granted), S_OK);
  // Prefix plus buffer are rounded up to the alignment: 8 + 1001 -> 1024.
  EXPECT_EQ(granted.cBuffers, 3);
  EXPECT_EQ(granted.cbBuffer, 1016);
  EXPECT_EQ(granted.cbAlign, 16);
  EXPECT_EQ(granted.cbPrefix, 8);
  ALLOCATOR_PROPERTIES now{};
  ASSERT_EQ(alloc->GetProperties(&now), S_OK);
  EXPECT_EQ(std::memcmp(&now, &granted, sizeof(now)), 0);

  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* s = Get();
  BYTE* p = nullptr;
  ASSERT_EQ(s->GetPointer(&p), S_OK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(s->GetSize(), 1016);
  std::memset(p, 0x5A, 1016);  // the whole granted size is usable
  s->Release();
}

TEST_F(DshowAllocator, RefusesBadPropertiesAndChangesWhileInUse) {
  for (LONG align : {0, 3, 6, -4}) EXPECT_EQ(Configure(2, 100, align, 0), VFW_E_BADALIGN) << align;
  EXPECT_EQ(Configure(-1, 100, 1, 0), E_INVALIDARG);
  EXPECT_EQ(Configure(1, 100, 1, -8), E_INVALIDARG);
  EXPECT_EQ(Configure(1, 0x7FFFFFF0, 64, 64), E_INVALIDARG);  // would not fit a LONG
  EXPECT_EQ(alloc->Commit(), VFW_E_SIZENOTSET);                // nothing usable was set
  ASSERT_EQ(Configure(0, 100, 1, 0), S_OK);
  EXPECT_EQ(alloc->Commit(), VFW_E_SIZENOTSET);

  ASSERT_EQ(Configure(2, 100, 1, 0), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  EXPECT_EQ(Configure(4, 100, 1, 0), VFW_E_ALREADY_COMMITTED);
  IMediaSample* held = Get();
  ASSERT_EQ(alloc->Decommit(), S_OK);
  EXPECT_EQ(Configure(4, 100, 1, 0), VFW_E_BUFFERS_OUTSTANDING);
  held->Release();
  EXPECT_EQ(Configure(4, 100, 1, 0), S_OK);
}

TEST_F(DshowAllocator, NoWaitFailsAtOnceWithTimeoutWhenAllBuffersAreOut) {
  ASSERT_EQ(Configure(3, 64, 1, 0), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  std::vector<IMediaSample*> out;
  for (int i = 0; i < 3; ++i) out.push_back(Get(AM_GBF_NOWAIT));
  EXPECT_NE(out[0], out[1]);
  EXPECT_NE(out[1], out[2]);

  auto attempt = std::async(std::launch::async, [&] {
    IMediaSample* s = reinterpret_cast<IMediaSample*>(1);
    HRESULT hr = alloc->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT);
    return std::make_pair(hr, s);
  });
  ASSERT_EQ(attempt.wait_for(kNoHang), std::future_status::ready) << "GetBuffer with AM_GBF_NOWAIT waited";
  auto [hr, s] = attempt.get();
  EXPECT_EQ(hr, VFW_E_TIMEOUT);
  EXPECT_EQ(s, nullptr);

  // A released sample is the next one handed out.
  IMediaSample* back = out.back();
  out.pop_back();
  back->Release();
  IMediaSample* again = Get(AM_GBF_NOWAIT);
  EXPECT_EQ(again, back);
  again->Release();
  for (auto* o : out) o->Release();
}

TEST_F(DshowAllocator, ReleasedSampleWakesAWaiter) {
  ASSERT_EQ(Configure(1, 64, 1, 0), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* first = Get();
  auto waiter = std::async(std::launch::async, [&] {
    IMediaSample* s = nullptr;
    HRESULT hr = alloc->GetBuffer(&s, nullptr, nullptr, 0);
    return std::make_pair(hr, s);
  });
  // The waiter cannot have a buffer while the only one is held.
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  first->Release();
  ASSERT_EQ(waiter.wait_for(kNoHang), std::future_status::ready);
  auto [hr, s] = waiter.get();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(s, first);
  s->Release();
}

// The release callback: told once per sample that comes back, after it is
// free again (so a producer woken by it finds the buffer), and no more once removed.
TEST_F(DshowAllocator, ReleaseCallbackIsToldOfEverySampleThatComesBack) {
  struct Notify : IMemAllocatorNotifyCallbackTemp {
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (riid != IID_IUnknown && riid != IID_IMemAllocatorNotifyCallbackTemp) return E_NOINTERFACE;
      *ppv = this;
      AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    STDMETHODIMP NotifyRelease() override {
      LONG free = -1;
      callback->GetFreeCount(&free);
      freeWhenTold.push_back(free);
      return S_OK;
    }
    IMemAllocatorCallbackTemp* callback = nullptr;
    std::atomic<int> refs{0};
    std::vector<LONG> freeWhenTold;
  } notify;
  ASSERT_EQ(Configure(2, 64, 1, 0), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  ASSERT_EQ(alloc->QueryInterface(IID_IMemAllocatorCallbackTemp, reinterpret_cast<void**>(&notify.callback)), S_OK);
  ASSERT_EQ(notify.callback->SetNotify(&notify), S_OK);
  EXPECT_EQ(notify.refs, 1);
  IMediaSample* a = Get(AM_GBF_NOWAIT);
  IMediaSample* b = Get(AM_GBF_NOWAIT);
  LONG free = -1;
  ASSERT_EQ(notify.callback->GetFreeCount(&free), S_OK);
  EXPECT_EQ(free, 0);
  EXPECT_TRUE(notify.freeWhenTold.empty());
  a->Release();
  b->Release();
  EXPECT_EQ(notify.freeWhenTold, (std::vector<LONG>{1, 2}));
  ASSERT_EQ(notify.callback->SetNotify(nullptr), S_OK);
  EXPECT_EQ(notify.refs, 0);
  Get(AM_GBF_NOWAIT)->Release();
  EXPECT_EQ(notify.freeWhenTold.size(), 2u);
  notify.callback->Release();
}

TEST_F(DshowAllocator, DecommitFailsWaitersAndLaterRequests) {
  ASSERT_EQ(Configure(1, 64, 1, 0), S_OK);
  EXPECT_EQ(alloc->Decommit(), S_OK);  // not committed: nothing to do
  IMediaSample* none = nullptr;
  EXPECT_EQ(alloc->GetBuffer(&none, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* held = Get();
  auto waiter = std::async(std::launch::async, [&] {
    IMediaSample* s = nullptr;
    return alloc->GetBuffer(&s, nullptr, nullptr, 0);
  });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  ASSERT_EQ(alloc->Decommit(), S_OK);
  ASSERT_EQ(waiter.wait_for(kNoHang), std::future_status::ready);
  EXPECT_EQ(waiter.get(), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(alloc->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);

  // The held sample stays usable until it is released (its memory goes then).
  BYTE* p = nullptr;
  held->GetPointer(&p);
  std::memset(p, 0x77, 64);
  held->Release();
  // Committing again gives working buffers.
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* fresh = Get(AM_GBF_NOWAIT);
  fresh->GetPointer(&p);
  std::memset(p, 0x11, 64);
  fresh->Release();
}

TEST_F(DshowAllocator, RecommitWhileSamplesAreOutKeepsThem) {
  ASSERT_EQ(Configure(2, 64, 1, 0), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* held = Get();
  ASSERT_EQ(alloc->Decommit(), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);  // cancels the pending decommit
  IMediaSample* other = Get(AM_GBF_NOWAIT);
  EXPECT_NE(other, held);
  held->Release();
  other->Release();
  IMediaSample* a = Get(AM_GBF_NOWAIT);
  IMediaSample* b = Get(AM_GBF_NOWAIT);
  a->Release();
  b->Release();
}

TEST_F(DshowAllocator, EachSampleOwnsItsPrefix) {
  constexpr int kCount = 5;
  constexpr LONG kSize = 256;
  ASSERT_EQ(Configure(kCount, kSize, 1, 8), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  std::vector<IMediaSample*> samples;
  for (int i = 0; i < kCount; ++i) samples.push_back(Get(AM_GBF_NOWAIT));
  // Write every prefix, then fill every data area completely: no write may
  // reach another sample's prefix.
  for (int i = 0; i < kCount; ++i) {
    BYTE* p = nullptr;
    samples[i]->GetPointer(&p);
    for (int k = 0; k < 8; ++k) p[k - 8] = static_cast<BYTE>(0xC0 + i * 8 + k);
  }
  for (int i = 0; i < kCount; ++i) {
    BYTE* p = nullptr;
    samples[i]->GetPointer(&p);
    std::memset(p, 0xEE, kSize);
  }
  for (int i = 0; i < kCount; ++i) {
    BYTE* p = nullptr;
    samples[i]->GetPointer(&p);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(p[k - 8], static_cast<BYTE>(0xC0 + i * 8 + k)) << i << "/" << k;
  }
  for (auto* s : samples) s->Release();
}

TEST_F(DshowAllocator, SamplesKeepTheirAllocatorAlive) {
  ASSERT_EQ(Configure(2, 64, 1, 8), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* s = Get();
  alloc->Release();  // the caller's reference goes; the sample still holds one
  alloc = nullptr;
  BYTE* p = nullptr;
  s->GetPointer(&p);
  std::memset(p - 8, 0x42, 72);
  EXPECT_EQ(s->Release(), 0u);  // the allocator goes with its last sample
}

TEST_F(DshowAllocator, ConcurrentUsersNeverShareASample) {
  ASSERT_EQ(Configure(2, 32, 1, 0), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  std::atomic<int> failures{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        IMediaSample* s = nullptr;
        if (alloc->GetBuffer(&s, nullptr, nullptr, 0) != S_OK) {
          ++failures;
          continue;
        }
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memset(p, t, 32);
        for (int k = 0; k < 32; ++k)
          if (p[k] != t) ++failures;
        s->Release();
      }
    });
  }
  for (auto& u : users) u.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- Sample properties ----------------------------------------------------------------

struct DshowSample : DshowAllocator {
  void SetUp() override {
    DshowAllocator::SetUp();
    ASSERT_EQ(Configure(1, 100, 1, 8), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    sample = Get();
    ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)), S_OK);
  }
  void TearDown() override {
    if (sample2) sample2->Release();
    if (sample) sample->Release();
    DshowAllocator::TearDown();
  }
  AM_SAMPLE2_PROPERTIES Props() {
    AM_SAMPLE2_PROPERTIES p{};
    EXPECT_EQ(sample2->GetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p)), S_OK);
    return p;
  }
  IMediaSample* sample = nullptr;
  IMediaSample2* sample2 = nullptr;
};

TEST_F(DshowSample, ActualLengthStaysWithinTheBuffer) {
  EXPECT_EQ(sample->SetActualDataLength(100), S_OK);
  EXPECT_EQ(sample->SetActualDataLength(40), S_OK);
  EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->GetActualDataLength(), 40);
}

TEST_F(DshowSample, TimesAndMediaTimes) {
  REFERENCE_TIME s = 0, e = 0;
  EXPECT_EQ(sample->GetTime(&s, &e), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME start = 4000, stop = 4400;
  ASSERT_EQ(sample->SetTime(&start, &stop), S_OK);
  EXPECT_EQ(sample->GetTime(&s, &e), S_OK);
  EXPECT_EQ(s, 4000);
  EXPECT_EQ(e, 4400);
  ASSERT_EQ(sample->SetTime(&start, nullptr), S_OK);
  EXPECT_EQ(sample->GetTime(&s, &e), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(e, 4001);
  ASSERT_EQ(sample->SetTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample->GetTime(&s, &e), VFW_E_SAMPLE_TIME_NOT_SET);

  LONGLONG ms = 0, me = 0;
  EXPECT_EQ(sample->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
  LONGLONG a = 7, b = 8;
  EXPECT_EQ(sample->SetMediaTime(&a, nullptr), E_POINTER);
  ASSERT_EQ(sample->SetMediaTime(&a, &b), S_OK);
  EXPECT_EQ(sample->GetMediaTime(&ms, &me), S_OK);
  EXPECT_EQ(ms, 7);
  EXPECT_EQ(me, 8);
  ASSERT_EQ(sample->SetMediaTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
}

TEST_F(DshowSample, MediaTypeIsCopiedInAndOut) {
  AM_MEDIA_TYPE* none = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(sample->GetMediaType(&none), S_FALSE);
  EXPECT_EQ(none, nullptr);
  CMediaType mt(&MEDIATYPE_Audio);
  BYTE* f = mt.AllocFormatBuffer(18);
  f[0] = 0x01;
  ASSERT_EQ(sample->SetMediaType(&mt), S_OK);
  mt.Format()[0] = 0x02;  // the sample keeps its own copy
  AM_MEDIA_TYPE* got = nullptr;
  ASSERT_EQ(sample->GetMediaType(&got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->majortype, MEDIATYPE_Audio);
  EXPECT_EQ(got->pbFormat[0], 0x01);
  DeleteMediaType(got);
  EXPECT_TRUE(Props().dwSampleFlags & AM_SAMPLE_TYPECHANGED);
  ASSERT_EQ(sample->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
}

TEST_F(DshowSample, PropertiesReflectTheSample) {
  REFERENCE_TIME start = 10, stop = 20;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(TRUE);
  sample->SetActualDataLength(33);
  AM_SAMPLE2_PROPERTIES p = Props();
  EXPECT_EQ(p.cbData, sizeof(p));
  EXPECT_EQ(p.dwSampleFlags, AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT |
                                 AM_SAMPLE_DATADISCONTINUITY);
  EXPECT_EQ(p.lActual, 33);
  EXPECT_EQ(p.tStart, 10);
  EXPECT_EQ(p.tStop, 20);
  EXPECT_EQ(p.cbBuffer, 100);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  EXPECT_EQ(p.pbBuffer, data);
  EXPECT_EQ(p.pMediaType, nullptr);

  // A short read fills only what it asks for.
  BYTE buf[16];
  std::memset(buf, 0xCD, sizeof(buf));
  ASSERT_EQ(sample2->GetProperties(8, buf), S_OK);
  DWORD cbData;
  std::memcpy(&cbData, buf, 4);
  EXPECT_EQ(cbData, 8u);
  EXPECT_EQ(buf[8], 0xCD);
  EXPECT_EQ(sample2->GetProperties(0, nullptr), S_OK);
}

TEST_F(DshowSample, ShortFormSetsOnlyTheTypeSpecificFlags) {
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(50);
  DWORD shortForm[2] = {8, 0x20};
  ASSERT_EQ(sample2->SetProperties(8, reinterpret_cast<const BYTE*>(shortForm)), S_OK);
  AM_SAMPLE2_PROPERTIES p = Props();
  EXPECT_EQ(p.dwTypeSpecificFlags, 0x20u);
  EXPECT_EQ(p.dwSampleFlags, AM_SAMPLE_SPLICEPOINT);
  EXPECT_EQ(p.lActual, 50);

  // A block whose cbData claims more than was passed is refused.
  DWORD lying[2] = {12, 0x30};
  EXPECT_EQ(sample2->SetProperties(8, reinterpret_cast<const BYTE*>(lying)), E_INVALIDARG);
  EXPECT_EQ(sample2->SetProperties(4, reinterpret_cast<const BYTE*>(shortForm)), E_INVALIDARG);
  EXPECT_EQ(Props().dwTypeSpecificFlags, 0x20u);
}

TEST_F(DshowSample, FullFormIsCheckedBeforeAnythingChanges) {
  AM_SAMPLE2_PROPERTIES p = Props();
  p.dwTypeSpecificFlags = 0x10;
  p.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_PREROLL;
  p.tStart = 555;
  p.lActual = 101;  // past the buffer
  EXPECT_EQ(sample2->SetProperties(sizeof(p), reinterpret_cast<const BYTE*>(&p)), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(Props().dwTypeSpecificFlags, 0u);
  EXPECT_EQ(sample->IsPreroll(), S_FALSE);

  p.lActual = 60;
  p.pbBuffer = p.pbBuffer + 1;  // not this sample's buffer
  EXPECT_EQ(sample2->SetProperties(sizeof(p), reinterpret_cast<const BYTE*>(&p)), E_INVALIDARG);

  p.pbBuffer = p.pbBuffer - 1;
  ASSERT_EQ(sample2->SetProperties(sizeof(p), reinterpret_cast<const BYTE*>(&p)), S_OK);
  EXPECT_EQ(sample->IsPreroll(), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 60);
  REFERENCE_TIME s = 0, e = 0;
  EXPECT_EQ(sample->GetTime(&s, &e), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(s, 555);
}

TEST_F(DshowSample, ReleasedSampleComesBackClean) {
  REFERENCE_TIME start = 1, stop = 2;
  LONGLONG ms = 3, me = 4;
  sample->SetTime(&start, &stop);
  sample->SetMediaTime(&ms, &me);
  sample->SetSyncPoint(TRUE);
  sample->SetPreroll(TRUE);
  sample->SetDiscontinuity(TRUE);
  CMediaType mt(&MEDIATYPE_Video);
  sample->SetMediaType(&mt);
  DWORD shortForm[2] = {8, 0x30};
  sample2->SetProperties(8, reinterpret_cast<const BYTE*>(shortForm));
  sample2->Release();
  sample2 = nullptr;
  IMediaSample* old = sample;
  sample->Release();
  sample = Get(AM_GBF_NOWAIT);  // the only buffer: the same sample again
  ASSERT_EQ(sample, old);
  ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)), S_OK);
  AM_SAMPLE2_PROPERTIES p = Props();
  EXPECT_EQ(p.dwSampleFlags, 0u);
  EXPECT_EQ(p.dwTypeSpecificFlags, 0u);
  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  EXPECT_EQ(sample->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
}

}  // namespace
