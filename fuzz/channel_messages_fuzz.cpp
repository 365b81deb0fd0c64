// Messages on an emulated channel's pipe, read as the channel reads them and
// applied to its context model: whatever the bytes, a message is either
// refused or yields a record the model accepts, and the model's state and
// the status block it publishes stay within their ranges.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ChannelMessage.h"
#include "ContextModel.h"

using namespace dravosk;

namespace {

[[noreturn]] void Fail(const char* what, long value) {
  std::fprintf(stderr, "channel messages: %s (%ld)\n", what, value);
  std::abort();
}

constexpr size_t kReceiveBufferSize = 40960;

}  // namespace

// Input: one or more messages, each a 2-byte little-endian length and its bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CContextModel model;
  // Other channels' blocks as last published: a position per context.
  const SourceReader reader = [](int channel, ChannelStatusBlock* out) {
    if (channel < 0 || channel >= kChannelCount) Fail("source channel out of range", channel);
    *out = ChannelStatusBlock{};
    for (int i = 0; i < kContextCount; ++i) out->entries[i].position = 100 * channel + i;
    return channel != 3;  // one channel's block cannot be read
  };
  std::vector<BYTE> receive(kReceiveBufferSize);
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = data[at] | data[at + 1] << 8;
    at += 2;
    if (n > size - at) n = size - at;
    std::copy(data + at, data + at + n, receive.begin());
    at += n;
    const ChannelMessage m = ReadChannelMessage(receive.data(), n);
    if (m.applyRecord) {
      if (!m.refusal.empty()) Fail("a refused record to apply", 0);
      if (!CContextModel::CheckRecord(m.record).empty()) Fail("an unchecked record to apply", m.record.index);
      model.ApplyContextChange(m.record, reader);
    }
    if (m.resetContext) {
      if (!m.refusal.empty()) Fail("a refused reset", m.contextIndex);
      model.ResetContext(m.contextIndex);
    }
    const ChannelStatusBlock block = model.Tick(reader);
    if (model.ActiveContext() < -1 || model.ActiveContext() >= kContextCount) Fail("active context", model.ActiveContext());
    if (block.mark != 113) Fail("status block mark", block.mark);
    for (int i = 0; i < kContextCount; ++i) {
      const auto& e = block.entries[i];
      if (e.index != i) Fail("entry index", e.index);
      if (e.status != 0 && e.status != 2 && e.status != 3 && e.status != 4) Fail("context status", e.status);
    }
  }
  return 0;
}
