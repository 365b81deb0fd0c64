#include "HandOver.h"

namespace tarvex {

HandOverResult AwaitSourceBuffers(const HandOverGate& gate, DWORD pollMs) {
  for (;;) {
    if (gate.sourcesHaveBuffer()) return HandOverResult::Ready;
    if (gate.ringNearlyFull()) return HandOverResult::RingFull;
    if (gate.stopWithin(pollMs)) return HandOverResult::Stopped;
  }
}

}  // namespace tarvex
