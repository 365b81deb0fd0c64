// Generated test signals for the demo: a moving UYVY picture with a colour
// bar pattern, a box that sweeps across and a hard cut every few seconds (so
// scene detection has something to find), SMPTE timecode words, and tones.
#pragma once

#include <cstdint>
#include <vector>

#include "vlx/SmpteTimecode.h"

namespace demo {

// One UYVY picture (width x height x 2 bytes) for frame n.
void DrawPicture(int width, int height, int n, std::vector<uint8_t>* out);

// The timecode of frame n counted from 01:00:00:00 (non-drop, fps frames a second).
SmpteTimecode TimecodeOfFrame(long n, int fps);

// count 16-bit mono samples of a sine at hz, continuing from sample index first.
void Tone(double hz, long first, int count, std::vector<int16_t>* out);

}  // namespace demo
