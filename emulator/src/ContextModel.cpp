// The contexts of one channel: changes, the motion of the active context each
// tick, and the status block that publishes them (under the channel's lock).
#include "ContextModel.h"

#include "dravosk/EmuVideoFormat.h"

namespace dravosk {

namespace {

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// A position moved by two fields, computed wide so that no limit overflows.
int64_t Moved(int32_t position, int step) { return static_cast<int64_t>(position) + step; }

}  // namespace

CContextModel::CContextModel() : clock_(GetTimecodeFormat(0, true)) {
  block_.mark = kStatusBlockMark;
  for (int i = 0; i < kContextCount; ++i) ResetContext(i);
}

std::string CContextModel::CheckRecord(const ContextRecord& r) {
  if (r.index >= kContextCount) return "context index " + std::to_string(r.index) + " out of range";
  if (r.flags & CTX_LINK_POSITION) {
    if (!InRange(r.sourceChannel, 0, kChannelCount - 1) || !InRange(r.sourceContext, 0, kContextCount - 1)) {
      return "link source " + std::to_string(r.sourceChannel) + "/" + std::to_string(r.sourceContext) +
             " out of range";
    }
  } else if (r.flags & CTX_SOURCE) {
    const bool none = r.sourceChannel == -1;
    if (!none && (!InRange(r.sourceChannel, 0, kChannelCount - 1) || !InRange(r.sourceContext, 0, kContextCount - 1))) {
      return "source " + std::to_string(r.sourceChannel) + "/" + std::to_string(r.sourceContext) + " out of range";
    }
  }
  return {};
}

bool CContextModel::SourcePosition(const ContextRecord& target, const SourceReader& readSource, int32_t* position) {
  if (!InRange(target.sourceChannel, 0, kChannelCount - 1) || !InRange(target.sourceContext, 0, kContextCount - 1)) {
    return false;
  }
  ChannelStatusBlock source{};
  if (!readSource || !readSource(target.sourceChannel, &source)) return false;
  *position = source.entries[target.sourceContext].position;
  return true;
}

void CContextModel::ApplyContextChange(const ContextRecord& r, const SourceReader& readSource) {
  const bool isDefault = r.index < 0;
  ContextRecord& target = isDefault ? default_ : contexts_[r.index];
  int unusedStatus = 0;
  bool unusedLinked = false;
  int& status = isDefault ? unusedStatus : status_[r.index];
  bool& linked = isDefault ? unusedLinked : linked_[r.index];

  if (r.flags & CTX_STATE) {
    if (r.state == 1 || r.state == 4) {
      active_ = isDefault ? -1 : r.index;
      target.state = r.state;
      status = kContextActivated;
    } else if (r.state == 2 || r.state == 3) {
      target.state = r.state;
      status = kContextStandby;
    }
  }
  if (r.id != 0) target.id = r.id;
  if (r.flags & CTX_MODE) {
    target.mode = r.mode;
    if (r.mode != kModePlay) linked = false;
  }
  if (r.flags & CTX_POSITION) {
    target.position = r.position;
    linked = false;
  }
  if (r.flags & CTX_LINK_POSITION) {
    target.position = r.position;
    target.sourceChannel = r.sourceChannel;
    target.sourceContext = r.sourceContext;
    linked = true;
    SourcePosition(target, readSource, &target.outPoint);
  }
  if (r.flags & CTX_IN) target.inPoint = r.inPoint;
  if (r.flags & CTX_OUT) {
    target.outPoint = r.outPoint;
    target.sourceChannel = -1;
    target.sourceContext = -1;
    linked = false;
  }
  if (r.flags & CTX_SOURCE) {
    target.sourceChannel = r.sourceChannel;
    target.sourceContext = r.sourceContext;
    if (!(r.flags & CTX_LINK_POSITION) && r.sourceChannel != -1) SourcePosition(target, readSource, &target.outPoint);
  }
  if (r.flags & CTX_USER1) target.user1 = r.user1;
  if (r.flags & CTX_USER2) target.user2 = r.user2;
  if (r.flags & CTX_SPEED) {
    target.speed = r.speed;
    if (r.speed != 1.0f) linked = false;
  }
  if (r.flags & CTX_USER_PAIR) {
    target.userPair[0] = r.userPair[0];
    target.userPair[1] = r.userPair[1];
  }
  if (r.flags & CTX_STOP) {
    if (target.mode == kModeRunToOut) {
      target.mode = 0;
    } else {
      target.speed = 0.0f;
    }
    linked = false;
  }
}

bool CContextModel::ResetContext(int index) {
  if (!InRange(index, 0, kContextCount - 1)) return false;
  ContextRecord& c = contexts_[index];
  c.index = index;
  c.id = 0;
  c.position = c.inPoint = c.outPoint = 0;
  c.user1 = default_.user1;
  c.user2 = default_.user2;
  c.speed = 0.0f;
  c.userPair[0] = c.userPair[1] = 0;
  c.sourceChannel = c.sourceContext = -1;
  linked_[index] = false;
  status_[index] = kContextReset;
  return true;
}

void CContextModel::Advance(int index) {
  ContextRecord& c = contexts_[index];
  if (c.mode == kModePlay) {
    if (c.speed > 0) {
      const int64_t p = Moved(c.position, 2);
      c.position = p > c.outPoint ? c.outPoint : static_cast<int32_t>(p);
      if (p > c.outPoint) status_[index] = kContextLimitReached;
    } else if (c.speed < 0) {
      const int64_t p = Moved(c.position, -2);
      c.position = p < c.inPoint ? c.inPoint : static_cast<int32_t>(p);
      if (p < c.inPoint) status_[index] = kContextLimitReached;
    }
  } else if (c.mode == kModeRunToOut && c.speed > 0) {
    const int64_t p = Moved(c.position, 2);
    c.position = p > c.outPoint ? c.outPoint : static_cast<int32_t>(p);
    if (p > c.outPoint) c.mode = 0;
  }
}

void CContextModel::FillEntry(int i) {
  const ContextRecord& c = contexts_[i];
  ContextStatusEntry& e = block_.entries[i];
  e = ContextStatusEntry{};
  e.index = i;
  e.id = c.id;
  e.status = status_[i];
  e.mode = c.mode;
  e.position = c.position;
  e.inPoint = c.inPoint;
  e.outPoint = c.outPoint;
  e.user1 = c.user1;
  e.user2 = c.user2;
  e.speed = c.speed;
  e.sourceChannel = c.sourceChannel;
  e.sourceContext = c.sourceContext;
  e.linked = linked_[i] ? 1 : 0;
}

ChannelStatusBlock CContextModel::Tick(const SourceReader& readSource) {
  clock_ += 2;
  const PackedTimecodeWord clockWord = clock_.Pack();
  for (int i = 0; i < kContextCount; ++i) {
    if (i == active_) {
      ContextRecord& c = contexts_[i];
      if (c.sourceChannel != -1) SourcePosition(c, readSource, &c.outPoint);
      Advance(i);
    }
    FillEntry(i);
  }
  const ContextRecord& shown = active_ < 0 ? default_ : contexts_[active_];
  block_.position = shown.position;
  block_.speed = shown.speed;
  block_.mode = shown.mode;
  block_.activeContext = active_;
  block_.fieldCounter = static_cast<int32_t>(static_cast<uint32_t>(block_.fieldCounter) + 2u);
  block_.clock48 = block_.clock56 = block_.clock80 = block_.clock88 = clockWord;
  return block_;
}

}  // namespace dravosk
