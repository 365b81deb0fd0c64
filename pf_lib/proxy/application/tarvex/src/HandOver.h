// Paced hand-over of frames to the video sources. A video source holds 20
// sample buffers and drops a frame it has no buffer for (it must never stall
// the dispatch thread). After a stall the report ring may hold many more
// frames than that; handed over at once they would overrun the source while
// its encoder is still busy with the first of them. So before each frame the
// dispatch thread waits until every source it feeds has a free buffer, and
// the frame waits in the ring meanwhile: only when the ring is about to give
// everything up does the frame go on regardless (the source then drops it,
// and counts it).
#pragma once

#include <functional>

#include "win/kernel.h"

namespace tarvex {

// How often a waiting hand-over looks again.
constexpr DWORD kHandOverPollMs = 2;

struct HandOverGate {
  std::function<bool()> sourcesHaveBuffer;  // every source to be fed has a free buffer
  std::function<bool()> ringNearlyFull;     // one more report and the ring gives everything up
  std::function<bool(DWORD ms)> stopWithin;  // waits up to ms; true when the thread is to stop
};

enum class HandOverResult {
  Ready,     // the sources have buffers
  RingFull,  // the ring could hold no more: the frame goes on anyway
  Stopped,   // the thread is to stop
};

HandOverResult AwaitSourceBuffers(const HandOverGate& gate, DWORD pollMs = kHandOverPollMs);

}  // namespace tarvex
