// Paced hand-over: how long the dispatch waits for a video source's buffer
// before the frame goes on anyway.
#include "HandOver.h"

#include <chrono>

namespace tarvex {

HandOverResult AwaitSourceBuffers(const HandOverGate& gate, bool* stopped, DWORD stopGraceMs) {
  auto now = [&]() -> ULONGLONG {
    if (gate.nowMs) return gate.nowMs();
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
  };
  ULONGLONG due = now() + stopGraceMs;
  for (;;) {
    if (gate.sourcesHaveBuffer()) return HandOverResult::Ready;
    if (gate.ringNearlyFull()) return HandOverResult::RingFull;
    DWORD wait = INFINITE;
    if (*stopped) {
      const ULONGLONG at = now();
      if (at >= due) return HandOverResult::StopDue;
      wait = static_cast<DWORD>(due - at);
    }
    if (gate.waitForChange(wait) && !*stopped) {
      *stopped = true;
      due = now() + stopGraceMs;
    }
  }
}

}  // namespace tarvex
