// The contexts of one emulated channel: changes from clients, the motion of
// the active context every tick, and the status block that publishes them.
// Not locked: the channel holds its own lock around every call.
#pragma once

#include <functional>
#include <string>

#include "dravosk/StatusLayout.h"
#include "dravosk/Timecode.h"

namespace dravosk {

// Copies the last published block of another channel; false when it could not.
using SourceReader = std::function<bool(int channel, ChannelStatusBlock* out)>;

class CContextModel {
 public:
  CContextModel();

  // Why a record cannot be applied ("" when it can): a context index of 8 or
  // more, a source channel or context outside its range.
  static std::string CheckRecord(const ContextRecord& record);
  // Applies a checked record (see CheckRecord) to its context.
  void ApplyContextChange(const ContextRecord& record, const SourceReader& readSource);
  // Contexts 0-7 only; false for any other index.
  bool ResetContext(int index);
  // One tick: advances the clock and the active context and returns the block to publish.
  ChannelStatusBlock Tick(const SourceReader& readSource);

  const ContextRecord& Context(int index) const { return index < 0 ? default_ : contexts_[index]; }
  int ContextStatus(int index) const { return status_[index]; }
  bool Linked(int index) const { return linked_[index]; }
  int ActiveContext() const { return active_; }
  const ChannelStatusBlock& Status() const { return block_; }
  const CTimecode& Clock() const { return clock_; }

 private:
  // The out point that follows the source's context position, when readable.
  static bool SourcePosition(const ContextRecord& target, const SourceReader& readSource, int32_t* position);
  void Advance(int index);
  void FillEntry(int index);

  ChannelStatusBlock block_{};
  ContextRecord default_{};
  ContextRecord contexts_[kContextCount]{};
  int status_[kContextCount]{};
  bool linked_[kContextCount]{};
  int active_ = -1;
  CTimecode clock_;
};

}  // namespace dravosk
