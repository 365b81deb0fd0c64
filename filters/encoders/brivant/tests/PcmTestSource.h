// A source of mono PCM tracks for the AAC encoder's tests: one output pin per
// track ("Out0".."Out7", 48 kHz, 16 or 24 bits), and packets pushed by the test
// itself on its own thread, each with the times, media index and attached type
// the test chooses (or none), so that every input case can be made.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "win/dshow/streams.h"

class CPcmTestSource : public CBaseFilter {
 public:
  // A new source with one reference (the caller's). buffers per pin of
  // bufferBytes each.
  static CPcmTestSource* Create(int tracks, int bitsPerSample, LONG buffers = 64, LONG bufferBytes = 11520);

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  IPin* OutputPin(int track);

  struct Packet {
    std::vector<BYTE> bytes;
    // Sample times; none: the sample carries no times.
    std::optional<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;
    // Media times (index, index + 1); none: no media times.
    std::optional<LONGLONG> mediaIndex;
    // A type to attach to the sample (a PCM type of this width), 0 for none.
    int attachBits = 0;
  };
  // Delivers one packet on a track (waits for a free buffer); the result of
  // the downstream Receive.
  HRESULT Send(int track, const Packet& packet);
  // Sends packet `index` as the uncompressed audio source does: media index
  // `index`, times following on from the track's previous packet.
  HRESULT SendIndexed(int track, uint32_t index, const std::vector<BYTE>& bytes);
  HRESULT SendEndOfStream(int track);

 private:
  class CPin;
  explicit CPcmTestSource(int tracks, int bitsPerSample, LONG buffers, LONG bufferBytes);
  ~CPcmTestSource() override;

  CCritSec m_lock;
  std::vector<CPin*> m_pins;
};

// Sample data helpers.
std::vector<BYTE> Pcm16(const std::vector<int16_t>& samples);
std::vector<BYTE> Pcm16Constant(int16_t value, size_t count);
// A sine of `freq` Hz at 48 kHz, amplitude `amplitude`, samples [first, first + count).
std::vector<int16_t> Sine(double freq, double amplitude, int64_t first, size_t count);
