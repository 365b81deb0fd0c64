// The context model of a channel: changes applied in their order, the motion
// of the active context per tick, and the published block.
#include "ContextModel.h"

#include <gtest/gtest.h>

#include <map>

using namespace dravosk;

namespace {

ContextRecord Record(int index, uint32_t flags) {
  ContextRecord r{};
  r.index = index;
  r.flags = flags;
  r.sourceChannel = r.sourceContext = -1;
  return r;
}

// Source blocks of other channels, as the status memory would hold them.
struct Sources {
  std::map<int, ChannelStatusBlock> blocks;
  bool fail = false;
  SourceReader Reader() {
    return [this](int channel, ChannelStatusBlock* out) {
      if (fail || !blocks.count(channel)) return false;
      *out = blocks[channel];
      return true;
    };
  }
  void SetPosition(int channel, int context, int position) { blocks[channel].entries[context].position = position; }
};

// Activates context index in mode at speed between in and out, from position.
void Play(CContextModel& m, int index, int mode, float speed, int position, int in, int out) {
  ContextRecord r = Record(index, CTX_STATE | CTX_MODE | CTX_SPEED | CTX_POSITION | CTX_IN | CTX_OUT);
  r.state = 1;
  r.mode = mode;
  r.speed = speed;
  r.position = position;
  r.inPoint = in;
  r.outPoint = out;
  m.ApplyContextChange(r, {});
}

TEST(ContextModel, ActivationPublishesTheActiveContext) {
  CContextModel m;
  ContextRecord r = Record(2, CTX_STATE);
  r.state = 1;
  r.id = 77;
  m.ApplyContextChange(r, {});
  ChannelStatusBlock b = m.Tick({});
  EXPECT_EQ(b.mark, 113);
  EXPECT_EQ(b.activeContext, 2);
  EXPECT_EQ(b.entries[2].status, kContextActivated);
  EXPECT_EQ(b.entries[2].id, 77);
  EXPECT_EQ(b.entries[2].index, 2);
  EXPECT_EQ(b.entries[5].index, 5);
  EXPECT_EQ(b.entries[5].sourceChannel, -1);
  EXPECT_EQ(b.fieldCounter, 2);
  EXPECT_EQ(m.Tick({}).fieldCounter, 4);
  // Standby keeps the active index.
  r.state = 3;
  m.ApplyContextChange(r, {});
  b = m.Tick({});
  EXPECT_EQ(b.entries[2].status, kContextStandby);
  EXPECT_EQ(b.activeContext, 2);
  // The clock word, four times, with the drop flag; two fields per tick.
  EXPECT_EQ(b.clock48, 0x20000006u);
  EXPECT_EQ(b.clock56, b.clock48);
  EXPECT_EQ(b.clock80, b.clock48);
  EXPECT_EQ(b.clock88, b.clock48);
}

TEST(ContextModel, PlayAndRunToOutStopAtTheirLimits) {
  struct Case {
    const char* what;
    int mode;
    float speed;
    int position, in, out;
    std::vector<int> positions;  // after each tick
    int limitTick;               // first tick reporting the limit (0: never)
  } cases[] = {
      {"play forward", kModePlay, 1.0f, 0, 0, 10, {2, 4, 6, 8, 10, 10, 10}, 6},
      {"play backward", kModePlay, -1.0f, 10, 0, 10, {8, 6, 4, 2, 0, 0}, 6},
      {"play still", kModePlay, 0.0f, 4, 0, 10, {4, 4}, 0},
      {"run to out", kModeRunToOut, 2.5f, 0, 0, 6, {2, 4, 6, 6, 6}, 4},
      {"run to out backwards does not move", kModeRunToOut, -1.0f, 4, 0, 6, {4, 4}, 0},
      {"near the largest position", kModePlay, 1.0f, 2147483646, 0, 2147483647, {2147483647, 2147483647}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CContextModel m;
    Play(m, 1, c.mode, c.speed, c.position, c.in, c.out);
    for (size_t t = 0; t < c.positions.size(); ++t) {
      SCOPED_TRACE(t + 1);
      ChannelStatusBlock b = m.Tick({});
      EXPECT_EQ(b.position, c.positions[t]);
      EXPECT_EQ(b.entries[1].position, c.positions[t]);
      const bool limit = c.limitTick && static_cast<int>(t + 1) >= c.limitTick;
      if (c.mode == kModePlay) {
        EXPECT_EQ(b.entries[1].status, limit ? kContextLimitReached : kContextActivated);
      } else {
        EXPECT_EQ(b.mode, limit ? 0 : c.mode);
        EXPECT_EQ(b.entries[1].mode, b.mode);
      }
    }
  }
}

TEST(ContextModel, LinksFollowTheirSourceUntilBroken) {
  Sources sources;
  sources.SetPosition(3, 6, 500);
  CContextModel m;
  ContextRecord link = Record(0, CTX_LINK_POSITION);
  link.position = 40;
  link.sourceChannel = 3;
  link.sourceContext = 6;
  m.ApplyContextChange(link, sources.Reader());
  EXPECT_TRUE(m.Linked(0));
  EXPECT_EQ(m.Context(0).outPoint, 500);
  EXPECT_EQ(m.Context(0).position, 40);

  // Speed 1.0 keeps the link, 0.5 breaks it.
  ContextRecord speed = Record(0, CTX_SPEED);
  speed.speed = 1.0f;
  m.ApplyContextChange(speed, {});
  EXPECT_TRUE(m.Linked(0));
  speed.speed = 0.5f;
  m.ApplyContextChange(speed, {});
  EXPECT_FALSE(m.Linked(0));

  // Out point with a link in the same record: the out point wins, unlinked.
  ContextRecord both = link;
  both.flags = CTX_LINK_POSITION | CTX_OUT;
  both.outPoint = 99;
  m.ApplyContextChange(both, sources.Reader());
  EXPECT_FALSE(m.Linked(0));
  EXPECT_EQ(m.Context(0).outPoint, 99);
  EXPECT_EQ(m.Context(0).sourceChannel, -1);

  // An active context with a source takes its out point every tick; when
  // the source cannot be read, the last out point stays.
  ContextRecord source = Record(0, CTX_SOURCE | CTX_STATE);
  source.state = 4;
  source.sourceChannel = 3;
  source.sourceContext = 6;
  m.ApplyContextChange(source, sources.Reader());
  EXPECT_EQ(m.Context(0).outPoint, 500);
  sources.SetPosition(3, 6, 620);
  EXPECT_EQ(m.Tick(sources.Reader()).entries[0].outPoint, 620);
  sources.fail = true;
  EXPECT_EQ(m.Tick(sources.Reader()).entries[0].outPoint, 620);
}

TEST(ContextModel, StopResetAndTheDefaultContext) {
  CContextModel m;
  Play(m, 4, kModePlay, 1.0f, 0, 0, 100);
  ContextRecord stop = Record(4, CTX_STOP);
  m.ApplyContextChange(stop, {});
  EXPECT_EQ(m.Context(4).mode, kModePlay);
  EXPECT_EQ(m.Context(4).speed, 0.0f);
  Play(m, 4, kModeRunToOut, 1.0f, 0, 0, 100);
  m.ApplyContextChange(stop, {});
  EXPECT_EQ(m.Context(4).mode, 0);

  // Reset keeps state and mode, zeroes the rest, takes the default's user values.
  ContextRecord user = Record(-1, CTX_USER1 | CTX_USER2);
  user.user1 = 11;
  user.user2 = 22;
  m.ApplyContextChange(user, {});
  ContextRecord five = Record(5, CTX_STATE | CTX_MODE | CTX_POSITION | CTX_IN | CTX_OUT);
  five.state = 2;
  five.mode = kModePlay;
  five.position = 5;
  five.inPoint = 1;
  five.outPoint = 9;
  five.id = 3;
  m.ApplyContextChange(five, {});
  ASSERT_TRUE(m.ResetContext(5));
  EXPECT_EQ(m.Context(5).state, 2);
  EXPECT_EQ(m.Context(5).mode, kModePlay);
  EXPECT_EQ(m.Context(5).position, 0);
  EXPECT_EQ(m.Context(5).outPoint, 0);
  EXPECT_EQ(m.Context(5).id, 0);
  EXPECT_EQ(m.Context(5).user1, 11);
  EXPECT_EQ(m.ContextStatus(5), kContextReset);
  EXPECT_FALSE(m.ResetContext(8));
  EXPECT_FALSE(m.ResetContext(-1));

  // Activating the default context shows it in the header.
  ContextRecord def = Record(-1, CTX_STATE | CTX_POSITION | CTX_MODE);
  def.state = 1;
  def.position = 1234;
  def.mode = 7;
  m.ApplyContextChange(def, {});
  ChannelStatusBlock b = m.Tick({});
  EXPECT_EQ(b.activeContext, -1);
  EXPECT_EQ(b.position, 1234);
  EXPECT_EQ(b.mode, 7);
}

TEST(ContextModel, RecordsOutOfRangeAreRefused) {
  struct Case {
    int index;
    uint32_t flags;
    int sourceChannel, sourceContext;
    bool good;
  } cases[] = {
      {7, CTX_STATE, -1, -1, true},          {-1, CTX_STATE, -1, -1, true},
      {-5, CTX_STATE, -1, -1, true},         {8, CTX_STATE, -1, -1, false},
      {1000000, 0, -1, -1, false},           {0, CTX_SOURCE, 3, 7, true},
      {0, CTX_SOURCE, -1, 12, true},         {0, CTX_SOURCE, 4, 0, false},
      {0, CTX_SOURCE, 0, 8, false},          {0, CTX_SOURCE, -2, 0, false},
      {0, CTX_LINK_POSITION, -1, -1, false}, {0, CTX_LINK_POSITION, 0, -1, false},
      {0, CTX_LINK_POSITION, 2, 3, true},    {0, CTX_STATE, 99, 99, true},  // source not applied
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << " " << c.flags << " " << c.sourceChannel << "/" << c.sourceContext);
    ContextRecord r = Record(c.index, c.flags);
    r.sourceChannel = c.sourceChannel;
    r.sourceContext = c.sourceContext;
    EXPECT_EQ(CContextModel::CheckRecord(r).empty(), c.good);
  }
}

}  // namespace
