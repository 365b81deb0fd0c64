// The byte layouts the emulator shares with its clients: the context record
// of the channel pipes and the status memory "Zq_TmsStatusShmem" with one
// status block per channel (all integers little-endian).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the layouts are little-endian in memory");

namespace dravosk {

constexpr int kChannelCount = 4;
constexpr int kContextCount = 8;

// Flags of a context record: which fields a change applies.
constexpr uint32_t CTX_STATE = 0x0001;
constexpr uint32_t CTX_MODE = 0x0004;
constexpr uint32_t CTX_POSITION = 0x0008;
constexpr uint32_t CTX_IN = 0x0010;
constexpr uint32_t CTX_OUT = 0x0020;
constexpr uint32_t CTX_USER1 = 0x0040;
constexpr uint32_t CTX_USER2 = 0x0080;
constexpr uint32_t CTX_SPEED = 0x0100;
constexpr uint32_t CTX_USER_PAIR = 0x0200;
constexpr uint32_t CTX_SOURCE = 0x0800;
constexpr uint32_t CTX_LINK_POSITION = 0x1000;
constexpr uint32_t CTX_STOP = 0x4000;

constexpr int kModePlay = 2;
constexpr int kModeRunToOut = 4;

// Context status as published per entry.
constexpr int kContextReset = 0;
constexpr int kContextStandby = 2;
constexpr int kContextActivated = 3;
constexpr int kContextLimitReached = 4;

// The wire record of a context change and the in-memory form of a context.
struct ContextRecord {
  int32_t index;  // 0-7; negative: the default context
  uint32_t flags;
  int32_t id;
  int32_t state;
  int32_t unused16;
  int32_t mode;
  int32_t position;  // fields
  int32_t inPoint;
  int32_t outPoint;
  int32_t user1;
  int32_t user2;
  float speed;  // only its sign moves the position
  int32_t userPair[2];
  uint8_t unused56[16];
  int32_t sourceChannel;  // 0-3, -1 none
  int32_t sourceContext;  // 0-7, -1 none
};
static_assert(sizeof(ContextRecord) == 80);
static_assert(offsetof(ContextRecord, speed) == 44 && offsetof(ContextRecord, sourceChannel) == 72);

struct ContextStatusEntry {
  int32_t index;
  int32_t id;
  int32_t status;
  int32_t mode;
  int32_t position;
  int32_t inPoint;
  int32_t outPoint;
  int32_t user1;
  int32_t user2;
  float speed;
  int32_t zero40;
  int32_t sourceChannel;
  int32_t sourceContext;
  uint8_t linked;
  uint8_t zero53[3];
};
static_assert(sizeof(ContextStatusEntry) == 56);

constexpr int32_t kStatusBlockMark = 113;

struct ChannelStatusBlock {
  int32_t mark;          // 113
  int32_t fieldCounter;  // +2 per published tick
  int32_t zero8;
  int32_t zero12;
  int32_t position;  // of the active context, or of the default context
  float speed;
  int32_t mode;
  int32_t activeContext;  // -1 none
  uint8_t zero32[16];
  uint32_t clock48;  // the channel clock (packed), four times
  uint32_t zero52;
  uint32_t clock56;
  uint8_t zero60[20];
  uint32_t clock80;
  uint32_t zero84;
  uint32_t clock88;
  uint8_t zero92[316];
  ContextStatusEntry entries[kContextCount];
};
static_assert(sizeof(ChannelStatusBlock) == 856);
static_assert(offsetof(ChannelStatusBlock, clock48) == 48 && offsetof(ChannelStatusBlock, clock56) == 56 &&
              offsetof(ChannelStatusBlock, clock80) == 80 && offsetof(ChannelStatusBlock, clock88) == 88 &&
              offsetof(ChannelStatusBlock, entries) == 408);

// The status memory.
constexpr const wchar_t* kStatusMemoryName = L"Zq_TmsStatusShmem";
constexpr const wchar_t* kStatusMutexName = L"Zq_TmsStatusShmemMutex";
constexpr size_t kStatusMemorySize = 3436;
constexpr size_t kHouseClockOffset = 3432;
constexpr size_t ChannelBlockOffset(int channel) { return 8 + sizeof(ChannelStatusBlock) * static_cast<size_t>(channel); }
static_assert(ChannelBlockOffset(kChannelCount) == kHouseClockOffset);

// Second word of an acknowledgement: 0 when the message was taken; when it
// was refused (it changed nothing), why.
constexpr int32_t kAckTaken = 0;
constexpr int32_t kAckRefused = 1;       // not a RIFF form, or a chunk runs past the message
constexpr int32_t kAckUnknownForm = 2;   // a form type the channel does not know
constexpr int32_t kAckMissingChunk = 3;  // a chunk the form needs is missing or of the wrong size
constexpr int32_t kAckOutOfRange = 4;    // a context index, source channel or source context out of range
constexpr int32_t kAckTooLarge = 5;      // longer than the channel reads in one message (40,960 bytes)

// The reason of a refusal in words; "" for kAckTaken.
constexpr const char* AckRefusalText(int32_t word) {
  switch (word) {
    case kAckTaken: return "";
    case kAckRefused: return "the message is not a well-formed RIFF form (a chunk's size runs past its end)";
    case kAckUnknownForm: return "the channel does not know the message's form type";
    case kAckMissingChunk: return "a chunk the form needs is missing or has the wrong size";
    case kAckOutOfRange:
      return "a value is out of range (a context index is 0 to 7, or negative for the default context in a change; "
             "a source channel 0 to 3 and a source context 0 to 7)";
    case kAckTooLarge: return "the message is longer than the 40,960 bytes a channel reads at once";
    default: return "the emulator refused it for a reason this program does not know";
  }
}

}  // namespace dravosk
