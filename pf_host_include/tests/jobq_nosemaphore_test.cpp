// The queue when its semaphore cannot be created: this test binary replaces
// the platform's CreateSemaphoreW with one that fails while asked to, and
// otherwise forwards to the real one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>

#include "quasset/QuassetCapture.h"
#include "vlx/jobq.h"
#include "win/kernel.h"

namespace {
std::atomic<bool> g_failSemaphores{false};
using CreateSemaphoreFn = HANDLE (*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);
}  // namespace

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (g_failSemaphores) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  static const auto real = reinterpret_cast<CreateSemaphoreFn>(
      dlsym(RTLD_NEXT, "_Z16CreateSemaphoreWP19SECURITY_ATTRIBUTESiiPKw"));
  if (real == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return real(sa, initialCount, maximumCount, name);
}

namespace {

using vlx::jobq::kAborted;

// The constructor's log: the entry point under its name and the error line
// with the semaphore's failure, this header as source and line 29.
void ExpectSemaphoreFailureLogged(const std::vector<QuassetLine>& lines, const std::wstring& entryName) {
  bool entry = false, error = false;
  for (const auto& l : lines) {
    if (l.kind == QuassetLineKind::EntryPoint && l.text == entryName) entry = true;
    if (l.kind == QuassetLineKind::Write && l.text == L"Unable to create job queue semaphore") {
      error = true;
      EXPECT_EQ(l.code, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
      EXPECT_EQ(l.file, L"jobq.h");
      EXPECT_EQ(l.line, 29);
    }
  }
  EXPECT_TRUE(entry) << "no entry point named as the queue's constructor";
  EXPECT_TRUE(error) << "no error line";
}

TEST(JobQueueWithoutSemaphore, WaitsFailAtOncePutsQueueAndReportTheFailure) {
  HANDLE halt = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(halt, nullptr);
  QuassetCaptureBegin();
  g_failSemaphores = true;
  CJobQueue<unsigned int> q(&halt);
  g_failSemaphores = false;
  ExpectSemaphoreFailureLogged(QuassetCaptureTake(), L"CJobQueue<unsigned int,-1>::CJobQueue");
  QuassetCaptureEnd();
  EXPECT_FALSE(q.HasSemaphore());

  unsigned v = 0;
  EXPECT_EQ(q.Get(&v), kAborted);
  EXPECT_EQ(q.Peek(&v), kAborted);
  EXPECT_EQ(q.Wait(nullptr), kAborted);

  // Put appends all the same and returns the release's failure code.
  HRESULT hr = q.Put(1);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(q.GetCount(), 1);
  EXPECT_EQ(q.Get(&v), kAborted);
  EXPECT_EQ(q.GetCount(), 1);
  EXPECT_EQ(q.RemoveHead(), S_OK);
  EXPECT_EQ(q.GetCount(), 0);
  CloseHandle(halt);
}

TEST(JobQueueWithoutSemaphore, TheSampleQueueLogsAndStillConstructs) {
  HANDLE halt = nullptr;
  QuassetCaptureBegin();
  g_failSemaphores = true;
  CJobQueue<IMediaSample*> q(&halt);
  g_failSemaphores = false;
  ExpectSemaphoreFailureLogged(QuassetCaptureTake(), L"CJobQueue<struct IMediaSample *,-1>::CJobQueue");
  QuassetCaptureEnd();
  EXPECT_FALSE(q.HasSemaphore());
  IMediaSample* s = nullptr;
  EXPECT_EQ(q.Get(&s), kAborted);
}

TEST(JobQueueWithoutSemaphore, TheRealSemaphoreIsUsedOtherwise) {
  HANDLE halt = nullptr;
  QuassetCaptureBegin();
  CJobQueue<unsigned int> q(&halt);
  EXPECT_TRUE(QuassetCaptureTake().empty()) << "a working queue logs nothing";
  QuassetCaptureEnd();
  EXPECT_TRUE(q.HasSemaphore());
  ASSERT_EQ(q.Put(2), S_OK);
  unsigned v = 0;
  EXPECT_EQ(q.Get(&v), S_OK);
  EXPECT_EQ(v, 2u);
}

}  // namespace
