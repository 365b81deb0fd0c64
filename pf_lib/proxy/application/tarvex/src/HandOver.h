// Paced hand-over of frames to the video sources. A video source holds 20
// sample buffers and drops a frame it has no buffer for (it must never stall
// the dispatch thread). After a stall the report ring may hold many more
// frames than that; handed over at once they would overrun the source while
// its encoder is still busy with the first of them. So before each frame the
// dispatch thread waits until every source it feeds has free buffers for it
// (and for the empty samples it puts before it for missed indices), and
// the frame waits in the ring meanwhile: only when the ring is about to give
// everything up does the frame go on regardless (the source then drops it,
// and the channel counts it).
//
// The wait sleeps until something that may change the answer happens (a
// source buffer comes back, a report is put into the ring, an encoder stops)
// or the channel stops; it never polls. A stop does not abandon the frame: it
// waits a little longer for the buffer, then goes on regardless.
#pragma once

#include <functional>

#include "win/kernel.h"

namespace tarvex {

// How long a hand-over that the stop met still waits for a source buffer.
constexpr DWORD kStopHandOverMs = 2000;

struct HandOverGate {
  std::function<bool()> sourcesHaveBuffer;  // every source to be fed has a free buffer
  std::function<bool()> ringNearlyFull;     // one more report and the ring gives everything up
  // Waits up to ms (INFINITE: without time-out) for a change that may turn
  // one of the two answers; true when the channel is to stop.
  std::function<bool(DWORD ms)> waitForChange;
  std::function<ULONGLONG()> nowMs;  // a steady clock in milliseconds (none: the system's)
};

enum class HandOverResult {
  Ready,     // the sources have buffers
  RingFull,  // the ring could hold no more: the frame goes on anyway
  StopDue,   // the stop came and the sources found no buffer in time: the frame goes on anyway
};

// *stopped: whether the stop came (before or during this wait); the caller
// ends its loop after this frame.
HandOverResult AwaitSourceBuffers(const HandOverGate& gate, bool* stopped, DWORD stopGraceMs = kStopHandOverMs);

}  // namespace tarvex
