// The encoder's frame statistics thread: started at most once per filter, and
// only when asked for.
#include "EncoderStatistics.h"

#include "entrypoint/EntryPoint.h"
#include "win/kernel.h"

namespace vexmora {

CEncoderStatistics::CEncoderStatistics() { semaphore_ = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr); }

CEncoderStatistics::~CEncoderStatistics() {
  if (semaphore_ != nullptr) ReleaseSemaphore(semaphore_, 1, nullptr);
  if (thread_ != nullptr) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  if (semaphore_ != nullptr) CloseHandle(semaphore_);
}

void CEncoderStatistics::StartOnce(int channel, int stream) {
  if (startAttempted_.exchange(true)) return;
  channel_ = channel;
  stream_ = stream;
  if (semaphore_ != nullptr) thread_ = CreateThread(nullptr, 0, &CEncoderStatistics::ThreadMain, this, 0, nullptr);
  if (thread_ == nullptr) {
    CVlxEntry entry(L"CVexmora::StartStatistics");
    entry.Trace(L"C%d S%d: MP4Encoder Create Timer Thread failed", channel, stream);
  }
}

DWORD CEncoderStatistics::ThreadMain(void* self) {
  static_cast<CEncoderStatistics*>(self)->Run();
  return 0;
}

void CEncoderStatistics::Run() {
  CVlxEntry entry(L"CVexmora::TimerThread");
  entry.Trace(L"C%d S%d: MP4Encoder Timer started", channel_, stream_);
  for (;;) {
    const DWORD r = WaitForSingleObject(semaphore_, kPeriodMs);
    if (r != WAIT_TIMEOUT) break;  // signalled (or the wait failed): end
    ++periods_;
    const uint32_t period = periodFrames_.exchange(0, std::memory_order_relaxed);
    const uint32_t total = totalFrames_.load(std::memory_order_relaxed);
    entry.Trace(
        L"C%d S%d: MP4Encoder: Past 5 mins, sent %d frames, avg %f frames/second, total %d frames, avg %f "
        L"frames/second",
        channel_, stream_, period, period / 300.0, total, total / (periods_ * 300.0));
  }
}

}  // namespace vexmora
