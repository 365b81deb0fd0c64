// The demo's test signal: colour bars that rotate at each cut, a sweeping box,
// timecode and sine tones, the same for the same frame number.
#include "TestSignal.h"

#include <algorithm>
#include <cmath>

namespace demo {

namespace {
struct Yuv {
  uint8_t y, u, v;
};
// 75% colour bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Yuv kBars[] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                         {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
constexpr int kCutEveryFrames = 90;

void Put(uint8_t* row, int x, const Yuv& c) {
  // UYVY: one macropixel of two pixels holds Cb Y0 Cr Y1.
  uint8_t* p = row + (x & ~1) * 2;
  p[0] = c.u;
  p[2] = c.v;
  p[(x & 1) ? 3 : 1] = c.y;
}
}  // namespace

void DrawPicture(int width, int height, int n, std::vector<uint8_t>* out) {
  out->assign(static_cast<size_t>(width) * height * 2, 0);
  const int scene = n / kCutEveryFrames;
  const int shift = (scene * 3) % 8;  // each cut rotates the bars
  const int box = std::max(8, height / 5);
  const int boxX = (n * 6) % std::max(1, width - box);
  const int boxY = (height - box) / 2 + static_cast<int>((height / 4) * std::sin(n / 15.0));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = out->data() + static_cast<size_t>(y) * width * 2;
    for (int x = 0; x < width; ++x) {
      Yuv c = kBars[((x * 8) / width + shift) % 8];
      if (x >= boxX && x < boxX + box && y >= boxY && y < boxY + box) c = {235, 128, 128};
      Put(row, x, c);
    }
  }
}

SmpteTimecode TimecodeOfFrame(long n, int fps) {
  const long total = n + 3600L * fps;  // start at 01:00:00:00
  return vlx::timecode::Make(static_cast<int>((total / fps / 3600) % 24), static_cast<int>((total / fps / 60) % 60),
                             static_cast<int>((total / fps) % 60), static_cast<int>(total % fps), false);
}

void Tone(double hz, long first, int count, std::vector<int16_t>* out) {
  out->resize(static_cast<size_t>(count));
  constexpr double kRate = 48000.0;
  constexpr double kAmplitude = 0.3 * 32767.0;
  for (int i = 0; i < count; ++i) {
    const double t = static_cast<double>(first + i) / kRate;
    (*out)[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(2.0 * M_PI * hz * t)));
  }
}

}  // namespace demo
