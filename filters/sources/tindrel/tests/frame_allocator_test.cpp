// The video pin's allocator and its memory-less samples, on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FrameAllocator.h"
#include "SourceTestSupport.h"
#include "win/dshow/mtype.h"
#include "win/kernel.h"

namespace {

using sourcetest::Log;

class FrameAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    alloc_ = new CFrameAllocator(&hr);
    alloc_->AddRef();
    ASSERT_EQ(hr, S_OK);
  }
  void TearDown() override { alloc_->Release(); }

  HRESULT Configure(LONG buffers, LONG align = 1) {
    ALLOCATOR_PROPERTIES request{buffers, 0, align, 0};
    ALLOCATOR_PROPERTIES actual{};
    return alloc_->SetProperties(&request, &actual);
  }

  CFrameAllocator* alloc_ = nullptr;
  Log log_;
};

TEST_F(FrameAllocatorTest, AcceptsOnlyAlignmentOne) {
  EXPECT_EQ(Configure(4, 4), VFW_E_BADALIGN);
  EXPECT_EQ(log_.Count(L"Alignment requested was 0x4, not 1", sourcetest::kLevelError), 1u);
  EXPECT_EQ(Configure(4), S_OK);
  IMediaSample* none = nullptr;
  EXPECT_EQ(alloc_->GetBuffer(&none, nullptr, nullptr, 0), E_NOTIMPL);
  CFrameSample* sample = nullptr;
  BYTE byte = 0;
  EXPECT_EQ(alloc_->GetFrameSample(&sample, &byte, 1), VFW_E_NOT_COMMITTED);
}

TEST_F(FrameAllocatorTest, SamplePointsAtTheGivenBytesAndHandsOutCopiesOfItsType) {
  ASSERT_EQ(Configure(2), S_OK);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  BYTE payload[16] = {1, 2, 3};
  CFrameSample* sample = nullptr;
  ASSERT_EQ(alloc_->GetFrameSample(&sample, payload, 16), S_OK);
  BYTE* p = nullptr;
  ASSERT_EQ(sample->GetPointer(&p), S_OK);
  EXPECT_EQ(p, payload);
  EXPECT_EQ(sample->GetSize(), 0);
  EXPECT_EQ(sample->GetActualDataLength(), 16);
  LONGLONG a = 6, b = 7;
  ASSERT_EQ(sample->SetMediaTime(&a, &b), S_OK);
  REFERENCE_TIME s = 0, e = 0;
  EXPECT_EQ(sample->GetTime(&s, &e), S_OK);
  EXPECT_EQ(s, 6);
  EXPECT_EQ(e, 7);
  const DWORD props[2] = {8, 0x20};
  EXPECT_EQ(sample->SetProperties(sizeof props, reinterpret_cast<const BYTE*>(props)), S_OK);
  EXPECT_EQ(sample->SetProperties(4, reinterpret_cast<const BYTE*>(props)), E_NOTIMPL);
  AM_SAMPLE2_PROPERTIES got{};
  EXPECT_EQ(sample->GetProperties(sizeof got - 1, reinterpret_cast<BYTE*>(&got)), E_INVALIDARG);
  ASSERT_EQ(sample->GetProperties(sizeof got, reinterpret_cast<BYTE*>(&got)), S_OK);
  EXPECT_EQ(got.cbData, sizeof got);
  EXPECT_EQ(got.dwTypeSpecificFlags, 0x20u);
  // What GetProperties reports agrees with IsSyncPoint and GetMediaType.
  EXPECT_EQ(sample->IsSyncPoint(), S_OK);
  EXPECT_EQ(got.dwSampleFlags, AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT);
  EXPECT_EQ(got.pMediaType, nullptr);
  EXPECT_EQ(got.lActual, 16);
  EXPECT_EQ(got.pbBuffer, payload);

  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  EXPECT_EQ(type, nullptr);
  CMediaType attached;
  attached.SetType(&MEDIATYPE_Video);
  const BYTE format[4] = {9, 8, 7, 6};
  ASSERT_TRUE(attached.SetFormat(format, sizeof format));
  ASSERT_EQ(sample->SetMediaType(&attached), S_OK);
  ASSERT_EQ(sample->GetMediaType(&type), S_OK);
  ASSERT_NE(type, nullptr);
  EXPECT_NE(static_cast<void*>(type), static_cast<void*>(&attached)) << "the receiver frees what it gets";
  EXPECT_NE(type->pbFormat, attached.Format());
  EXPECT_EQ(type->cbFormat, 4u);
  DeleteMediaType(type);
  ASSERT_EQ(sample->GetProperties(sizeof got, reinterpret_cast<BYTE*>(&got)), S_OK);
  EXPECT_EQ(got.dwSampleFlags, AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TYPECHANGED);
  ASSERT_NE(got.pMediaType, nullptr);
  EXPECT_EQ(got.pMediaType->majortype, MEDIATYPE_Video);
  EXPECT_EQ(got.pMediaType->cbFormat, 4u);

  // Back to the allocator at the last release, without its type.
  EXPECT_EQ(alloc_->FreeCount(), 1);
  sample->Release();
  EXPECT_EQ(alloc_->FreeCount(), 2);
  ASSERT_EQ(alloc_->GetFrameSample(&sample, payload, 1), S_OK);
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  sample->Release();
  EXPECT_EQ(alloc_->Decommit(), S_OK);
}

TEST_F(FrameAllocatorTest, CallerWaitsWhileEverySampleIsOutAndDecommitEndsTheWait) {
  ASSERT_EQ(Configure(2), S_OK);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  BYTE payload[4] = {};
  CFrameSample* held[2] = {};
  ASSERT_EQ(alloc_->GetFrameSample(&held[0], payload, 4), S_OK);
  ASSERT_EQ(alloc_->GetFrameSample(&held[1], payload, 4), S_OK);
  EXPECT_EQ(Configure(2), VFW_E_ALREADY_COMMITTED);

  std::atomic<bool> got{false};
  CFrameSample* third = nullptr;
  std::thread waiter([&] {
    EXPECT_EQ(alloc_->GetFrameSample(&third, payload, 4), S_OK);
    got = true;
  });
  Sleep(50);
  EXPECT_FALSE(got.load());
  held[0]->Release();
  waiter.join();
  EXPECT_TRUE(got.load());
  third->Release();

  // Decommit with a sample out: waiters get VFW_E_NOT_COMMITTED, the sample still comes home.
  std::thread refused([&] {
    CFrameSample* s = nullptr;
    CFrameSample* t = nullptr;
    HRESULT hr = alloc_->GetFrameSample(&s, payload, 4);  // the free one
    EXPECT_EQ(hr, S_OK);
    hr = alloc_->GetFrameSample(&t, payload, 4);  // waits, then refused
    EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
    if (s) s->Release();
  });
  Sleep(50);
  EXPECT_EQ(alloc_->Decommit(), S_OK);
  refused.join();
  EXPECT_EQ(Configure(2), VFW_E_BUFFERS_OUTSTANDING);
  held[1]->Release();
  EXPECT_EQ(alloc_->FreeCount(), 2);
  EXPECT_EQ(Configure(2), S_OK);
}

}  // namespace
