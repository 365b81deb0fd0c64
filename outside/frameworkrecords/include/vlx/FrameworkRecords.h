// The media framework's records as the proxy file plug-in and its source
// filters see them: the elementary-stream descriptor EsInfo, the per-frame
// request FrameRequest (with its audio packet descriptor), the stage-timing
// table FrameStageTable and the plug-in context ProxyContext, plus the code
// sets that classify streams.
//
// The framework owns and fills these records; this one header is shared by
// the framework stand-in and the plug-in so both agree on the layout. Field
// order, integer widths and the UTF-16 text fields are those of the
// framework's 32-bit layout; pointers are native, so on a 64-bit build every
// field from the first pointer on moves (see the offset checks below).
//
// Everything the system reads from a record goes through the checked helpers
// at the end of this header: pointers are tested, counts and indices bounded,
// text read only up to its terminator within its field.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "win/text.h"
#include "win/types.h"

struct SmpteTimecode;  // the 8-byte timecode block (frames, seconds, minutes, hours)
struct FrameRequest;

// ---- Elementary-stream descriptor ---------------------------------------------
struct EsInfo {
  uint32_t reserved0;     // 0x00, the framework's
  int32_t type;           // 0x04, elementary-stream type code
  uint32_t reserved1[3];  // 0x08, the framework's
  int32_t rate;           // 0x14, frame-rate code
  int32_t lines;          // 0x18, line-standard code
  int32_t scan;           // 0x1C, scan code
  uint32_t formatFlagsA;  // 0x20, bit 0: 16:9 for types 15, 16; bit 4: 16:9 for types 13, 14
  uint32_t formatFlagsB;  // 0x24, bit 1: 16:9 for types 11, 12
};
static_assert(offsetof(EsInfo, type) == 0x04);
static_assert(offsetof(EsInfo, rate) == 0x14);
static_assert(offsetof(EsInfo, lines) == 0x18);
static_assert(offsetof(EsInfo, scan) == 0x1C);
static_assert(offsetof(EsInfo, formatFlagsA) == 0x20);
static_assert(offsetof(EsInfo, formatFlagsB) == 0x24);
static_assert(sizeof(EsInfo) == 0x28);

// ---- Stage-timing table ---------------------------------------------------------
struct StageStamp {
  uint32_t tick;   // GetTickCount() when stamped
  uint32_t stage;  // stage number
};

struct FrameStageTable {
  uint32_t reserved[2];   // 0x00, not touched
  StageStamp stamps[25];  // 0x08
  int32_t count;          // 0xD0, stamps attempted so far; incremented atomically
};
static_assert(offsetof(FrameStageTable, stamps) == 0x08);
static_assert(offsetof(FrameStageTable, count) == 0xD0);
static_assert(sizeof(FrameStageTable) == 0xD4);

// ---- Frame request --------------------------------------------------------------
// Audio packet descriptor, at FrameRequest::audio (audio requests only).
struct AudioPacketDesc {
  uint32_t reserved0;  // 0x00, not read
  void* data;          // 0x04 (32-bit), PCM samples, little-endian, 16 or 24 bits
  uint32_t bytes;      // 0x08 (32-bit), length of data
};
static_assert(offsetof(AudioPacketDesc, data) == (sizeof(void*) == 4 ? 0x04 : 0x08));

// Called once per request, with the request, after the outcome was stored.
using FrameRequestCallback = void (*)(FrameRequest* request);

struct FrameRequest {
  HRESULT* result;                // 0x00, where the outcome goes before the callback
  int32_t type;                   // 0x04 (32-bit), elementary-stream type code
  int32_t index;                  // 0x08 (32-bit), stream index; audio: track number
  uint32_t field;                 // 0x0C (32-bit), field number; odd = second field
  int32_t rate;                   // 0x10 (32-bit), frame-rate code
  FrameRequestCallback callback;  // 0x14 (32-bit), completion
  uint32_t reserved1[2];          // 0x18 (32-bit), not read
  AudioPacketDesc* audio;         // 0x20 (32-bit), audio packet descriptor
  uint8_t timecode[8];            // 0x24 (32-bit), timecode streams: the frame's SmpteTimecode, all-ones
                                  // for none; the framework's, read only by its timecode source
  FrameStageTable* stages;        // 0x2C (32-bit), stage-timing table of this frame
};
static_assert(offsetof(FrameRequest, result) == 0x00);

// ---- Plug-in context ----------------------------------------------------------------
using ProxyDirtyCallback = void (*)(void* context);
using ProxySceneChangeCallback = void (*)(void* context, uint32_t frame, const SmpteTimecode* timecode);
using ProxyFreeExtentCallback = void (*)(void* context, wchar_t* proxyFileName);  // the name is a BSTR

constexpr size_t kProxyContextTextChars = 260;
constexpr size_t kProxyContextFileServerChars = 15;

struct ProxyContext {
  int32_t channel;                                   // 0, 0-based; filters get channel + 1
  uint8_t sceneDetection;                            // 4, nonzero: thumbnails and storyboard
  uint8_t reserved0;                                 // 5, padding
  char16_t profile[kProxyContextTextChars];          // 6, "Large", "Default" or "Small"
  char16_t softwareVersion[kProxyContextTextChars];  // 526
  char16_t fileServer[kProxyContextFileServerChars]; // 1046, at most 14 characters
  ProxyDirtyCallback dirtyCallback;                  // 1076 (32-bit)
  void* dirtyContext;                                // 1080 (32-bit)
  ProxySceneChangeCallback sceneChangeCallback;      // 1084 (32-bit)
  void* sceneChangeContext;                          // 1088 (32-bit)
  ProxyFreeExtentCallback freeExtentCallback;        // 1092 (32-bit)
  void* freeExtentContext;                           // 1096 (32-bit)
};
static_assert(offsetof(ProxyContext, channel) == 0);
static_assert(offsetof(ProxyContext, sceneDetection) == 4);
static_assert(offsetof(ProxyContext, profile) == 6);
static_assert(offsetof(ProxyContext, softwareVersion) == 526);
static_assert(offsetof(ProxyContext, fileServer) == 1046);

namespace vlx::fw {

// Sizes of the framework's 32-bit layout, for reference; the size the plug-in
// accepts is the native sizeof(ProxyContext).
constexpr size_t kProxyContextSize32 = 1100;
constexpr size_t kFrameRequestSize32 = 0x30;
constexpr size_t kAudioPacketDescSize32 = 0x0C;
static_assert(sizeof(void*) != 4 || sizeof(ProxyContext) == kProxyContextSize32);
static_assert(sizeof(void*) != 4 || sizeof(FrameRequest) == kFrameRequestSize32);
static_assert(sizeof(void*) != 4 || sizeof(AudioPacketDesc) == kAudioPacketDescSize32);

// ---- Code sets ------------------------------------------------------------------------
enum class EsClass { None, Video, Timecode, Audio };

// Classifies an elementary-stream type code; every code outside the three
// sets is no stream of the proxy file.
constexpr EsClass ClassifyEsType(int32_t type) {
  switch (type) {
    case 3: case 4: case 11: case 12: case 13: case 14: case 15: case 16:
    case 20: case 22: case 23: case 25: case 26: case 27: case 28: case 29: case 30:
      return EsClass::Video;
    case 7: case 8: case 24:
      return EsClass::Timecode;
    case 9: case 10: case 17: case 18: case 19:
      return EsClass::Audio;
    default:
      return EsClass::None;
  }
}
constexpr bool IsVideoEsType(int32_t type) { return ClassifyEsType(type) == EsClass::Video; }
constexpr bool IsTimecodeEsType(int32_t type) { return ClassifyEsType(type) == EsClass::Timecode; }
constexpr bool IsAudioEsType(int32_t type) { return ClassifyEsType(type) == EsClass::Audio; }

// Bits per PCM sample of an audio type: 24 for type 9, else 16.
constexpr int AudioBitsPerSample(int32_t type) { return type == 9 ? 24 : 16; }

// Frame-rate codes.
constexpr int32_t kRate60 = 1, kRate59_94 = 2, kRate50 = 3, kRate30 = 4, kRate29_97 = 5, kRate25 = 6,
                  kRate24 = 7, kRate23_98 = 8;
// The 25-Hz family is exactly {3, 6}; every other code counts as 29.97/59.94 Hz.
constexpr bool Is25HzRateCode(int32_t rate) { return rate == kRate50 || rate == kRate25; }

// Line-standard codes; bit 16 marks the 1440-pixel raster on top of 1080 lines.
constexpr int32_t kLines525 = 1, kLines625 = 2, kLines1080 = 4, kLines720 = 6;
constexpr int32_t kLinesNarrowRasterBit = 0x10000;
constexpr int32_t kLines1440x1080 = kLinesNarrowRasterBit | kLines1080;
constexpr int32_t LineStandardBase(int32_t lines) { return lines & ~kLinesNarrowRasterBit; }

// Scan codes.
constexpr int32_t kScanProgressive = 1, kScanInterlaced = 2;

// Stage numbers stamped by the plug-in.
constexpr uint32_t kStageFrameAccepted = 1;
constexpr uint32_t kStageFirstFrame = 2;
constexpr uint32_t kStageGraphRunning = 3;  // also: graph built (factory)
constexpr uint32_t kStageFrameToSource = 4;
constexpr uint32_t kStageWritersCreated = 6;
constexpr uint32_t kStageStreamCreated = 9;
constexpr uint32_t kStageStreamConnected = 10;

constexpr int kMaxStageStamps = 25;

// ---- EsInfo -------------------------------------------------------------------------------
// For types 11 to 16 the descriptor's flag words decide the aspect ratio
// (true: 16:9, false: 4:3); for every other type the record says nothing.
constexpr std::optional<bool> EsAspect16x9(const EsInfo& info) {
  switch (info.type) {
    case 11: case 12: return (info.formatFlagsB & 0x2u) != 0;
    case 13: case 14: return (info.formatFlagsA & 0x10u) != 0;
    case 15: case 16: return (info.formatFlagsA & 0x1u) != 0;
    default: return std::nullopt;
  }
}

// ---- FrameStageTable ----------------------------------------------------------------------
// Takes one stamp of stage on table (nothing for NULL): the slot is the count
// before an atomic increment; slots 25 and up, and any slot a corrupt
// negative count would give, are dropped while the count still grows. Safe
// from several threads at once: each thread writes only the slot it drew.
inline void StampStage(FrameStageTable* table, uint32_t stage) {
  if (table == nullptr) {
    return;
  }
  const int32_t slot = std::atomic_ref<int32_t>(table->count).fetch_add(1, std::memory_order_acq_rel);
  if (slot >= 0 && slot < kMaxStageStamps) {
    table->stamps[slot] = StageStamp{GetTickCount(), stage};
  }
}

// Number of stamps that hold data: the count bounded to 0..25.
inline int StampsTaken(const FrameStageTable& table) {
  const int32_t n = std::atomic_ref<int32_t>(const_cast<int32_t&>(table.count)).load(std::memory_order_acquire);
  return n < 0 ? 0 : (n > kMaxStageStamps ? kMaxStageStamps : n);
}

// Stamp i, when it is one of those taken.
inline std::optional<StageStamp> GetStamp(const FrameStageTable& table, int i) {
  if (i < 0 || i >= StampsTaken(table)) {
    return std::nullopt;
  }
  return table.stamps[i];
}

// ---- FrameRequest ---------------------------------------------------------------------------
// Frame number of a video or timecode request (two fields a frame).
constexpr uint32_t FrameNumberOfField(uint32_t field) { return field / 2; }
constexpr bool IsSecondField(uint32_t field) { return (field & 1u) != 0; }

// Completes a request: stores hr through its result pointer (when there is
// one) and calls its callback with it, exactly once. Returns false, touching
// nothing, when there is no request or no callback; the caller logs that.
// After a true return the request belongs to the framework again.
inline bool CompleteFrameRequest(FrameRequest* request, HRESULT hr) {
  if (request == nullptr || request->callback == nullptr) {
    return false;
  }
  if (request->result != nullptr) {
    *request->result = hr;
  }
  request->callback(request);
  return true;
}

// The PCM data of an audio request.
struct AudioPcm {
  const uint8_t* data = nullptr;
  uint32_t bytes = 0;
};

// Reads the audio packet of request. E_POINTER when the request or its
// descriptor is missing, or data is missing for a non-empty packet;
// E_INVALIDARG when the packet is longer than maxBytes. A packet of 0 bytes is
// returned as such (S_OK, bytes 0) for the caller to refuse.
inline HRESULT ReadAudioPacket(const FrameRequest* request, uint32_t maxBytes, AudioPcm* out) {
  if (request == nullptr || out == nullptr || request->audio == nullptr) {
    return E_POINTER;
  }
  const AudioPacketDesc& desc = *request->audio;
  if (desc.bytes == 0) {
    *out = AudioPcm{static_cast<const uint8_t*>(desc.data), 0};
    return S_OK;
  }
  if (desc.data == nullptr) {
    return E_POINTER;
  }
  if (desc.bytes > maxBytes) {
    return E_INVALIDARG;
  }
  *out = AudioPcm{static_cast<const uint8_t*>(desc.data), desc.bytes};
  return S_OK;
}

// ---- ProxyContext ---------------------------------------------------------------------------
// A UTF-16 text field: the text up to its terminator, or, when the field holds
// no terminator, its first N - 1 characters (so it fits a buffer of the
// field's size with its terminator); *cut tells the latter.
template <size_t N>
std::wstring FieldText(const char16_t (&field)[N], bool* cut = nullptr) {
  size_t len = vlx::text::BoundedLength(field, N);
  const bool terminated = len < N;
  if (!terminated) {
    len = N - 1;
    if (len > 0 && field[len - 1] >= 0xD800 && field[len - 1] <= 0xDBFF) {
      --len;  // no half surrogate pair at the cut
    }
  }
  if (cut != nullptr) {
    *cut = !terminated;
  }
  return vlx::text::FromUtf16(std::u16string_view(field, len));
}

// The plug-in's copy of the context.
struct ProxyContextCopy {
  int32_t channel = 0;  // 0-based
  bool sceneDetection = false;
  std::wstring profile;
  std::wstring softwareVersion;
  std::wstring fileServer;  // at most 14 characters
  ProxyDirtyCallback dirtyCallback = nullptr;
  void* dirtyContext = nullptr;
  ProxySceneChangeCallback sceneChangeCallback = nullptr;
  void* sceneChangeContext = nullptr;
  ProxyFreeExtentCallback freeExtentCallback = nullptr;
  void* freeExtentContext = nullptr;
  bool textCut = false;  // a text field held no terminator and was cut
};

// Copies a context of the given size. E_INVALIDARG, with *out untouched, for
// a NULL context or output, a size other than sizeof(ProxyContext), or a
// channel index that is negative or has no successor.
inline HRESULT ReadProxyContext(const ProxyContext* context, int size, ProxyContextCopy* out) {
  if (context == nullptr || out == nullptr || size < 0 || static_cast<size_t>(size) != sizeof(ProxyContext)) {
    return E_INVALIDARG;
  }
  if (context->channel < 0 || context->channel == INT32_MAX) {
    return E_INVALIDARG;
  }
  ProxyContextCopy copy;
  copy.channel = context->channel;
  copy.sceneDetection = context->sceneDetection != 0;
  bool cut1 = false, cut2 = false, cut3 = false;
  copy.profile = FieldText(context->profile, &cut1);
  copy.softwareVersion = FieldText(context->softwareVersion, &cut2);
  copy.fileServer = FieldText(context->fileServer, &cut3);
  copy.textCut = cut1 || cut2 || cut3;
  copy.dirtyCallback = context->dirtyCallback;
  copy.dirtyContext = context->dirtyContext;
  copy.sceneChangeCallback = context->sceneChangeCallback;
  copy.sceneChangeContext = context->sceneChangeContext;
  copy.freeExtentCallback = context->freeExtentCallback;
  copy.freeExtentContext = context->freeExtentContext;
  *out = std::move(copy);
  return S_OK;
}

// Fills a UTF-16 field from wide text (the framework side): cut to N - 1
// characters and terminated; the rest of the field is zeroed.
template <size_t N>
void SetFieldText(char16_t (&field)[N], std::wstring_view text) {
  std::u16string u = vlx::text::ToUtf16(text);
  if (u.size() > N - 1) {
    u.resize(N - 1);
    // Do not leave half a surrogate pair at the cut.
    if (!u.empty() && u.back() >= 0xD800 && u.back() <= 0xDBFF) {
      u.pop_back();
    }
  }
  size_t i = 0;
  for (; i < u.size(); ++i) {
    field[i] = u[i];
  }
  for (; i < N; ++i) {
    field[i] = 0;
  }
}

}  // namespace vlx::fw

// Offsets on a 64-bit build: each pointer aligned to 8 bytes.
static_assert(sizeof(void*) != 8 || offsetof(FrameRequest, type) == 0x08);
static_assert(sizeof(void*) != 8 || offsetof(FrameRequest, callback) == 0x18);
static_assert(sizeof(void*) != 8 || offsetof(FrameRequest, audio) == 0x28);
static_assert(sizeof(void*) != 8 || offsetof(FrameRequest, stages) == 0x38);
static_assert(sizeof(void*) != 8 || sizeof(FrameRequest) == 0x40);
static_assert(sizeof(void*) != 8 || sizeof(AudioPacketDesc) == 0x18);
static_assert(sizeof(void*) != 8 || offsetof(ProxyContext, dirtyCallback) == 1080);
static_assert(sizeof(void*) != 8 || offsetof(ProxyContext, freeExtentContext) == 1120);
static_assert(sizeof(void*) != 8 || sizeof(ProxyContext) == 1128);
