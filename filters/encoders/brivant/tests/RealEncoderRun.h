// Runs the registered AAC encoder filter (created by class id, real encoder)
// over tones from the PCM test source and collects the access units, for the
// decoding and outside-tool checks.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "PcmTestSource.h"
#include "RecordingSink.h"
#include "SourceTestSupport.h"
#include "vlx/IBrivantConfig.h"

namespace brivanttest {

struct EncodedRun {
  std::vector<std::vector<uint8_t>> units;
  std::vector<LONGLONG> numbers;  // access-unit number of each unit
  std::vector<uint8_t> format;    // the output connection's format block
  int endOfStream = 0;
};

// Slots the filter completes for `packets` packets of packetFrames samples:
// two silent ones, then the audio from 64 samples into the third.
inline size_t CompletedSlots(int packets, size_t packetFrames) {
  return 2 + (64 + static_cast<size_t>(packets) * packetFrames) / 1024;
}

// toneHz per track (0: silence); packets of packetFrames samples, amplitude 8000.
inline EncodedRun EncodeTones(const std::vector<double>& toneHz, int packets, size_t packetFrames,
                              int bitRatePerTrack = 65536) {
  using sourcetest::Ptr;
  EncodedRun run;
  const int tracks = static_cast<int>(toneHz.size());
  sourcetest::Graph graph;
  graph.Create(CLSID_BrivantFilter, L"AAC Audio Encoder");
  if (!graph.filter) return run;
  Ptr<IBrivantConfig> config = sourcetest::Query<IBrivantConfig>(graph.filter, IID_IBrivantConfig);
  EXPECT_EQ(config->ConfigChanInfo(1, 0), S_OK);
  EXPECT_EQ(config->ConfigBitRate(bitRatePerTrack), S_OK);
  EXPECT_EQ(config->ConfigStandard(FALSE), S_OK);
  CPcmTestSource* source = CPcmTestSource::Create(tracks, 16, 2 * packets + 8);
  CRecordingSink* sink = CRecordingSink::Create();
  EXPECT_EQ(graph.builder->AddFilter(source, L"Source"), S_OK);
  EXPECT_EQ(graph.builder->AddFilter(sink, L"Sink"), S_OK);
  for (int t = 0; t < tracks; ++t) {
    Ptr<IPin> in;
    EXPECT_EQ(graph.filter->FindPin((L"In" + std::to_wstring(t)).c_str(), &in), S_OK);
    EXPECT_EQ(graph.builder->ConnectDirect(source->OutputPin(t), in, nullptr), S_OK);
  }
  Ptr<IPin> out;
  EXPECT_EQ(graph.filter->FindPin(L"Out", &out), S_OK);
  EXPECT_EQ(graph.builder->ConnectDirect(out, sink->InputPin(), nullptr), S_OK);
  EXPECT_EQ(graph.control->Run(), S_OK);
  for (int p = 0; p < packets; ++p) {
    // Paced as a live source is: at most 16 packet sets ahead of the encoder,
    // well within the filter's pool of queue entries.
    if (p >= 16) {
      const size_t behind = CompletedSlots(p - 16, packetFrames) - 1;
      EXPECT_TRUE(sink->WaitForCount(behind)) << sink->Count() << " of " << behind;
    }
    for (int t = 0; t < tracks; ++t) {
      const int64_t first = static_cast<int64_t>(p) * static_cast<int64_t>(packetFrames);
      const auto pcm = toneHz[static_cast<size_t>(t)] > 0
                           ? Sine(toneHz[static_cast<size_t>(t)], 8000, first, packetFrames)
                           : std::vector<int16_t>(packetFrames, 0);
      EXPECT_EQ(source->SendIndexed(t, static_cast<uint32_t>(p), Pcm16(pcm)), S_OK);
    }
  }
  // Every completed slot is encoded before the end of stream is sent; the
  // last one's unit stays in the encoder's look-ahead.
  const size_t expected = CompletedSlots(packets, packetFrames) - 1;
  EXPECT_TRUE(sink->WaitForCount(expected)) << sink->Count() << " of " << expected;
  for (int t = 0; t < tracks; ++t) EXPECT_EQ(source->SendEndOfStream(t), S_OK);
  EXPECT_TRUE(sink->WaitForEndOfStream(1));
  run.endOfStream = sink->EndOfStreamCount();
  for (const auto& s : sink->Samples()) {
    run.units.push_back(s.data);
    run.numbers.push_back(s.mediaStart);
  }
  const CMediaType type = sink->ConnectionType();
  if (type.pbFormat != nullptr) run.format.assign(type.pbFormat, type.pbFormat + type.cbFormat);
  config.Reset();
  out.Reset();
  graph.Dismantle();
  static_cast<IBaseFilter*>(source)->Release();
  static_cast<IBaseFilter*>(sink)->Release();
  return run;
}

// The 7-byte ADTS header (no CRC) for one raw unit, built from the stream's
// AudioSpecificConfig: object type, sampling frequency index and channel
// configuration come from its two bytes.
inline std::vector<uint8_t> AdtsFrame(const std::vector<uint8_t>& unit, uint8_t asc0, uint8_t asc1) {
  const unsigned objectType = asc0 >> 3;
  const unsigned frequencyIndex = ((asc0 & 0x07u) << 1) | (asc1 >> 7);
  const unsigned channels = (asc1 >> 3) & 0x0Fu;
  const size_t length = unit.size() + 7;
  std::vector<uint8_t> f;
  f.reserve(length);
  f.push_back(0xFF);
  f.push_back(0xF1);  // MPEG-4, layer 0, no CRC
  f.push_back(static_cast<uint8_t>(((objectType - 1) << 6) | (frequencyIndex << 2) | (channels >> 2)));
  f.push_back(static_cast<uint8_t>(((channels & 3u) << 6) | ((length >> 11) & 0x03u)));
  f.push_back(static_cast<uint8_t>((length >> 3) & 0xFFu));
  f.push_back(static_cast<uint8_t>(((length & 0x07u) << 5) | 0x1Fu));
  f.push_back(0xFC);  // buffer fullness 0x7FF (variable rate), one raw block
  f.insert(f.end(), unit.begin(), unit.end());
  return f;
}

}  // namespace brivanttest
